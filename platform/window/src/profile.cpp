/*
 * Reads a profile file into a list of sections and writes it back in the same order. Get(), Set()
 * and Remove() work on that list in memory, and nothing reaches the disk until Save(). Section and
 * key names match without regard to case.
 */
#include "profile.h"

#include <kwin/FileReplace.h>

#include <strings.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace kwin {

namespace {
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}
bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }
}  // namespace

// Old sections are cleared before the file is opened, so a failed load leaves the profile empty.
bool Profile::Load(const std::string& path) {
    sections_.clear();
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    Section* current = nullptr;
    while (std::getline(in, line)) {
        std::string t = Trim(line);
        if (t.empty() || t[0] == ';') continue;
        if (t.front() == '[' && t.back() == ']') {
            std::string name = t.substr(1, t.size() - 2);
            // A section that appears twice is merged into its first occurrence, even if the case
            // differs.
            current = Find(name);
            if (!current) {
                sections_.push_back({name, {}});
                // push_back() may move the sections, so current has to be taken anew from the
                // vector.
                current = &sections_.back();
            }
            continue;
        }
        size_t eq = t.find('=');
        // Lines without '=' and entries ahead of the first section header are dropped.
        if (!current || eq == std::string::npos) continue;
        // Splits at the first '=': "a = b=c" gives key "a" and value "b=c".
        current->entries.emplace_back(Trim(t.substr(0, eq)), Trim(t.substr(eq + 1)));
    }
    return true;
}

bool Profile::Save(const std::string& path) const {
    std::ostringstream text;
    for (const auto& section : sections_) {
        // A section emptied by Remove() leaves no header behind.
        if (section.entries.empty()) continue;
        text << '[' << section.name << "]\n";
        for (const auto& [key, value] : section.entries) text << key << '=' << value << '\n';
    }
    return ReplaceFile(path, text.str());
}

Profile::Section* Profile::Find(const std::string& name) {
    for (auto& s : sections_)
        if (SameName(s.name, name)) return &s;
    return nullptr;
}

const Profile::Section* Profile::Find(const std::string& name) const {
    for (const auto& s : sections_)
        if (SameName(s.name, name)) return &s;
    return nullptr;
}

// With duplicate keys the first one counts, here and in Set(), while Remove() deletes them all.
std::string Profile::Get(const std::string& section, const std::string& key) const {
    const Section* s = Find(section);
    if (!s) return {};
    for (const auto& [k, v] : s->entries)
        if (SameName(k, key)) return v;
    return {};
}

void Profile::Set(const std::string& section, const std::string& key, const std::string& value) {
    Section* s = Find(section);
    if (!s) {
        sections_.push_back({section, {}});
        // Taken after push_back(), which may have moved the sections.
        s = &sections_.back();
    }
    for (auto& [k, v] : s->entries) {
        if (SameName(k, key)) {
            v = value;
            return;
        }
    }
    s->entries.emplace_back(key, value);
}

void Profile::Remove(const std::string& section, const std::string& key) {
    Section* s = Find(section);
    if (!s) return;
    s->entries.erase(std::remove_if(s->entries.begin(), s->entries.end(),
                                    [&](const auto& e) { return SameName(e.first, key); }),
                     s->entries.end());
}

}  // namespace kwin
