// What the user has looked at: the entries shown, to go back and forward
// through, and the keywords searched for, kept in the profile.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The entry pages shown, oldest first, and where the view is among them.
// Each keeps its own page, so going back shows that page again.
class EntryHistory {
public:
    struct Entry {
        std::string title;
        std::string page;  // the bytes of out.html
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
