/*
 * Converts records to and from child elements, one named child per field. Reading descends level
 * by level: a response hands its list element to getArray(), which has each item deserialize
 * itself, and a dictionary reads its search options the same way.
 */
#include "DictionaryRecords.h"

using CKalvor::String;
using CKalvor::XMLElm;

namespace {

// An absent child leaves the field as it was.
void readText(XMLElm& element, const char* name, std::string& field) {
    XMLElm child = element.getChild(name);
    // A child without a value sets field to "", unlike an absent one.
    if (child.handle()) child.getValue(field);
}

template <typename R>
void readList(XMLElm& element, const char* listName, const char* itemName, std::vector<R>& field) {
    XMLElm list = element.getChild(listName);
    // getArray() finds the first item before emptying field, so a failed lookup keeps the old
    // entries, while a failure in the third record leaves the first two.
    list.getArray(itemName, field);
}

// A dictionary is usable without its condition list or its default
// condition: an absent one reads as empty (or 0). One that is there but
// cannot be read still fails the call.
template <typename R>
void readOptionalList(XMLElm& element, const char* listName, const char* itemName, std::vector<R>& field) {
    XMLElm list = element.getChild(listName);
    if (list.handle())
        list.getArray(itemName, field);
    else
        field.clear();
}

void readOptionalInteger(XMLElm& element, const char* name, int32_t& field) {
    // An absent child leaves field untouched; the 0 comes from the member's initial value in a new
    // record.
    if (element.getChild(name).handle()) element.getChildValue(name, field);
}

}  // namespace

void SearchOption::serialize(XMLElm& element) {
    element.addChild("Name", String(Name));
    element.addChild("ScopeOption", String(ScopeOption));
    element.addChild("MatchOption", String(MatchOption));
}

void SearchOption::deserialize(XMLElm& element) {
    readText(element, "Name", Name);
    readText(element, "ScopeOption", ScopeOption);
    readText(element, "MatchOption", MatchOption);
}

void DicInfo::deserialize(XMLElm& element) {
    readText(element, "DicID", DicID);
    readText(element, "FullName", FullName);
    readText(element, "ShortName", ShortName);
    readText(element, "Publisher", Publisher);
    readText(element, "Abbrev", Abbrev);
    readText(element, "LogoURL", LogoURL);
    readText(element, "StartItemID", StartItemID);
    readOptionalList(element, "SearchOptionList", "SearchOption", SearchOptionList);
    // The index is stored as sent, without comparison to the list. With both absent it is 0 beside
    // an empty list, so check the range before indexing.
    readOptionalInteger(element, "DefSearchOptionIndex", DefSearchOptionIndex);
}

void DicItem::deserialize(XMLElm& element) {
    readText(element, "DicID", DicID);
    readText(element, "ItemID", ItemID);
    readText(element, "Title", Title);
    Head = element.getChild("Head").toString("EUC-JP");
    Body = element.getChild("Body").toString("EUC-JP");
}

void GetDicListResponse::deserialize(XMLElm& block) {
    readList(block, "DicInfoList", "DicInfo", DicInfoList);
}

void SearchDicItemResponse::deserialize(XMLElm& block) {
    // The counts are read first, so a failure here leaves ItemList as it was. ItemList's length
    // comes from the elements found, not from ItemCountInList.
    block.getChildValue("ItemCountTotal", ItemCountTotal);
    block.getChildValue("ItemCountInList", ItemCountInList);
    readList(block, "ItemList", "DicItem", ItemList);
}
