// Replies of the stand-in dictionary service: a dictionary list and an
// item list, built from their records' markup.
#pragma once

#include "envelope_text.h"

#include <string>

namespace canned_replies {

// Builds one dictionary record; each has the same two search options. Arguments go into the markup
// unescaped, so markup characters in them become part of the reply. The default index is text,
// which lets a caller supply a value that is not a number.
inline std::string DicInfo(const std::string& id, const std::string& name,
                           const std::string& def_index = "0") {
    return "<DicInfo><DicID>" + id + "</DicID><FullName>" + name +
           "</FullName><SearchOptionList>"
           "<SearchOption><Name>exact</Name><ScopeOption>HEADWORD</ScopeOption><MatchOption>EXACT</"
           "MatchOption>"
           "</SearchOption>"
           "<SearchOption><Name>Prefix</Name><ScopeOption>HEADWORD</ScopeOption><MatchOption>STARTWITH</"
           "MatchOption>"
           "</SearchOption>"
           "</SearchOptionList><DefSearchOptionIndex>" +
           def_index + "</DefSearchOptionIndex></DicInfo>";
}

// Takes any number of DicInfo results joined together; an empty string makes an empty list.
inline std::string DicList(const std::string& items) {
    return kalvor_test::soap_envelope("<GetDicListResponse><DicInfoList>" + items +
                                      "</DicInfoList></GetDicListResponse>");
}

// The total is given apart from the records, so a reply can report 45 matches while carrying two,
// as one page of a longer result does.
inline std::string Items(const std::string& total, const std::string& items) {
    return kalvor_test::soap_envelope("<SearchDicItemResponse><ItemCountTotal>" + total +
                                      "</ItemCountTotal><ItemCountInList>2</ItemCountInList><ItemList>" +
                                      items + "</ItemList></SearchDicItemResponse>");
}

}  // namespace canned_replies
