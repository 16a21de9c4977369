// What TallyxClient and TallyxService agree on.
#pragma once

#include <kalvor_build_settings.h>

// Namespace of the Tallyx request and response blocks.
#define TALLYX_NS KALVOR_SERVICES_NS("/samples/Tallyx/")
