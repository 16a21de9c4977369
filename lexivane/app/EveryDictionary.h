// One search made in every dictionary of the service at once: a call per
// dictionary, each on a worker thread of its own, merged into one answer
// once the last is in. It takes about as long as the slowest dictionary.
#pragma once

#include "BackgroundCall.h"
#include "DictionaryMethods.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct EverySearchOutcome {
    // Every dictionary's items, in the order of the dictionary list, and
    // the sum of their totals.
    SearchDicItemResponse merged;
    // The largest total of one dictionary: how far paging goes.
    int32_t largestTotal = 0;
    // The first toolkit failure of a call, and its detail; the merged answer
    // is not to be used then.
    std::optional<CKalvor::kalvor_failed> failure;
    std::string failureDetail;
    // "FullName: faultstring" for each dictionary that refused the search.
    std::vector<std::string> refused;
    size_t dictionaries = 0;
};

// Sends request (its DicID aside) to each of dictionaries, and hands the
// outcome to done on the user-interface thread unless the token has gone.
void SearchEveryDictionary(const SearchDicItemRequest& request, const std::vector<DicInfo>& dictionaries,
                           const std::string& endpoint, long connectTimeoutMs, long timeoutMs,
                           std::weak_ptr<bool> alive, std::function<void(EverySearchOutcome&)> done);
