/*
 * Keeps two bounded lists in memory, the pages shown with a cursor and the keywords searched for,
 * and converts keywords to and from one-line profile values. Back and Forward only move the cursor
 * and return pointers into the vector, so such a pointer must not be used after the next Add.
 */
#include "History.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

void EntryHistory::Add(Entry entry) {
    if (!entries_.empty() && entries_[current_].title == entry.title && entries_[current_].page == entry.page)
        return;
    // Drops what lies ahead of the cursor: with five entries and current_ at 2, three are kept and
    // the new one becomes the fourth.
    if (!entries_.empty()) entries_.resize(current_ + 1);
    entries_.push_back(std::move(entry));
    // Only one entry was added, so one erase is enough. current_ is set afterwards because the
    // erase shifts the indexes: 101 entries become 100 and the cursor is 99.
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
    // A keyword found further down is taken out first, so it moves to the front instead of
    // appearing twice.
    keywords_.erase(std::remove(keywords_.begin(), keywords_.end(), keyword), keywords_.end());
    keywords_.insert(keywords_.begin(), keyword);
    if (keywords_.size() > kMaxKeywords) keywords_.resize(kMaxKeywords);
    return true;
}

void RecentKeywords::Set(std::vector<std::string> keywords) {
    keywords_.clear();
    // The first of several equal keywords wins, which keeps the given order; empty ones and those
    // beyond the limit are dropped.
    for (auto& keyword : keywords)
        if (!keyword.empty() && keywords_.size() < kMaxKeywords &&
            std::find(keywords_.begin(), keywords_.end(), keyword) == keywords_.end())
            keywords_.push_back(std::move(keyword));
}

std::string RecentKeywords::Encode(const std::string& keyword) {
    std::string value = "\"";
    // unsigned char matters: as signed values, UTF-8 bytes from 0x80 up would be negative and be
    // escaped as control characters.
    for (unsigned char c : keyword) {
        if (c == '\\') {
            value += "\\\\";
        } else if (c < 0x20 || c == 0x7f) {
            // Room for four characters and the null byte; a tab becomes \x09.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            value += escaped;
        } else {
            value += static_cast<char>(c);
        }
    }
    return value + "\"";
}

std::string RecentKeywords::Decode(const std::string& value) {
    // A value without both quotes is taken literally.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return value;
    std::string keyword;
    for (size_t i = 1; i + 1 < value.size(); ++i) {
        char c = value[i];
        // The bound keeps the closing quote from being read as part of an escape.
        if (c == '\\' && i + 2 < value.size() && value[i + 1] == '\\') {
            keyword += '\\';
            ++i;
        } else if (c == '\\' && i + 4 < value.size() && value[i + 1] == 'x' &&
                   std::isxdigit(static_cast<unsigned char>(value[i + 2])) &&
                   std::isxdigit(static_cast<unsigned char>(value[i + 3]))) {
            // Two digits are converted, so \x09 gives a tab; the loop's own increment skips the
            // fourth character.
            keyword += static_cast<char>(std::strtol(value.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            // A backslash that starts no complete escape is kept as it is.
            keyword += c;
        }
    }
    return keyword;
}
