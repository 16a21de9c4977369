#include "entry_format.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vocabrix {

namespace {

// ---- text helpers ------------------------------------------------------------

std::string trim(const std::string& s) {
    // Strips spaces and tabs only; a string of nothing else gives an empty one.
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The code point at s[i] and its length; an invalid byte counts as itself.
uint32_t code_point(const std::string& s, size_t i, size_t& len) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length. A stray continuation byte (0x80 to 0xBF) or a sequence cut
    // off by the end of the string counts as one byte, so len is at least 1 and the loops that
    // step by it always move on.
    len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (i + len > s.size()) len = 1;
    if (len == 1) return c;
    // The shifted mask keeps the payload bits of the lead byte. E3 81 82: 0xE3 & 0x0F is 3, then 3
    // << 6 | 1 is 0xC1, then 0xC1 << 6 | 2 is 0x3042. Continuation bytes are masked, not checked.
    uint32_t cp = c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

// The reverse of code_point: 0x3042 falls in the three-byte branch and gives E3 81 82. Each byte
// after the first carries six bits.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The first range spans hiragana and katakana with the long-vowel mark, the second the small
// katakana extensions, the third the halfwidth katakana.
bool is_kana(uint32_t cp) {
    return (cp >= 0x3041 && cp <= 0x30FF) || (cp >= 0x31F0 && cp <= 0x31FF) || (cp >= 0xFF66 && cp <= 0xFF9F);
}

bool kana_only(const std::string& s) {
    // An empty form is not a reading; without this test the loop would find nothing wrong and
    // return true.
    if (s.empty()) return false;
    for (size_t i = 0, len = 0; i < s.size(); i += len)
        if (!is_kana(code_point(s, i, len))) return false;
    return true;
}

// Whether s holds a character of the CJK blocks (kana, kanji, fullwidth forms).
bool has_cjk(const std::string& s) {
    // The test is only a lower bound: any code point from 0x3000 up counts. Accented Latin and
    // phonetic letters lie below it.
    for (size_t i = 0, len = 0; i < s.size(); i += len)
        if (code_point(s, i, len) >= 0x3000) return true;
    return false;
}

// Punctuation and symbols: what dictd leaves out of its keys.
bool is_punctuation(uint32_t cp) {
    // The gaps between the ranges are deliberate limits: 0x3005 to 0x3007 (repeat mark, closing
    // mark, ideographic zero) and the fullwidth digits and letters stay in the keys. The middle
    // dot 0x30FB goes, the long-vowel mark 0x30FC stays.
    return (cp >= 0xA0 && cp <= 0xBF) || cp == 0xD7 || cp == 0xF7 || (cp >= 0x2000 && cp <= 0x2BFF) ||
           (cp >= 0x3000 && cp <= 0x3004) || (cp >= 0x3008 && cp <= 0x3020) || cp == 0x3030 || cp == 0x30FB ||
           cp == 0xFEFF || (cp >= 0xFF01 && cp <= 0xFF0F) || (cp >= 0xFF1A && cp <= 0xFF20) ||
           (cp >= 0xFF3B && cp <= 0xFF40) || (cp >= 0xFF5B && cp <= 0xFF65);
}

// The end of the balanced group that opens at s[at] ('(' or '['), or npos.
size_t group_end(const std::string& s, size_t at) {
    // Counts only the kind of bracket it starts on, so a "[" inside "(...)" is ignored. For
    // "(a(b))" from 0 the depth goes 1, 2, 1, 0 and the result is 5.
    const char open = s[at], close = open == '(' ? ')' : ']';
    int depth = 0;
    for (size_t i = at; i < s.size(); ++i) {
        if (s[i] == open) ++depth;
        if (s[i] == close && --depth == 0) return i;
    }
    return std::string::npos;
}

// ---- the headword line ---------------------------------------------------------

// The frequency codes that mark a common word; the others (nf01, news2, ...)
// only rank it.
bool is_common_code(const std::string& code) {
    // The match is exact, so the caller has to trim the code first.
    return code == "news1" || code == "ichi1" || code == "spec1" || code == "spec2" || code == "gai1";
}

// "//bæk// /[bak]/ /njˈuː jˈiəɹ/" as "/bæk/", "[bak]", "/njˈuː jˈiəɹ/".
std::vector<std::string> read_pronunciations(const std::string& text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        if (i >= text.size()) break;
        if (text[i] != '/') {  // not a pronunciation after all: kept as it is
            out.push_back(trim(text.substr(i)));
            break;
        }
        // The closing mark must be of the same kind as the opening one. In "//bæk//" the sound
        // starts at 2 and ends at the next "//"; a single slash inside it would not end it.
        const bool doubled = text.compare(i, 2, "//") == 0;
        const size_t open = i + (doubled ? 2 : 1);
        size_t close = text.find(doubled ? "//" : "/", open);
        // An unclosed sound is kept whole, with its slash, and ends the reading.
        if (close == std::string::npos) {
            out.push_back(trim(text.substr(i)));
            break;
        }
        std::string sound = text.substr(open, close - open);
        if (!sound.empty()) {
            // A sound in square brackets already has its own delimiters; others get single
            // slashes, whichever kind they came with.
            if (sound.size() >= 2 && sound.front() == '[' && sound.back() == ']')
                out.push_back(sound);
            else
                out.push_back("/" + sound + "/");
        }
        i = close + (doubled ? 2 : 1);
    }
    return out;
}

// One form: frequency codes and notes in brackets before it, the written
// form, its pronunciations after it.
HeadForm read_form(const std::string& raw) {
    HeadForm form;
    std::string s = trim(raw);
    // Each round cuts one group off the front, so "[news1] (archaic) word" leaves "word". A group
    // that never closes ends the loop and stays in the text.
    for (;;) {
        if (s.empty() || (s[0] != '[' && s[0] != '(')) break;
        size_t end = group_end(s, 0);
        if (end == std::string::npos) break;
        std::string inner = trim(s.substr(1, end - 1));
        // One common code is enough: a later "[nf01]" does not undo it. Codes in square brackets
        // are not stored, while notes in parentheses are.
        if (s[0] == '[')
            form.common = form.common || is_common_code(inner);
        else if (!inner.empty())
            form.notes.push_back(inner);
        s = trim(s.substr(end + 1));
    }
    // The space before the slash is required, so "and/or" stays whole as a written form.
    size_t slash = s.find(" /");
    form.text = trim(s.substr(0, slash));
    if (starts_with(form.text, "\xEF\xBB\xBF")) form.text.erase(0, 3);  // a stray byte-order mark
    if (slash != std::string::npos) form.pronunciations = read_pronunciations(s.substr(slash + 1));
    // Taken after the byte-order mark is gone, since that mark is not kana and would make a pure
    // reading fail the test.
    form.kana_only = kana_only(form.text);
    return form;
}

// The forms of a line that lists several ("猫 /.../, ねこ /.../"): split at
// the commas outside brackets and pronunciations.
std::vector<std::string> split_forms(const std::string& line) {
    // Tracks two states: the bracket depth, shared by both kinds of bracket, and whether the
    // position is inside a single-slash sound. "猫 /a, b/, ねこ /c/" splits once, after "b/"; the
    // comma between a and b is inside a sound. The space after a dividing comma stays at the head
    // of the next part, and read_form trims it.
    std::vector<std::string> parts;
    std::string current;
    int depth = 0;
    bool in_sound = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (in_sound) {
            // A slash directly followed by another slash does not end the sound; the last of the
            // run does.
            if (c == '/' && (i + 1 == line.size() || line[i + 1] != '/')) in_sound = false;
        } else if (c == '(' || c == '[') {
            ++depth;
        } else if ((c == ')' || c == ']') && depth > 0) {
            --depth;
        } else if (c == '/' && depth == 0 && i > 0 && line[i - 1] == ' ') {
            in_sound = line.compare(i, 2, "//") != 0;
            if (!in_sound) {  // "//x//": up to the closing pair
                size_t close = line.find("//", i + 2);
                size_t stop = close == std::string::npos ? line.size() : close + 2;
                current.append(line, i, stop - i);
                // The loop's own ++i then lands just behind the closing pair, or at the end of the
                // line when there is none.
                i = stop - 1;
                continue;
            }
        } else if (c == ',' && depth == 0 && i + 1 < line.size() && line[i + 1] == ' ') {
            parts.push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    // The last form has no comma after it. This also means that the result is never empty.
    parts.push_back(current);
    return parts;
}

// The notes, sounds and frequency mark of from added to form's, in front
// of its own when they came before it.
void merge_into(HeadForm& form, const HeadForm& from, bool in_front = false) {
    auto add = [in_front](std::vector<std::string>& to, const std::vector<std::string>& more) {
        to.insert(in_front ? to.begin() : to.end(), more.begin(), more.end());
    };
    add(form.notes, from.notes);
    add(form.pronunciations, from.pronunciations);
    form.common = form.common || from.common;
}

void read_headline(const std::string& raw, Entry& entry) {
    std::string line = trim(raw);
    // The English-Japanese part of speech: " <n>" at the end.
    if (!line.empty() && line.back() == '>') {
        size_t open = line.rfind(" <");
        if (open != std::string::npos && line.find('<', open + 2) == std::string::npos) {
            entry.part_of_speech = line.substr(open + 2, line.size() - open - 3);
            line = trim(line.substr(0, open));
        }
    }
    if (line.empty()) return;
    // One headword with its pronunciations ("as you sow, so shall you reap
    // //.../"), or several forms, as the Japanese-English entries list them.
    const std::string written = line.substr(0, line.find(" /"));
    const bool several = line.find("/, ") != std::string::npos || line[0] == '[' || line[0] == '(' ||
                         (entry.part_of_speech.empty() && has_cjk(written));
    if (!several) {
        entry.forms.push_back(read_form(line));
        return;
    }
    // A part with notes or sounds but no written form ("[news1] (ateji), 猫")
    // gives them to the form that follows, or to the one before at the end.
    HeadForm pending;
    for (const std::string& part : split_forms(line)) {
        HeadForm form = read_form(part);
        if (form.text.empty()) {
            merge_into(pending, form);
            continue;
        }
        merge_into(form, pending, true);
        pending = HeadForm();
        entry.forms.push_back(std::move(form));
    }
    if (pending.notes.empty() && pending.pronunciations.empty()) return;
    if (entry.forms.empty())
        entry.forms.push_back(std::move(pending));  // only notes: they stay, with no headword
    else
        merge_into(entry.forms.back(), pending);
}

// ---- the senses ------------------------------------------------------------------

// The usage notes of the Japanese-English entries ("Note: archaism"), which
// the dictionary runs into the gloss that follows ("Note: archaismcat").
const char* const kUsageNotes[] = {"abbreviation",
                                   "archaism",
                                   "character",
                                   "children's language",
                                   "colloquialism",
                                   "company name",
                                   "creature",
                                   "dated term",
                                   "deity",
                                   "derogatory",
                                   "document",
                                   "euphemistic",
                                   "event",
                                   "familiar language",
                                   "female term or language",
                                   "female term, language, or name",
                                   "fiction",
                                   "formal or literary term",
                                   "given name or forename, gender not specified",
                                   "group",
                                   "historical term",
                                   "family or surname",
                                   "honorific or respectful (sonkeigo) language",
                                   "humble (kenjougo) language",
                                   "idiomatic expression",
                                   "jocular, humorous term",
                                   "legend",
                                   "manga slang",
                                   "male term or language",
                                   "male term, language, or name",
                                   "male slang",
                                   "mythology",
                                   "Internet slang",
                                   "object",
                                   "obsolete term",
                                   "obscure term",
                                   "onomatopoeic or mimetic word",
                                   "organization name",
                                   "other",
                                   "particular person",
                                   "place name",
                                   "poetical term",
                                   "polite (teineigo) language",
                                   "product name",
                                   "proverb",
                                   "quotation",
                                   "rare",
                                   "rude or X-rated term",
                                   "religion",
                                   "sensitive",
                                   "service",
                                   "ship name",
                                   "slang",
                                   "railway station",
                                   "full name of a particular person",
                                   "word usually written using kana alone",
                                   "word usually written using kanji alone",
                                   "unclassified name",
                                   "vulgar expression or word",
                                   "work of art, literature, music, etc. name",
                                   "yojijukugo"};

// The length of the usage note at the start of text (with a comment in
// parentheses after it), 0 when it starts with none of them.
size_t usage_note_length(const std::string& text) {
    // The longest match wins, so the order of the table does not matter. "archaismcat" gives 8,
    // and "archaism (x)cat" gives 12, because the comment closes at index 11.
    size_t best = 0;
    for (const char* note : kUsageNotes) {
        size_t n = std::strlen(note);
        if (n > best && text.compare(0, n, note) == 0) best = n;
    }
    if (best && text.compare(best, 2, " (") == 0) {
        size_t end = group_end(text, best + 1);
        if (end != std::string::npos) best = end + 1;
    }
    return best;
}

// Accepts one to three digits in [from, to). The limit keeps a year such as "1984." from being
// read as a sense number, and keeps std::stoi in line from overflowing.
bool is_number(const std::string& s, size_t from, size_t to) {
    if (from >= to || to - from > 3) return false;
    for (size_t i = from; i < to; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

class SenseReader {
public:
    explicit SenseReader(Entry& entry)
        : entry_(entry), numbers_apart_(!entry.forms.empty() && !has_cjk(entry.forms.front().text)) {}

    void line(const std::string& raw) {
        // "2. text": a numbered sense, at the start of the line.
        size_t dot = raw.find('.');
        // The number must start in the first column and be followed by a space or the end. "2.
        // cat" opens sense 2 and passes on " cat"; "10.5 kg" is ordinary text, since a 5 follows
        // the dot.
        if (dot != std::string::npos && is_number(raw, 0, dot) &&
            (dot + 1 == raw.size() || raw[dot + 1] == ' ')) {
            Sense s;
            s.number = std::stoi(raw.substr(0, dot));
            entry_.senses.push_back(std::move(s));
            content(raw.substr(dot + 1));
            return;
        }
        content(raw);
    }

private:
    // Text that comes before a numbered sense opens one of its own, so back() is not called on an
    // empty list.
    Sense& current() {
        if (entry_.senses.empty()) entry_.senses.emplace_back();
        return entry_.senses.back();
    }

    void content(const std::string& raw) {
        std::string t = trim(raw);
        if (t.empty()) return;
        // The English-Japanese entries number some explanations apart, as
        // " 3." on a line of its own or " 2." at the end of a line.
        if (numbers_apart_ && t.back() == '.') {
            size_t space = t.rfind(' ');
            size_t from = space == std::string::npos ? 0 : space + 1;
            if (is_number(t, from, t.size() - 1)) {
                t = trim(t.substr(0, from));
                if (t.empty()) return;
            }
        }
        if (starts_with(t, "Note: ")) {
            std::string note = t.substr(6);
            size_t n = usage_note_length(note);
            if (n == 0) n = note.size();
            if (!trim(note.substr(0, n)).empty()) current().notes.push_back(trim(note.substr(0, n)));
            content(note.substr(n));
            return;
        }
        // Cross references: "{丸・まる・1}circle", "{○・まる・1}, {漢数字}zero".
        bool had_xref = false;
        while (!t.empty() && t[0] == '{') {
            size_t end = t.find('}');
            if (end == std::string::npos) break;
            current().xrefs.push_back(trim(t.substr(1, end - 1)));
            t = t.substr(end + 1);
            if (starts_with(t, ",")) t = t.substr(1);
            t = trim(t);
            had_xref = true;
        }
        if (t.empty()) return;
        if (had_xref) return content(t);
        // A line that is one parenthesised group is a label: a part of
        // speech, "(intransitive verb)".
        if (t[0] == '(' && group_end(t, 0) == t.size() - 1) {
            std::string inner = trim(t.substr(1, t.size() - 2));
            if (!inner.empty()) current().labels.push_back(inner);
            return;
        }
        // A field or dialect: "[Buddhist term] attachment".
        if (!numbers_apart_ && t[0] == '[') {
            size_t end = group_end(t, 0);
            if (end != std::string::npos && end < 80) {
                std::string inner = trim(t.substr(1, end - 1));
                if (!inner.empty()) current().labels.push_back(inner);
                return content(t.substr(end + 1));
            }
        }
        for (const char* mark : {"例:", "例：", "e.g. ", "Example: "}) {
            if (starts_with(t, mark)) {
                std::string example = trim(t.substr(std::strlen(mark)));
                if (!example.empty()) current().examples.push_back(example);
                return;
            }
        }
        current().lines.push_back(t);
    }

    Entry& entry_;
    bool numbers_apart_;  // an English headword, whose explanations may be numbered apart
};

// ---- markup ------------------------------------------------------------------------

std::string part_of_speech_name(const std::string& code) {
    static const std::pair<const char*, const char*> names[] = {
        {"n", "noun"},     {"v", "verb"},         {"adj", "adjective"},
        {"adv", "adverb"}, {"pn", "proper noun"}, {"phraseologicalUnit", "phrase"}};
    // A code that is not in the table is returned unchanged, so it is still shown.
    for (const auto& [short_name, name] : names)
        if (code == short_name) return name;
    return code;
}

// A DICT URL (RFC 2229) that defines the word a cross reference points
// to: "丸・まる・1" (kanji, reading, sense) points to 丸.
std::string xref_link(const std::string& xref) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string word = trim(xref.substr(0, xref.find("\xE3\x83\xBB")));  // ・
    std::string link = "dict:///d:";
    for (unsigned char c : word) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~')
            link += static_cast<char>(c);
        else
            link += std::string("%") + kHex[c >> 4] + kHex[c & 15];
    }
    return link;
}

void add_form(MarkupNode& parent, const HeadForm& form, const char* css_class) {
    if (!form.text.empty()) parent.add("span", css_class, form.text);
    for (const std::string& note : form.notes) parent.add("span", "form-note", "(" + note + ")");
}

void add_sense(MarkupNode& item, const Sense& sense) {
    if (!sense.labels.empty()) {
        MarkupNode& labels = item.add("div", "labels");
        for (const std::string& l : sense.labels) labels.add("span", "label", l);
    }
    if (!sense.xrefs.empty() || !sense.notes.empty()) {
        MarkupNode& notes = item.add("div", "notes");
        for (const std::string& n : sense.notes) notes.add("span", "note", n);
        for (const std::string& x : sense.xrefs) {
            MarkupNode& link = notes.add("a", "xref", "\xE2\x86\x92 " + x);  // →
            link.attributes.emplace_back("href", xref_link(x));
        }
    }
    for (size_t i = 0; i < sense.lines.size(); ++i) item.add("div", i == 0 ? "main" : "sub", sense.lines[i]);
    for (const std::string& e : sense.examples) item.add("div", "example", "\xE4\xBE\x8B: " + e);  // 例
}

// An element that would hold nothing (a numbered sense with no text)
// holds a blank: the answer reaches the page through XML, which writes an
// empty element as <li/>, and an HTML parser takes that for a start tag
// that runs on over what follows.
void hold_something(MarkupNode& node) {
    if (node.text.empty() && node.children.empty()) node.text = " ";
    for (MarkupNode& child : node.children) hold_something(child);
}

}  // namespace

// Returns the stored child, so the caller can go on filling it in place. The callers here finish
// one child before they add its next sibling, and so do not depend on the reference surviving
// another add to the same parent.
MarkupNode& MarkupNode::add(const std::string& child_name, const std::string& child_class,
                            const std::string& child_text) {
    MarkupNode child;
    child.name = child_name;
    if (!child_class.empty()) child.attributes.emplace_back("class", child_class);
    child.text = child_text;
    children.push_back(std::move(child));
    return children.back();
}

// With empty text, or newlines alone, the headword line is empty and the Entry has neither forms
// nor senses. A last line without a newline is still read, since end is then npos and substr runs
// to the end.
Entry parse_entry(const std::string& text) {
    Entry entry;
    size_t at = 0;
    // The first line that is not empty is the headword line.
    while (at < text.size() && text[at] == '\n') ++at;
    size_t end = text.find('\n', at);
    read_headline(text.substr(at, end == std::string::npos ? std::string::npos : end - at), entry);
    SenseReader reader(entry);
    while (end != std::string::npos) {
        at = end + 1;
        end = text.find('\n', at);
        reader.line(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    }
    return entry;
}

// Drops spaces and punctuation and lowers capitals: "Don't Know" becomes "dontknow". Kana and
// kanji pass through unchanged. Both sides of a comparison have to go through this function.
std::string fold_key(const std::string& text) {
    std::string out;
    for (size_t i = 0, len = 0; i < text.size(); i += len) {
        uint32_t cp = code_point(text, i, len);
        if (cp < 0x80) {
            if ((cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z')) out += static_cast<char>(cp);
            if (cp >= 'A' && cp <= 'Z') out += static_cast<char>(cp - 'A' + 'a');
            continue;
        }
        if (is_punctuation(cp)) continue;
        // In both ranges the small letter lies 0x20 above the capital: É 0xC9 becomes é 0xE9. The
        // multiplication sign 0xD7 sits among the Latin-1 capitals but was skipped as punctuation
        // just before. Fullwidth letters stay fullwidth.
        if ((cp >= 0xFF21 && cp <= 0xFF3A) || (cp >= 0xC0 && cp <= 0xDE)) cp += 0x20;  // fullwidth, Latin-1
        append_utf8(out, cp);
    }
    return out;
}

// Returns the form as the dictionary writes it, not as the key spells it: "back" finds "Back".
// With no matching form the first one is used, and with no forms the title is empty.
std::string entry_title(const Entry& entry, const std::string& key) {
    if (entry.forms.empty()) return std::string();
    const std::string folded = fold_key(key);
    for (const HeadForm& form : entry.forms)
        if (fold_key(form.text) == folded) return form.text;
    return entry.forms.front().text;
}

MarkupNode entry_markup(const Entry& entry) {
    MarkupNode root;
    root.name = "div";
    root.attributes.emplace_back("class", "entry");
    if (!entry.forms.empty()) {
        MarkupNode& headline = root.add("div", "headline");
        add_form(headline, entry.forms.front(), "headword");
        for (size_t i = 1; i < entry.forms.size(); ++i) add_form(headline, entry.forms[i], "form");
        // Sounds of the readings; those the dictionary gives for the written
        // forms of a Japanese word spell out its characters' names instead.
        std::vector<std::string> sounds;
        for (const HeadForm& form : entry.forms)
            if (form.kana_only || entry.forms.size() == 1)
                for (const std::string& p : form.pronunciations)
                    if (std::find(sounds.begin(), sounds.end(), p) == sounds.end()) sounds.push_back(p);
        for (const std::string& p : sounds) headline.add("span", "pron", p);
        if (!entry.part_of_speech.empty() && !part_of_speech_name(entry.part_of_speech).empty())
            headline.add("span", "pos", part_of_speech_name(entry.part_of_speech));
        if (std::any_of(entry.forms.begin(), entry.forms.end(), [](const HeadForm& f) { return f.common; }))
            headline.add("span", "common", "common");
    }
    const bool numbered = entry.senses.size() > 1 || std::any_of(entry.senses.begin(), entry.senses.end(),
                                                                 [](const Sense& s) { return s.number > 0; });
    if (numbered) {
        MarkupNode& list = root.add("ol", "senses");
        for (const Sense& s : entry.senses) {
            MarkupNode& item = list.add("li", "sense");
            if (s.number > 0) item.attributes.emplace_back("value", std::to_string(s.number));
            add_sense(item, s);
        }
    } else if (!entry.senses.empty()) {
        add_sense(root.add("div", "sense"), entry.senses.front());
    }
    // (An entry with nothing at all is no entry: the service leaves it out.)
    for (MarkupNode& child : root.children) hold_something(child);
    return root;
}

const char* entry_style_sheet() {
    return "\n"
           "body { font-family: \"Noto Sans CJK JP\", \"Noto Sans\", \"DejaVu Sans\", sans-serif;\n"
           "       margin: 1em 1.5em; line-height: 1.5; color: #222; }\n"
           ".entry + .entry { border-top: 1px solid #ccc; margin-top: 1em; padding-top: 1em; }\n"
           ".headline span { margin-right: 0.6em; }\n"
           ".headword { font-size: 1.6em; font-weight: bold; }\n"
           ".form { font-size: 1.2em; }\n"
           ".form-note, .pos, .label { color: #666; font-size: 0.9em; }\n"
           ".pos, .label { font-style: italic; }\n"
           ".pron { color: #2a5db0; }\n"
           ".common { font-size: 0.75em; color: #3b7a3b; border: 1px solid #8ab88a;\n"
           "          border-radius: 3px; padding: 0 0.3em; }\n"
           "ol.senses { padding-left: 2em; }\n"
           ".sense { margin: 0.5em 0; }\n"
           ".labels span, .notes span, .notes a { margin-right: 0.8em; }\n"
           ".note { font-size: 0.85em; background: #f4efe1; padding: 0 0.3em; }\n"
           ".xref { color: #2a5db0; text-decoration: underline dotted; }\n"
           ".main { font-size: 1.05em; }\n"
           ".sub { color: #555; }\n"
           ".example { color: #3b6b3b; font-style: italic; }\n";
}

// Looks at each input byte once, so the ampersands it writes are not escaped again. Single quotes
// pass unchanged, which suits to_markup because that puts attribute values in double quotes. UTF-8
// bytes also pass as they are.
std::string escape_markup(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Writes the node's own text before its children, so text after a child needs a node of its own.
// Element and attribute names go out unescaped and must be valid names. An empty element also gets
// a closing tag.
std::string to_markup(const MarkupNode& node) {
    const auto escape = escape_markup;
    std::string out = "<" + node.name;
    for (const auto& [name, value] : node.attributes) out += " " + name + "=\"" + escape(value) + "\"";
    out += ">";
    out += escape(node.text);
    for (const MarkupNode& child : node.children) out += to_markup(child);
    return out + "</" + node.name + ">";
}

}  // namespace vocabrix
