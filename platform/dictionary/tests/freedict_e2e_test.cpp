// The dictionary service on the stack as `./run` starts it, with Debian's
// FreeDict dictionaries, read through VocabrixLookup as a user reads them.
#include "process.h"
#include "stack_env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the command-line client against the running dictionary service and checks what it prints.
// Two tables drive the tests: one lists titles that a search must print, the other lists pieces of
// the page shown for a hit. Both go through lookup(), which puts the program and the endpoint in
// front of the arguments of the case. The stack has to be up beforehand, because nothing here
// starts it.
kalvor_test::ProcessResult lookup(std::vector<std::string> args) {
    args.insert(args.begin(),
                {kalvor_test::bin("VocabrixLookup"), "--endpoint", kalvor_test::dictionary_url()});
    kalvor_test::ProcessOptions o;
    // The keywords and the output are Japanese, so the client gets a UTF-8 locale whatever the
    // caller's own locale is.
    o.env = {{"LC_ALL", "C.UTF-8"}};
    return kalvor_test::run(args, o);
}

struct TitleCase {
    const char* name;
    const char* dic;
    // Kept as text because it goes onto the command line unchanged.
    const char* condition;  // 0 prefix, 2 exact
    const char* keyword;
    // Other titles may be listed as well; the test does not fail on extra ones.
    std::vector<std::string> titles;  // among the titles listed
};

void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }

class FreeDictTitles : public ::testing::TestWithParam<TitleCase> {};

TEST_P(FreeDictTitles, AreTheHeadwordsAsTheDictionaryWritesThem) {
    const TitleCase& c = GetParam();
    auto r = lookup({"search", c.dic, c.condition, c.keyword});
    // After a failed run the output says nothing about titles, so the test stops here and shows
    // the error stream.
    ASSERT_EQ(r.status, 0) << r.err;
    // The title is searched with a line break on both sides, so "New Year's Eve" cannot be
    // satisfied by part of a longer line. The break put in front of the output lets the first line
    // match too.
    for (const std::string& title : c.titles)
        EXPECT_NE(("\n" + r.out).find("\n" + title + "\n"), std::string::npos) << title << "\n" << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    BothDictionaries, FreeDictTitles,
    ::testing::Values(
        TitleCase{"Apostrophes", "freedict-eng-jpn", "0", "new year", {"New Year's Eve", "New Year's Day"}},
        TitleCase{"Hyphens", "freedict-eng-jpn", "2", "jack-in-the-box", {"jack-in-the-box"}},
        TitleCase{"FullwidthCapitals", "freedict-jpn-eng", "0", "ＣＤ", {"ＣＤプレーヤー", "ＣＤプレイヤー"}},
        TitleCase{"Kana", "freedict-jpn-eng", "2", "ねこ", {"ねこ"}}),
    [](const ::testing::TestParamInfo<TitleCase>& i) { return std::string(i.param.name); });

struct PageCase {
    const char* name;
    const char* dic;
    const char* keyword;
    std::vector<std::string> shown;
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class FreeDictPages : public ::testing::TestWithParam<PageCase> {};

TEST_P(FreeDictPages, AreFormattedEntries) {
    const PageCase& c = GetParam();
    // The exact condition is used so that the hit shown is the keyword's own entry.
    auto r = lookup({"search", c.dic, "2", c.keyword, "--show", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& piece : c.shown)
        EXPECT_NE(r.out.find(piece), std::string::npos) << piece << "\n" << r.out;
    // Marks of the raw dictionary text that formatting must remove. "[nf" is left open because a
    // number follows it, as in [nf07].
    for (const char* raw : {"[news1]", "[nf", "Note: ", "<n>"})
        EXPECT_EQ(r.out.find(raw), std::string::npos) << raw;
}

INSTANTIATE_TEST_SUITE_P(
    BothDictionaries, FreeDictPages,
    ::testing::Values(PageCase{"EnglishJapanese",
                               "freedict-eng-jpn",
                               "star",
                               {"class=\"headword\">star</span>", "class=\"pos\">noun</span>",
                                "<li class=\"sense\" value=\"4\">",
                                "class=\"main\">アスタリスク, 星印</div>"}},
                      PageCase{"JapaneseEnglish",
                               "freedict-jpn-eng",
                               "猫",
                               {"class=\"headword\">猫</span>", "class=\"common\">common</span>",
                                "class=\"label\">noun (common) (futsuumeishi)</span>",
                                "class=\"note\">abbreviation</span>", "class=\"main\">wheelbarrow</div>"}}),
    [](const ::testing::TestParamInfo<PageCase>& i) { return std::string(i.param.name); });

}  // namespace
