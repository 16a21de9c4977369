/*
 * Fills the requests for full item searches and for headword lists, and words the outcome for the
 * user. Both kinds of request pass through fillSearchRequest, so a reused request object keeps
 * nothing from its previous search.
 */
#include "LexivaneSearch.h"

#include "CKalvor.h"

void fillSearchRequest(SearchDicItemRequest& request, const DicInfo& dictionary,
                       const SearchOption& condition, const std::string& keyword, int32_t firstItem) {
    request.DicID = dictionary.DicID;
    request.QueryString = keyword;
    request.ScopeOption = condition.ScopeOption;
    request.MatchOption = condition.MatchOption;
    request.FormatOption = "HTML";
    request.ResourceOption = "URI";
    request.CharsetOption = "UNICODE";
    request.ReqItemIndex = firstItem;
    request.ReqItemTitleCount = kItemsPerSearch;
    request.ReqItemContentCount = kItemsPerSearch;
}

void fillHeadwordRequest(SearchDicItemRequest& request, const DicInfo& dictionary, const std::string& scope,
                         const std::string& match, const std::string& keyword) {
    SearchOption condition;
    condition.ScopeOption = scope;
    condition.MatchOption = match;
    fillSearchRequest(request, dictionary, condition, keyword);
    // Must follow fillSearchRequest, which sets both counts to 20; the result asks for 10 titles
    // and no contents, from item 0.
    request.ReqItemTitleCount = kHeadwordsOffered;
    request.ReqItemContentCount = 0;
}

std::string matchCountText(int32_t total) {
    if (total == 0) return "No item matches．";
    CKalvor::String text;
    text.format("%d item(s) match(es).", total);
    return text.getString();
}

std::string failureCause(const CKalvor::kalvor_failed& failure, const std::string& detail) {
    // An empty detail falls back to the code's text, even for codes whose detail would be
    // preferred.
    if (KalvorErrorDetailNamesCause(failure.error_code) && !detail.empty()) return detail;
    return KalvorGetErrorString(failure.error_code);
}
