// The records the dictionary service's answers are read into. Texts are in
// the process code page, except DicItem's Head and Body, which hold the
// markup of the answer's Head and Body elements in EUC-JP.
#pragma once

#include "CKalvor.h"

#include <cstdint>
#include <string>
#include <vector>

// One search condition a dictionary offers.
class SearchOption : public CKalvor::Serializable {
public:
    std::string Name;
    std::string ScopeOption;
    std::string MatchOption;

    void serialize(CKalvor::XMLElm& element) override;
    void deserialize(CKalvor::XMLElm& element) override;
};

// One dictionary of the service.
class DicInfo : public CKalvor::Serializable {
public:
    std::string DicID;
    std::string FullName;
    std::string ShortName;
    std::string Publisher;
    std::string Abbrev;
    std::string LogoURL;
    std::string StartItemID;
    std::vector<SearchOption> SearchOptionList;
    int32_t DefSearchOptionIndex = 0;

    void serialize(CKalvor::XMLElm&) override {}
    void deserialize(CKalvor::XMLElm& element) override;
};

// One entry found by a search.
class DicItem : public CKalvor::Serializable {
public:
    std::string DicID;
    std::string ItemID;
    std::string Title;
    std::string Head;  // <Head ...>...</Head>, EUC-JP
    std::string Body;  // <Body ...>...</Body>, EUC-JP

    void serialize(CKalvor::XMLElm&) override {}
    void deserialize(CKalvor::XMLElm& element) override;
};

class GetDicListResponse : public CKalvor::Serializable {
public:
    std::vector<DicInfo> DicInfoList;

    void serialize(CKalvor::XMLElm&) override {}
    void deserialize(CKalvor::XMLElm& block) override;
};

class SearchDicItemResponse : public CKalvor::Serializable {
public:
    int32_t ItemCountTotal = 0;   // matches in the dictionary
    int32_t ItemCountInList = 0;  // items in this answer
    std::vector<DicItem> ItemList;

    void serialize(CKalvor::XMLElm&) override {}
    void deserialize(CKalvor::XMLElm& block) override;
};

namespace CKalvor {
using ::DicInfo;
using ::DicItem;
using ::GetDicListResponse;
using ::SearchDicItemResponse;
using ::SearchOption;
}  // namespace CKalvor
