/*
 * Keeps the list of favourites in memory and mirrors it in numbered profile values. Load and Save
 * share one format: three texts joined by tabs and passed through the profile encoding, in the
 * order they were added. Contains and Toggle both identify an entry by dicId and title together,
 * so the same title from two dictionaries counts as two favourites.
 */
#include "Favourites.h"

#include <kwin/App.h>

#include "LexivaneSettings.h"

#include <algorithm>

namespace {
const char kSection[] = "Favourites";

std::string Key(size_t index) { return "Favourite" + std::to_string(index + 1); }

// The three texts in one value, tab-separated (texts with a tab of their
// own never reach the list: a dictionary writes none in a title).
std::string Join(const Favourite& f) { return f.dicId + "\t" + f.dictionary + "\t" + f.title; }
}  // namespace

bool Favourites::Contains(const std::string& dicId, const std::string& title) const {
    return std::any_of(list_.begin(), list_.end(),
                       [&](const Favourite& f) { return f.dicId == dicId && f.title == title; });
}

bool Favourites::Toggle(const Favourite& favourite) {
    auto found = std::find_if(list_.begin(), list_.end(), [&](const Favourite& f) {
        return f.dicId == favourite.dicId && f.title == favourite.title;
    });
    if (found != list_.end()) {
        list_.erase(found);
        return false;
    }
    // A tab here would shift the fields when Load splits the value, so the entry is not added and
    // the answer is false, as after a removal.
    if (favourite.title.find('\t') != std::string::npos || favourite.dicId.find('\t') != std::string::npos)
        return false;
    list_.push_back(favourite);
    if (list_.size() > kMaxFavourites) list_.erase(list_.begin());
    return true;
}

void Favourites::Load() {
    list_.clear();
    CWinApp* app = kwin::CurrentApp();
    if (!app) return;
    for (size_t i = 0; i < kMaxFavourites; ++i) {
        // Decoding comes before splitting because the encoding writes each tab as \x09.
        // "D1<TAB>Words<TAB>cat" has its tabs at 2 and 8, so the middle field is 8 - 2 - 1 = 5
        // characters.
        std::string value = DecodeProfileText(app->GetProfileString(kSection, Key(i)));
        size_t first = value.find('\t');
        size_t second = first == std::string::npos ? first : value.find('\t', first + 1);
        if (second == std::string::npos) break;
        list_.push_back(
            {value.substr(0, first), value.substr(first + 1, second - first - 1), value.substr(second + 1)});
    }
}

void Favourites::Save() const {
    CWinApp* app = kwin::CurrentApp();
    if (!app) return;
    for (size_t i = 0; i < kMaxFavourites; ++i) {
        // A key past the end is written empty: the list reads up to it.
        app->WriteProfileString(kSection, Key(i), i < list_.size() ? EncodeProfileText(Join(list_[i])) : "");
        if (i >= list_.size()) break;
    }
}

std::string Favourites::Text() const {
    std::string text;
    for (const Favourite& f : list_) text += f.title + "\t" + f.dictionary + "\n";
    return text;
}
