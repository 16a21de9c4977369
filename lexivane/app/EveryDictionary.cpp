/*
 * Searches several dictionaries at once, with one background call for each, and merges the answers
 * into one outcome when the last is in. The calls share a Pending record, kept alive by their
 * finish handlers, which count down and start the merge. Results follow the order of the
 * dictionaries given, not the order of arrival. Once the alive token has gone, handlers are
 * skipped, the count stays above zero and done is not called.
 */
#include "EveryDictionary.h"

#include <algorithm>
#include <climits>

namespace {

struct Pending {
    // Parallel to names: calls[i] asks the dictionary called names[i].
    std::vector<std::shared_ptr<BackgroundCall<SearchDicItem>>> calls;
    std::vector<std::string> names;
    size_t remaining = 0;
    std::function<void(EverySearchOutcome&)> done;
};

void Merge(Pending& pending) {
    EverySearchOutcome outcome;
    outcome.dictionaries = pending.calls.size();
    int64_t total = 0;
    for (size_t i = 0; i < pending.calls.size(); ++i) {
        BackgroundCall<SearchDicItem>& call = *pending.calls[i];
        if (call.failure) {
            // The first failure in dictionary order is kept; the answers of the other dictionaries
            // are still merged.
            if (!outcome.failure) {
                outcome.failure = call.failure;
                outcome.failureDetail = call.failureDetail;
            }
            continue;
        }
        if (call.method.lastCallFaulted()) {
            outcome.refused.push_back(pending.names[i] + ": " + call.method.lastFaultString());
            continue;
        }
        SearchDicItemResponse& answer = call.method.response;
        // Summed in 64 bits and capped at the end: 2,000,000,000 and 500,000,000 give
        // 2,147,483,647 instead of overflowing.
        total += answer.ItemCountTotal;
        outcome.largestTotal = std::max(outcome.largestTotal, answer.ItemCountTotal);
        // Moves the items out of the responses, so a Pending can be merged just once.
        for (DicItem& item : answer.ItemList) outcome.merged.ItemList.push_back(std::move(item));
    }
    outcome.merged.ItemCountTotal = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
    outcome.merged.ItemCountInList = static_cast<int32_t>(outcome.merged.ItemList.size());
    pending.done(outcome);
}

}  // namespace

void SearchEveryDictionary(const SearchDicItemRequest& request, const std::vector<DicInfo>& dictionaries,
                           const std::string& endpoint, long connectTimeoutMs, long timeoutMs,
                           std::weak_ptr<bool> alive, std::function<void(EverySearchOutcome&)> done) {
    auto pending = std::make_shared<Pending>();
    pending->done = std::move(done);
    for (const DicInfo& dictionary : dictionaries) {
        auto call = std::make_shared<BackgroundCall<SearchDicItem>>();
        call->method.request = request;
        call->method.request.DicID = dictionary.DicID;
        call->method.endpointURL = endpoint;
        call->method.connectTimeoutMs = connectTimeoutMs;
        call->method.timeoutMs = timeoutMs;
        pending->calls.push_back(call);
        pending->names.push_back(dictionary.FullName);
    }
    // Set before any call starts, since a handler may run inside the loop below and must not reach
    // zero early.
    pending->remaining = pending->calls.size();
    // Without calls no handler would ever run, so done gets its empty outcome here, before this
    // function returns.
    if (pending->calls.empty()) {
        Merge(*pending);
        return;
    }
    // Copies: a backend without threads answers within this loop.
    auto calls = pending->calls;
    for (auto& call : calls)
        RunBackgroundCall<SearchDicItem>(call, alive, [pending](BackgroundCall<SearchDicItem>&) {
            if (--pending->remaining == 0) Merge(*pending);
        });
}
