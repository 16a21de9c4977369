/*
 * Keeps a bounded trail of shown entries with a cursor in it, and a bounded list of distinct
 * keywords, newest first; when full, each gives up its oldest.
 */
#include "History.h"

#include <algorithm>

void EntryHistory::Add(Entry entry) {
    if (!entries_.empty() && entries_[current_].title == entry.title && entries_[current_].page == entry.page)
        return;
    // With A, B, C listed and the view back at A, adding D first cuts the list to A and then gives
    // A, D. The empty case is kept out because resize(1) would create a blank entry there.
    if (!entries_.empty()) entries_.resize(current_ + 1);
    entries_.push_back(std::move(entry));
    if (entries_.size() > kMaxEntries) entries_.erase(entries_.begin());
    current_ = entries_.size() - 1;
}

const EntryHistory::Entry* EntryHistory::Back() {
    if (!CanGoBack()) return nullptr;
    return &entries_[--current_];
}

const EntryHistory::Entry* EntryHistory::Forward() {
    if (!CanGoForward()) return nullptr;
    return &entries_[++current_];
}

bool RecentKeywords::Add(const std::string& keyword) {
    if (!keywords_.empty() && keywords_.front() == keyword) return false;
    keywords_.erase(std::remove(keywords_.begin(), keywords_.end(), keyword), keywords_.end());
    keywords_.insert(keywords_.begin(), keyword);
    if (keywords_.size() > kMaxKeywords) keywords_.resize(kMaxKeywords);
    return true;
}

void RecentKeywords::Set(std::vector<std::string> keywords) {
    keywords_.clear();
    for (auto& keyword : keywords)
        if (!keyword.empty() && keywords_.size() < kMaxKeywords &&
            std::find(keywords_.begin(), keywords_.end(), keyword) == keywords_.end())
            keywords_.push_back(std::move(keyword));
}
