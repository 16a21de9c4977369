// Real entries of the two FreeDict dictionaries (freedict-eng-jpn 2022.11.18,
// freedict-jpn-eng 0.1) and of the test dictionaries, as dictd returns
// them, read and written as the entry page's markup.
#include "entry_format.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace vocabrix;

namespace {

// Runs raw dictd text through parse_entry and checks the Entry by its title and by the markup
// string that entry_markup and to_markup make of it. A table row pairs one text with pieces the
// markup has to hold and pieces it must not; the tests after it take single rules, such as key
// folding, link encoding and odd input. The checks on table rows look for substrings, so a change
// in a part of the markup that no piece names goes unnoticed.
struct RealEntry {
    const char* name;
    const char* key;  // dictd's index key
    std::string text;
    // The form of the entry that fits the key, which need not be its headword: found under ねこ the
    // entry is titled ねこ while its headword stays 猫.
    std::string title;
    std::vector<std::string> shown;   // pieces of the markup
    std::vector<std::string> hidden;  // what must not show
};

void PrintTo(const RealEntry& e, std::ostream* os) { *os << e.name; }

class RealEntries : public ::testing::TestWithParam<RealEntry> {};

TEST_P(RealEntries, ReadAsHeadwordPronunciationSensesAndNotes) {
    const RealEntry& e = GetParam();
    const Entry entry = parse_entry(e.text);
    // The key differs from the forms in case: ｃｄプレイヤー leads to ＣＤプレイヤー, the second form of that
    // entry, and not to the headword ＣＤプレーヤー.
    EXPECT_EQ(entry_title(entry, e.key), e.title);
    // to_markup puts no line breaks between elements, which lets a piece span several neighbouring
    // elements and so check their order too.
    const std::string markup = to_markup(entry_markup(entry));
    for (const std::string& piece : e.shown)
        EXPECT_NE(markup.find(piece), std::string::npos) << piece << "\n" << markup;
    for (const std::string& piece : e.hidden)
        EXPECT_EQ(markup.find(piece), std::string::npos) << piece << "\n" << markup;
}

// The first plain line of a sense is its main text and explanations follow as subs. One sense
// gives a plain div; several give an ordered list whose value is the number in the text, so "3.
// 後舌" becomes value 3. Pronunciation loses one pair of slashes where it has two marks: //bæk//
// turns into /bæk/ and /[-k̚]/ into [-k̚]. The part of speech is spelled out, pn as proper noun. A
// note run into its gloss is cut at a known phrase: "abbreviationwheelbarrow" gives the note
// abbreviation and the main text wheelbarrow.
INSTANTIATE_TEST_SUITE_P(
    Dictionaries, RealEntries,
    ::testing::Values(
        RealEntry{
            "EnglishProperNoun",
            "new years eve",
            "New Year's Eve /njˈuː jˈiəɹ ˈɛs ˈiːv/ <pn>\n大晦日\nholiday on December 31st",
            "New Year's Eve",
            {"<div class=\"headline\"><span class=\"headword\">New Year's Eve</span>"
             "<span class=\"pron\">/njˈuː jˈiəɹ ˈɛs ˈiːv/</span><span class=\"pos\">proper noun</span></div>",
             "<div class=\"sense\"><div class=\"main\">大晦日</div><div class=\"sub\">holiday on December "
             "31st</div></div>"},
            {"<ol", "&lt;pn&gt;"}},
        RealEntry{"EnglishHyphens",
                  "jackinthebox",
                  "jack-in-the-box /dʒˈak ɪnðə bˈɒks/ <n>\nびっくり箱\nchild’s toy",
                  "jack-in-the-box",
                  {"<span class=\"headword\">jack-in-the-box</span>", "<span class=\"pos\">noun</span>",
                   "<div class=\"sub\">child’s toy</div>"},
                  {}},
        RealEntry{"EnglishNumberedSensesAndPhonemicSlashes",
                  "back",
                  "back //bæk// /[-k̚]/ /[bak]/ <adj>\n1. 裏\naway from the main area\n2. 後, 裏\nnear the "
                  "rear\n3. 後舌\nphonetics: produced in the back of the mouth",
                  "back",
                  {"<span class=\"pron\">/bæk/</span><span class=\"pron\">[-k̚]</span><span "
                   "class=\"pron\">[bak]</span><span class=\"pos\">adjective</span>",
                   "<ol class=\"senses\"><li class=\"sense\" value=\"1\"><div class=\"main\">裏</div><div "
                   "class=\"sub\">away from the main area</div></li>",
                   "<li class=\"sense\" value=\"3\"><div class=\"main\">後舌</div>"},
                  {"//", "1. "}},
        // The English-Japanese dictionary numbers some explanations of one
        // translation apart: " 2." at the end of a line, " 3." alone.
        RealEntry{
            "EnglishExplanationsNumberedApart",
            "abandonment",
            "abandonment //əˈbæn.dn̩.mn̩t// <n>\n放棄 2.\nact of abandoning\n 3.\nrelinquishment of a right, "
            "claim or privilege\n",
            "abandonment",
            {"<div class=\"sense\"><div class=\"main\">放棄</div><div class=\"sub\">act of abandoning</div>"
             "<div class=\"sub\">relinquishment of a right, claim or privilege</div></div>"},
            {" 2.", ">3.<"}},
        // Frequency codes, the readings' sounds only, notes run into their
        // gloss, cross references.
        RealEntry{
            "JapaneseNounWithNotesAndReferences",
            "猫",
            " [ichi1]  [news1]  [nf07]  猫 /(en)tʃˈaɪniːz(ja)lˈe̞tə/,  [ichi1]  [news1]  [nf07]  ねこ "
            "/nˈe̞ko̞/,  () ネコ /nˈe̞ko̞/\n1. (noun (common) (futsuumeishi))\ncat\n2. shamisen\n4. "
            "{猫車}\n         Note: abbreviationwheelbarrow\n6. {タチ}\n         Note: word usually written "
            "using kana alone\n         Note: colloquialismbottom, submissive partner of a homosexual "
            "relationship",
            "猫",
            {"<div class=\"headline\"><span class=\"headword\">猫</span><span "
             "class=\"form\">ねこ</span><span "
             "class=\"form\">ネコ</span><span class=\"pron\">/nˈe̞ko̞/</span><span "
             "class=\"common\">common</span></div>",
             "<li class=\"sense\" value=\"1\"><div class=\"labels\"><span class=\"label\">noun (common) "
             "(futsuumeishi)</span></div><div class=\"main\">cat</div></li>",
             "<div class=\"notes\"><span class=\"note\">abbreviation</span><a class=\"xref\" "
             "href=\"dict:///d:%E7%8C%AB%E8%BB%8A\">→ 猫車</a></div><div class=\"main\">wheelbarrow</div>",
             "<span class=\"note\">word usually written using kana alone</span><span "
             "class=\"note\">colloquialism</span>"},
            {"ichi1", "news1", "nf07", "(en)", "Note:", "{", "()"}},
        RealEntry{"JapaneseReadingFoundUnderItsKana",
                  "ねこ",
                  " [ichi1]  [news1]  [nf07]  猫 /(en)tʃˈaɪniːz(ja)lˈe̞tə/,  [ichi1]  [news1]  [nf07]  ねこ "
                  "/nˈe̞ko̞/\n1. (noun (common) (futsuumeishi))\ncat",
                  "ねこ",
                  {"<span class=\"headword\">猫</span>"},
                  {}},
        // Fullwidth letters fold to lower case in dictd's keys; readings that
        // belong to one written form say which.
        RealEntry{
            "JapaneseFullwidthLettersAndRestrictedReadings",
            "ｃｄプレイヤー",
            " [spec1]  ＣＤプレーヤー /lˈe̞tə/, ＣＤプレイヤー /lˈe̞tə/,  (ＣＤプレーヤー)  [spec1]  "
            "シーディープレーヤー /ɕˌiːdiːpɯᵝɽˈe̞e̞jää/,  (ＣＤプレイヤー) シーディープレイヤー "
            "/ɕˌiːdiːpˌɯᵝɽe̞ˈijää/\n(noun (common) (futsuumeishi))\nCD player",
            "ＣＤプレイヤー",
            {"<span class=\"headword\">ＣＤプレーヤー</span><span class=\"form\">ＣＤプレイヤー</span><span "
             "class=\"form\">シーディープレーヤー</span><span class=\"form-note\">(ＣＤプレーヤー)</span>",
             "<span class=\"pron\">/ɕˌiːdiːpɯᵝɽˈe̞e̞jää/</span>", "<div class=\"main\">CD player</div>"},
            {"/lˈe̞tə/"}},
        RealEntry{
            "JapaneseAtejiAndANoteWithAComment",
            "あからさま",
            " (ateji (phonetic) reading)  明白 /(en)tʃˈaɪniːz(ja)lˈe̞tə/, あからさま /ˌäkäɽäsˈämä/\n"
            "(adjectival nouns or quasi-adjectives (keiyodoshi))\n\n         Note: word usually written "
            "using kana alone (after a noun)plain, frank, candid",
            "あからさま",
            {"<span class=\"headword\">明白</span><span class=\"form-note\">(ateji (phonetic) "
             "reading)</span>",
             "<span class=\"note\">word usually written using kana alone (after a noun)</span>",
             "<div class=\"main\">plain, frank, candid</div>"},
            {}},
        RealEntry{"JapaneseFieldOfASense",
                  "愛",
                  "愛 /(en)tʃˈaɪniːz(ja)lˈe̞tə/, あい /ˈäi/\n1. (noun (common) (futsuumeishi))\n{愛する}love, "
                  "affection, care\n2. (noun (common) (futsuumeishi))\n [Buddhist term] attachment, craving",
                  "愛",
                  {"<a class=\"xref\" href=\"dict:///d:%E6%84%9B%E3%81%99%E3%82%8B\">→ 愛する</a></div><div "
                   "class=\"main\">love, affection, care</div>",
                   "<span class=\"label\">Buddhist term</span></div><div class=\"main\">attachment, "
                   "craving</div>"},
                  {}},
        // dictfmt -j: the headword, then the lines of the definition.
        RealEntry{
            "TestDictionaryWithAnExample",
            "apple",
            "apple\nりんご\n  バラ科の落葉高木、またその果実。\n  例: An apple a day keeps the doctor away.",
            "apple",
            {"<span class=\"headword\">apple</span>",
             "<div class=\"sense\"><div class=\"main\">りんご</div><div "
             "class=\"sub\">バラ科の落葉高木、またその果実。</div><div class=\"example\">例: An apple a day "
             "keeps the doctor away.</div></div>"},
            {}},
        RealEntry{"MarkupCharactersAreText",
                  "<tag>",
                  "<tag>\n山括弧 <b> & \"引用\" を含む定義",
                  "<tag>",
                  {"<span class=\"headword\">&lt;tag&gt;</span>",
                   "<div class=\"main\">山括弧 &lt;b&gt; &amp; &quot;引用&quot; を含む定義</div>"},
                  {"<b>"}}),
    [](const ::testing::TestParamInfo<RealEntry>& i) { return std::string(i.param.name); });

TEST(EntryFormat, TitleFallsBackToTheFirstFormAndAnEmptyEntryHasNone) {
    EXPECT_EQ(entry_title(parse_entry("Đà Nẵng /ɗa nɐŋ/ <pn>\nダナン\ncity"), "đà nẵng"), "Đà Nẵng");
    // With no form to take, the title is empty; the key x is not used in its place, so a caller
    // has to be ready for that.
    EXPECT_EQ(entry_title(parse_entry(""), "x"), "");
    // The outer div is written even with nothing in it, as a start and an end tag.
    EXPECT_EQ(to_markup(entry_markup(parse_entry(""))), "<div class=\"entry\"></div>");
}

TEST(EntryFormat, KeysFoldAsDictdFoldsThem) {
    // Blanks, apostrophes and hyphens are dropped along with the capitals, so a key such as "new
    // years eve" and the headword New Year's Eve fold to the same newyearseve.
    EXPECT_EQ(fold_key("New Year's Eve"), "newyearseve");
    EXPECT_EQ(fold_key("jack-in-the-box"), "jackinthebox");
    // Fullwidth letters become small but stay fullwidth, and the fullwidth hyphen is dropped like
    // the plain one. The fullwidth and the ASCII spelling of a word are therefore different keys.
    EXPECT_EQ(fold_key("ＣＤ－ＲＯＭ"), "ｃｄｒｏｍ");
    EXPECT_EQ(fold_key("back\\slash"), "backslash");
}

// A cross reference is a link to its word as a DICT URL (RFC 2229): the
// kanji of a "kanji・reading・sense" reference, every byte outside the
// unreserved characters percent-encoded.
TEST(EntryFormat, CrossReferencesLinkToTheirWordsAsDictUrls) {
    // Each pair is a source line and a piece its markup has to hold. In the first, the link text
    // keeps the whole 丸・まる・1 while the address takes only what stands before the first ・, so 丸
    // becomes its three UTF-8 bytes E4 B8 B8. A blank is written as %20 and an apostrophe as %27.
    // With the ampersand, the quote and the angle bracket encoded, the attribute needs no XML
    // escapes.
    const std::pair<const char*, const char*> cases[] = {
        {"{丸・まる・1}circle", "<a class=\"xref\" href=\"dict:///d:%E4%B8%B8\">→ 丸・まる・1</a>"},
        {"{New Year's Eve}", "href=\"dict:///d:New%20Year%27s%20Eve\""},
        {"{a&b\"<}", "href=\"dict:///d:a%26b%22%3C\""},
    };
    for (const auto& [line, link] : cases) {
        // The line goes into a second numbered sense, so the reference is read as part of a sense
        // and not of the headline.
        const std::string markup =
            to_markup(entry_markup(parse_entry(std::string("word\n1. x\n2. ") + line)));
        EXPECT_NE(markup.find(link), std::string::npos) << line << "\n" << markup;
    }
}

// What the fuzzing found: notes before a form's comma belong to the form
// after it, and no element is left empty (an XML writer makes an empty one
// <li/>, which an HTML parser reads as a start tag that never ends).
TEST(EntryFormat, NotesWithoutAWrittenFormStayAndNoElementIsEmpty) {
    struct Case {
        const char* text;
        std::vector<std::string> shown;
    };
    // In the first text the part before the comma has only marks, so ateji moves on to 猫 and news1
    // still counts as common; in the second no form follows the comma and rare goes back to 猫.
    // With no form at all the note is shown by itself. An empty sense 1 keeps its number and gets
    // a blank as content, and the empty angle brackets and the empty note leave no empty element
    // behind.
    const Case cases[] = {
        {"[news1] (ateji), 猫 /neko/\ncat",
         {"<span class=\"headword\">猫</span><span class=\"form-note\">(ateji)</span>",
          "<span class=\"common\">common</span>"}},
        {"猫 /neko/, (rare)\ncat",
         {"<span class=\"headword\">猫</span><span class=\"form-note\">(rare)</span>"}},
        {"(ateji)\n1. cat", {"<span class=\"form-note\">(ateji)</span>"}},
        {"word\n1.\n2. cat", {"<li class=\"sense\" value=\"1\"> </li>", "<div class=\"main\">cat</div>"}},
        {"word <>\nNote: \nx", {"<span class=\"headword\">word</span>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const MarkupNode markup = entry_markup(parse_entry(c.text));
        const std::string text = to_markup(markup);
        for (const std::string& piece : c.shown)
            EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
        // A std::function because the lambda calls itself, and an auto variable could not be used
        // in its own initialiser.
        std::function<void(const MarkupNode&)> holds = [&](const MarkupNode& node) {
            // A node passes with text or children, so the sense filled with one blank counts as
            // not empty.
            EXPECT_FALSE(node.text.empty() && node.children.empty()) << "empty " << node.name << "\n" << text;
            for (const MarkupNode& child : node.children) holds(child);
        };
        // Starts below the root, because the outer div may be empty.
        for (const MarkupNode& child : markup.children) holds(child);
    }
}

// Lines the two layouts never have stay lines of text.
TEST(EntryFormat, UnknownShapesAreKeptAsText) {
    // The open bracket and the open brace never close, so neither line becomes a label or a link;
    // they take the places of plain text, main first and then sub, with the indent removed. A
    // "Note: " line is a note whatever its words are, since the prefix alone marks it.
    const std::string markup =
        to_markup(entry_markup(parse_entry("word\n  (unclosed\n{open\nNote: anything at all")));
    for (const char* piece : {"<div class=\"main\">(unclosed</div>", "<div class=\"sub\">{open</div>",
                              "<span class=\"note\">anything at all</span>"})
        EXPECT_NE(markup.find(piece), std::string::npos) << piece << "\n" << markup;
}

}  // namespace
