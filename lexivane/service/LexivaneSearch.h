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

// Headwords to offer while the user types or after a search found
// nothing: at most this many titles, without their contents.
constexpr int32_t kHeadwordsOffered = 10;
// The MatchOption of the headwords nearest a keyword, which the service
// takes without listing it among the conditions ("did you mean").
inline constexpr char kNearestMatch[] = "NEAR";
// The MatchOption of the headwords that start with a keyword.
inline constexpr char kPrefixMatch[] = "STARTWITH";

// Sets every field of request to ask for up to kHeadwordsOffered titles
// of the dictionary that match keyword with that scope and match.
void fillHeadwordRequest(SearchDicItemRequest& request, const DicInfo& dictionary, const std::string& scope,
                         const std::string& match, const std::string& keyword);

// What went wrong in a failed call, in the toolkit's words: its detail
// when that names the cause best (a time-out: which limit, how long), else
// the text of the code.
std::string failureCause(const CKalvor::kalvor_failed& failure, const std::string& detail);

// "%d item(s) match(es)." with the service's total, or "No item matches．"
// for a total of 0.
std::string matchCountText(int32_t total);
