// The program's private profile file: "[Section]" lines and "key=value"
// lines, read and written whole.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kwin {

class Profile {
public:
    // An absent or unreadable file reads as empty.
    bool Load(const std::string& path);
    // Replaces the file whole (ReplaceFile): a link at path is not followed.
    bool Save(const std::string& path) const;

    // "" when absent.
    std::string Get(const std::string& section, const std::string& key) const;
    void Set(const std::string& section, const std::string& key, const std::string& value);
    void Remove(const std::string& section, const std::string& key);

private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    Section* Find(const std::string& name);
    const Section* Find(const std::string& name) const;
    std::vector<Section> sections_;
};

}  // namespace kwin
