// The dictionary service's namespace and SOAPActions, fixed at build time on
// the dictionary service host (LEXIVANE_NS_HOST). The client and the local
// stand-in of the service both use these.
#pragma once

#include <kalvor_build_settings.h>

#define VOCABRIX_NAMESPACE "http://" LEXIVANE_NS_HOST "/Vocabrix/VocabrixV06"
#define VOCABRIX_ACTION_GET_DIC_LIST VOCABRIX_NAMESPACE "/GetDicList"
#define VOCABRIX_ACTION_SEARCH_DIC_ITEM VOCABRIX_NAMESPACE "/SearchDicItem"
