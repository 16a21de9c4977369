// The item search as Lexivane makes it, shared by its window and by
// VocabrixLookup: the ten request values, and the count line shown for the
// answer.
#pragma once

#include "DictionaryMethods.h"
#include "DictionaryRecords.h"

#include <cstdint>
#include <string>

// How many titles, with their contents, one search asks for.
constexpr int32_t kItemsPerSearch = 20;

// Sets every field of request, in the order the message carries them: the
// dictionary's DicID, the keyword as typed, the condition's two options,
// HTML with URIs in Unicode, and 20 items with their contents from
// firstItem on (0: the first).
void fillSearchRequest(SearchDicItemRequest& request, const DicInfo& dictionary,
                       const SearchOption& condition, const std::string& keyword, int32_t firstItem = 0);

// What went wrong in a failed call, in the toolkit's words: its detail
// when that names the cause best (a time-out: which limit, how long), else
// the text of the code.
std::string failureCause(const CKalvor::kalvor_failed& failure, const std::string& detail);

// "%d item(s) match(es)." with the service's total, or "No item matches．"
// for a total of 0.
std::string matchCountText(int32_t total);
