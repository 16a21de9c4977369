// The entries the user marked as favourites, kept in the profile file and
// written out as text.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct Favourite {
    std::string dicId;       // the dictionary's DicID, to look it up in again
    std::string dictionary;  // its FullName, as shown
    std::string title;
};

class Favourites {
public:
    static constexpr size_t kMaxFavourites = 500;

    bool Contains(const std::string& dicId, const std::string& title) const;
    // Adds the entry, or takes it away when it is there; true when it is a
    // favourite now. Beyond kMaxFavourites the oldest goes.
    bool Toggle(const Favourite& favourite);
    const std::vector<Favourite>& List() const { return list_; }

    // The profile's section: Favourite1, Favourite2... in the order added.
    void Load();
    void Save() const;
    // A line per favourite, "TITLE<TAB>DICTIONARY", in UTF-8.
    std::string Text() const;

private:
    std::vector<Favourite> list_;
};
