// What the user has looked at: the entries shown, to go back and forward
// through, and the keywords searched for, kept in the profile.
#pragma once

#include "DictionaryMethods.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// A search's request and the answer the candidate list was filled from.
struct ListedSearch {
    SearchDicItemRequest request;
    SearchDicItemResponse response;
    // Made in every dictionary at once (request's DicID is the selected one's).
    bool everyDictionary = false;
    // The largest total one dictionary reported: how far paging goes.
    int32_t pagedTotal = 0;
};

// The entry pages shown, oldest first, and where the view is among them.
// Each keeps its own page and the state of the pane it was shown from, so
// going back shows that page again with the list it was picked from.
class EntryHistory {
public:
    struct Entry {
        std::string title;
        std::string page;   // the bytes of out.html
        std::string dicId;  // the dictionary it is from
        std::string keyword;
        std::string dictionary;  // the names selected
        std::string condition;
        // The search it was listed by (shared by the entries of one
        // search), and its place in that answer's ItemList; null when it
        // was shown from no list.
        std::shared_ptr<const ListedSearch> listed;
        size_t item = 0;
    };
    static constexpr size_t kMaxEntries = 100;

    // A newly shown entry: what lay ahead of the current one is dropped.
    // Showing the current entry again adds nothing.
    void Add(Entry entry);
    bool CanGoBack() const { return current_ > 0; }
    bool CanGoForward() const { return current_ + 1 < entries_.size(); }
    // The entry gone to; nullptr when there is none that way.
    const Entry* Back();
    const Entry* Forward();
    size_t Size() const { return entries_.size(); }

private:
    std::vector<Entry> entries_;
    size_t current_ = 0;
};

// The last keywords searched for, newest first, each once.
class RecentKeywords {
public:
    static constexpr size_t kMaxKeywords = 16;

    // Puts keyword first; true when the list changed.
    bool Add(const std::string& keyword);
    const std::vector<std::string>& List() const { return keywords_; }
    void Set(std::vector<std::string> keywords);

private:
    std::vector<std::string> keywords_;
};
