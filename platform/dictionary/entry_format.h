// A dictionary entry as dictd returns it, read into its parts (headword,
// pronunciations, part of speech, numbered senses, notes, examples) and
// written as HTML for the page Lexivane shows.
//
// It reads the two FreeDict layouts and the plain "headword, then lines"
// layout of dictfmt -j:
//
//   star //stɑɹ// //stɑː(ɹ)// <n>                (English-Japanese)
//   1. 恒星, 星
//   (astronomy) a luminous celestial body made of plasma
//
//    [ichi1]  [news1]  [nf07]  猫 /(en)tʃ.../,  [ichi1] ねこ /nˈe̞ko̞/   (Japanese-English)
//   1. (noun (common) (futsuumeishi))
//   cat
//   4. {猫車}
//            Note: abbreviationwheelbarrow
//
// Anything else is kept as lines of text: nothing of an entry is dropped
// but the frequency codes ("[news1]") and the slashes around a
// pronunciation.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vocabrix {

// One written form of the headword line: "猫", "ねこ", "New Year's Eve".
struct HeadForm {
    std::string text;
    std::vector<std::string> notes;           // "(ateji (phonetic) reading)", without the parentheses
    std::vector<std::string> pronunciations;  // "/nˈe̞ko̞/", "[bæk]"
    bool common = false;                      // marked as a frequent word (news1, ichi1, spec, gai1)
    bool kana_only = false;                   // a reading: hiragana and katakana only
};

struct Sense {
    int number = 0;                     // as the entry numbers it; 0 for an unnumbered sense
    std::vector<std::string> labels;    // part of speech and usage: "noun (common) (futsuumeishi)"
    std::vector<std::string> xrefs;     // "猫車", "丸・まる・1": links to DICT URLs of the words
    std::vector<std::string> notes;     // "abbreviation", "archaism"
    std::vector<std::string> lines;     // translations and explanations, in order
    std::vector<std::string> examples;  // lines that begin with "例:" or "e.g."
};

struct Entry {
    std::vector<HeadForm> forms;
    std::string part_of_speech;  // "n", "adj" (the English-Japanese "<n>")
    std::vector<Sense> senses;
};

Entry parse_entry(const std::string& text);

// The headword as the dictionary writes it, for the index key the entry was
// found under (dictd folds keys: "new years eve" for "New Year's Eve"): the
// form of the headword line that folds to the key, else the first form;
// empty when the entry has no headword line.
std::string entry_title(const Entry& entry, const std::string& key);

// The key a text folds to for comparing it with dictd's index keys: letters
// (fullwidth ones included) in lower case, without spaces, punctuation or
// symbols.
std::string fold_key(const std::string& text);

// A small element tree: the markup of an entry. An element holds either
// text or elements, never both.
struct MarkupNode {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;
    std::vector<MarkupNode> children;

    MarkupNode& add(const std::string& child_name, const std::string& child_class = std::string(),
                    const std::string& child_text = std::string());
};

// The entry's body: a div of class "entry" holding its headline and senses.
MarkupNode entry_markup(const Entry& entry);

// The style sheet of an entry page. It names a font family first: WebKit
// draws a backslash of a page in a Japanese encoding as a yen sign unless
// the text's font is named.
const char* entry_style_sheet();

// The tree as markup, text and attribute values escaped.
std::string to_markup(const MarkupNode& node);

// text with &, <, > and " written as character references, for markup.
std::string escape_markup(const std::string& text);

}  // namespace vocabrix
