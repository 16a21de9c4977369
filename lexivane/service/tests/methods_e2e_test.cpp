// The method objects and VocabrixLookup against the local stack, whose
// dictd serves the test dictionaries (platform/dictionary/fixture).
#include "DictionaryMethods.h"
#include "process.h"
#include "stack_env.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace CKalvor;
using lexivane_test::eucJpToUtf8;

namespace {

// Markup that starts with the element's own start tag (which may declare
// the namespaces the markup uses).
bool startsWithStartTag(const std::string& markup, const std::string& name) {
    // The character after the name must close the tag or begin its attributes, so a longer name
    // fails: "<Header>" starts with "<Head" but goes on with "e". The size test comes before the
    // indexing and keeps it inside the string.
    std::string open = "<" + name;
    return markup.rfind(open, 0) == 0 && markup.size() > open.size() &&
           (markup[open.size()] == '>' || markup[open.size()] == ' ');
}

::testing::Environment* const toolkit =
    ::testing::AddGlobalTestEnvironment(new lexivane_test::ToolkitEnvironment);

// The four conditions the service offers, in its order.
const char* const kConditionNames[] = {"見出し語が次で始まる", "見出し語が次で終わる",
                                       "見出し語が次と一致する", "見出し語が次を含む"};
// Runs parallel to kConditionNames, and the condition numbers in this file index both: 2 is the
// third name and sends "EXACT". A change in the order of one needs the same change in the other
// and in the cases.
const char* const kMatchOptions[] = {"STARTWITH", "ENDWITH", "EXACT", "CONTAIN"};

// A search with the values the window sends.
void searchLikeTheWindow(SearchDicItem& s, const std::string& dic, int condition,
                         const std::string& keyword) {
    // Set on every call, so an object whose endpoint was changed goes back to the stack. The
    // request values are spelled out here and do not come from fillSearchRequest, so a change
    // there does not reach these tests by itself.
    s.endpointURL = kalvor_test::dictionary_url();
    s.request.DicID = dic;
    s.request.QueryString = keyword;
    s.request.ScopeOption = "HEADWORD";
    s.request.MatchOption = kMatchOptions[condition];
    s.request.FormatOption = "HTML";
    s.request.ResourceOption = "URI";
    s.request.CharsetOption = "UNICODE";
    s.request.ReqItemIndex = 0;
    s.request.ReqItemTitleCount = 20;
    s.request.ReqItemContentCount = 20;
    // A fault does not throw; it shows only in lastCallFaulted(), and the response then still
    // holds the previous answer. Callers that expect an answer have to check one or the other.
    s.invoke();
}

// Copies the titles in the order of the answer, so the result outlives a later call on the same
// method object.
std::vector<std::string> titles(const SearchDicItemResponse& r) {
    std::vector<std::string> t;
    for (const DicItem& i : r.ItemList) t.push_back(i.Title);
    return t;
}

// The text between an element's start tag and its end tag.
std::string content(const std::string& markup, const std::string& tag) {
    // Takes the first element whose name starts with tag. A missing start or end tag comes back as
    // a readable marker such as "<no title>", which then shows up in the failed comparison.
    size_t open = markup.find("<" + tag);
    if (open == std::string::npos) return "<no " + tag + ">";
    // Searching for ">" skips the attributes. In "<title>dog</title>" the bracket is at 6, so
    // start is 7, the end tag is at 10, and substr(7, 3) gives "dog".
    size_t start = markup.find('>', open) + 1;
    size_t end = markup.find("</" + tag + ">", start);
    return end == std::string::npos ? "<open " + tag + ">" : markup.substr(start, end - start);
}

TEST(GetDicListE2E, ListsTheFixtureDictionariesWithTheirConditions) {
    GetDicList list;
    list.endpointURL = kalvor_test::dictionary_url();
    list.invoke();
    EXPECT_FALSE(list.lastCallFaulted());
    const std::vector<DicInfo>& d = list.response.DicInfoList;
    // Has to be an ASSERT: the loop below indexes three entries and would read past a shorter
    // list.
    ASSERT_EQ(d.size(), 3u);
    const char* const ids[] = {"eiwa", "waei", "zatsu"};
    const char* const names[] = {"Basic English-Japanese words", "a small Japanese-English glossary",
                                 "Curious headwords and numbered items"};
    for (size_t i = 0; i < 3; ++i) {
        // Adds the dictionary's id to each failure message in this round, since the same checks
        // run three times.
        SCOPED_TRACE(ids[i]);
        EXPECT_EQ(d[i].DicID, ids[i]);
        EXPECT_EQ(d[i].FullName, names[i]);
        EXPECT_EQ(d[i].ShortName, ids[i]);
        // An index into the dictionary's own SearchOptionList, counted from 0, so here the "starts
        // with" condition is the default.
        EXPECT_EQ(d[i].DefSearchOptionIndex, 0);
        ASSERT_EQ(d[i].SearchOptionList.size(), 4u);
        for (size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(d[i].SearchOptionList[k].Name, kConditionNames[k]);
            EXPECT_EQ(d[i].SearchOptionList[k].ScopeOption, "HEADWORD");
            EXPECT_EQ(d[i].SearchOptionList[k].MatchOption, kMatchOptions[k]);
        }
    }
}

// One search and what it must find. condition indexes kMatchOptions; total is the service's full
// count, which can exceed the 20 items of one answer.
struct SearchCase {
    const char* name;
    const char* dic;
    int condition;
    const char* keyword;
    int total;
    std::vector<std::string> someTitles;  // all of them, when total <= 20
};

// gtest prints a case by its name, not by its bytes (padding included).
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

// Carries only the parameter. The instantiated cases run as the suite Fixture/SearchE2E, so the
// plain TEST(SearchE2E, ...) tests below form a suite of their own and need another filter.
class SearchE2E : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SearchE2E, EachConditionFindsWhatTheFixtureHolds) {
    const SearchCase& c = GetParam();
    SearchDicItem s;
    searchLikeTheWindow(s, c.dic, c.condition, c.keyword);
    ASSERT_FALSE(s.lastCallFaulted());
    EXPECT_EQ(s.response.ItemCountTotal, c.total);
    // The total counts all matches, the list stops at the 20 asked for: for "star" the total is 25
    // and listed is min(25, 20) = 20.
    const int listed = std::min(c.total, 20);
    EXPECT_EQ(s.response.ItemCountInList, listed);
    ASSERT_EQ(s.response.ItemList.size(), static_cast<size_t>(listed));
    std::vector<std::string> got = titles(s.response);
    // Up to 20 matches the answer holds all of them, so the two lists must be equal. Sorting both
    // keeps the order of the answer out of the comparison.
    if (c.total <= 20) {
        std::vector<std::string> want = c.someTitles;
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want);
    } else {
        // With more than 20 matches the answer is only a part, so just the sample titles are
        // looked for.
        for (const std::string& t : c.someTitles)
            EXPECT_NE(std::find(got.begin(), got.end(), t), got.end()) << t;
    }
    for (const DicItem& i : s.response.ItemList) {
        EXPECT_EQ(i.DicID, c.dic);
        EXPECT_EQ(i.ItemID, i.Title);
        EXPECT_TRUE(startsWithStartTag(i.Head, "Head")) << i.Head;
        EXPECT_TRUE(startsWithStartTag(i.Body, "Body")) << i.Body;
    }
}

// The last argument turns each case's name into the end of its test name, so names must be unique
// and hold only letters, digits and underscores. The backslashes in the zatsu keywords are C++
// escapes: "back\\slash" sends a single backslash.
INSTANTIATE_TEST_SUITE_P(
    Fixture, SearchE2E,
    ::testing::Values(
        SearchCase{"PrefixWithMoreThanTwenty", "eiwa", 0, "star", 25, {"star", "start", "starboard"}},
        SearchCase{"Suffix", "eiwa", 1, "light", 3, {"daylight", "moonlight", "starlight"}},
        SearchCase{"Exact", "eiwa", 2, "apple", 1, {"apple"}},
        SearchCase{"Substring", "eiwa", 3, "ppl", 3, {"apple", "apply", "pineapple"}},
        SearchCase{"JapanesePrefix", "waei", 0, "日本", 3, {"日本", "日本語", "日本人"}},
        SearchCase{"JapaneseSuffix", "waei", 1, "語", 3, {"日本語", "英語", "単語"}},
        SearchCase{"JapaneseExact", "waei", 2, "犬", 1, {"犬"}},
        SearchCase{"JapaneseSubstring", "waei", 3, "本", 5, {"日本", "日本語", "日本人", "本", "絵本"}},
        SearchCase{"KeywordWithQuotes", "zatsu", 2, "say \"cheese\"", 1, {"say \"cheese\""}},
        SearchCase{"KeywordWithBackslash", "zatsu", 2, "back\\slash", 1, {"back\\slash"}},
        SearchCase{"KeywordWithApostrophe", "zatsu", 0, "it's", 1, {"it's"}},
        SearchCase{"NoMatch", "eiwa", 2, "zzz", 0, {}}),
    [](const ::testing::TestParamInfo<SearchCase>& i) { return std::string(i.param.name); });

TEST(SearchE2E, HeadAndBodyAreEucJpMarkupThatReadsBackToTheEntry) {
    SearchDicItem s;
    searchLikeTheWindow(s, "waei", 2, "犬");
    ASSERT_EQ(s.response.ItemList.size(), 1u);
    const DicItem& item = s.response.ItemList[0];
    // EUC-JP bytes of 犬 (0xB8 0xA4), not UTF-8.
    EXPECT_NE(item.Head.find("\xB8\xA4"), std::string::npos);
    // The raw bytes were checked first because this conversion would hide them; from here on the
    // comparisons can use the UTF-8 literals of this source.
    const std::string head = eucJpToUtf8(item.Head);
    const std::string body = eucJpToUtf8(item.Body);
    EXPECT_TRUE(startsWithStartTag(head, "Head")) << head;
    EXPECT_EQ(content(head, "title"), "犬");
    EXPECT_NE(head.find("charset=EUC-JP"), std::string::npos);
    EXPECT_TRUE(startsWithStartTag(body, "Body")) << body;
    // 7 is the length of "</Body>", so nothing may follow the end tag.
    EXPECT_EQ(body.substr(body.size() - 7), "</Body>");
    // The entry formatted: its headword, then its lines.
    for (const char* part : {"class=\"headword\">犬</span>", "class=\"main\">いぬ</div>",
                             "class=\"sub\">dog</div>", "class=\"sub\">忠実な動物として知られる。</div>"})
        EXPECT_NE(body.find(part), std::string::npos) << part << "\n" << body;
}

// The title arrives as plain characters, while the same text inside Body must be escaped, or
// "<tag>" would read as an element.
TEST(SearchE2E, MarkupCharactersInAnEntryAreEscapedText) {
    SearchDicItem s;
    searchLikeTheWindow(s, "zatsu", 2, "<tag>");
    ASSERT_EQ(s.response.ItemList.size(), 1u);
    EXPECT_EQ(s.response.ItemList[0].Title, "<tag>");
    const std::string body = eucJpToUtf8(s.response.ItemList[0].Body);
    EXPECT_NE(body.find(">&lt;tag&gt;</span>"), std::string::npos) << body;
    // The quotes stay as they are, since they need no escape in element text. The needle runs from
    // the ">" of the start tag to the end tag and so covers the whole line.
    EXPECT_NE(body.find(">山括弧 &lt;b&gt; &amp; \"引用\" を含む定義</div>"), std::string::npos) << body;
}

// In the DICT protocol a lone period ends a text, and a line that starts with a period travels
// with a second one in front. ".dot line" is therefore sent as "..dot line" and must come back
// with one period, and the "." line must not cut the definition short.
TEST(SearchE2E, ALineHoldingOnlyAPeriodSurvivesTheDictProtocol) {
    SearchDicItem s;
    searchLikeTheWindow(s, "zatsu", 2, "dotty");
    ASSERT_EQ(s.response.ItemList.size(), 1u);
    const std::string body = eucJpToUtf8(s.response.ItemList[0].Body);
    for (const char* line : {">点を含む定義</div>", ">.</div>", ">.dot line</div>"})
        EXPECT_NE(body.find(line), std::string::npos) << line << "\n" << body;
}

TEST(SearchE2E, AFaultLeavesThePreviousResponseAsItWas) {
    SearchDicItem s;
    searchLikeTheWindow(s, "eiwa", 0, "star");
    ASSERT_EQ(s.response.ItemCountTotal, 25);
    // Both values are copies, taken before the object is used again, so they can be compared with
    // what the response holds after the fault.
    const std::vector<std::string> before = titles(s.response);
    const std::string firstBody = s.response.ItemList[0].Body;

    searchLikeTheWindow(s, "no-such-dictionary", 0, "star");
    EXPECT_TRUE(s.lastCallFaulted());
    EXPECT_EQ(s.response.ItemCountTotal, 25);
    EXPECT_EQ(s.response.ItemCountInList, 20);
    EXPECT_EQ(titles(s.response), before);
    EXPECT_EQ(s.response.ItemList[0].Body, firstBody);

    searchLikeTheWindow(s, "eiwa", 2, "apple");  // the next call reads again
    EXPECT_FALSE(s.lastCallFaulted());
    EXPECT_EQ(titles(s.response), std::vector<std::string>{"apple"});
}

// Run under valgrind as well: a successful call, a fault and a failed
// exchange leave no envelope, transport or string behind.
TEST(MemcheckE2E, CallsThatSucceedFaultOrFailReleaseEverything) {
    GetDicList list;
    list.endpointURL = kalvor_test::dictionary_url();
    list.invoke();
    EXPECT_EQ(list.response.DicInfoList.size(), 3u);
    SearchDicItem s;
    searchLikeTheWindow(s, "waei", 3, "本");
    EXPECT_EQ(s.response.ItemCountTotal, 5);
    searchLikeTheWindow(s, "nowhere", 3, "本");
    EXPECT_TRUE(s.lastCallFaulted());
    // The third outcome, after a success and a fault. invoke() is called directly because
    // searchLikeTheWindow would put the dictionary's URL back.
    s.endpointURL = kalvor_test::stack_url() + "/no-such-path";
    EXPECT_THROW(s.invoke(), kalvor_failed);
}

// ---- VocabrixLookup -----------------------------------------------------------

// VocabrixLookup with ARGS, against the stack unless ARGS name an endpoint.
kalvor_test::ProcessResult lookup(std::vector<std::string> args) {
    // Only the first argument is looked at, so a case with its own endpoint must name it there.
    if (args.empty() || args[0] != "--endpoint")
        args.insert(args.begin(), {"--endpoint", kalvor_test::dictionary_url()});
    // Inserted last so that it ends up in front: {"list"} becomes {"--endpoint", URL, "list"} and
    // then {program, "--endpoint", URL, "list"}.
    args.insert(args.begin(), kalvor_test::bin("VocabrixLookup"));
    return kalvor_test::run(args);
}

TEST(LookupE2E, ListPrintsEachDictionaryWithItsConditions) {
    auto r = lookup({"list"});
    EXPECT_EQ(r.status, 0) << r.err;
    // rfind with position 0 can match only at the very start, so this checks that the output
    // begins with this text.
    EXPECT_EQ(
        r.out.rfind("eiwa\tBasic English-Japanese words\n\t0\t見出し語が次で始まる\tHEADWORD/STARTWITH\n", 0),
        0u)
        << r.out;
    EXPECT_NE(r.out.find("\nwaei\ta small Japanese-English glossary\n"), std::string::npos);
    EXPECT_NE(r.out.find("\t3\t見出し語が次を含む\tHEADWORD/CONTAIN\n"), std::string::npos);
}

TEST(LookupE2E, SearchPrintsTheTitlesAndTheCountLine) {
    auto r = lookup({"search", "eiwa", "0", "star"});
    EXPECT_EQ(r.status, 0) << r.err;
    // 20 titles and the count line make 21 line ends, although 25 items match.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 21);
    EXPECT_EQ(r.out.rfind("star\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\n25 item(s) match(es).\n"), std::string::npos) << r.out;

    auto none = lookup({"search", "eiwa", "2", "zzz"});
    // Finding nothing is a success, so the status stays 0 and the count line is the whole output.
    // The three bytes are the full-width full stop of matchCountText in UTF-8.
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "No item matches\xEF\xBC\x8E\n");
}

TEST(LookupE2E, ShowPrintsTheEntryPageInTheTerminalsEncoding) {
    // The line has 13 characters of two EUC-JP bytes each. The "C" case therefore also shows that
    // a character is replaced as a whole: a "?" for each byte would give 26.
    struct Case {
        const char* locale;
        std::string line;  // a line of the entry as the terminal gets it
    };
    // ASCII has no Japanese: each character is a "?".
    for (const Case& c : {Case{"C.UTF-8", "忠実な動物として知られる。"}, Case{"C", std::string(13, '?')}}) {
        // VocabrixLookup takes its codeset from the environment, where LC_ALL outranks LC_CTYPE
        // and LANG, so the result does not depend on the tester's own locale. lookup() passes no
        // environment, hence the direct run.
        kalvor_test::ProcessOptions o;
        o.env = {{"LC_ALL", c.locale}};
        auto r = kalvor_test::run({kalvor_test::bin("VocabrixLookup"), "--endpoint",
                                   kalvor_test::dictionary_url(), "search", "waei", "2", "犬", "--show", "1"},
                                  o);
        EXPECT_EQ(r.status, 0) << r.err;
        // 6 is the length of "<html>", and 14 below that of "</Body></html>". With --show the
        // count line goes to standard error, so the page is all of standard output.
        EXPECT_TRUE(r.out.rfind("<html>", 0) == 0 && startsWithStartTag(r.out.substr(6), "Head")) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - 14), "</Body></html>");
        EXPECT_NE(r.out.find(">" + c.line + "</div>"), std::string::npos) << c.locale << "\n" << r.out;
    }
}

// One command line that must fail. args is what lookup() takes, without the program; errorText
// need only be a part of standard error.
struct LookupFailure {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* errorText;
};

void PrintTo(const LookupFailure& c, std::ostream* os) { *os << c.name; }

class LookupFailures : public ::testing::TestWithParam<LookupFailure> {};

TEST_P(LookupFailures, ExitWithTheirStatusAndSayWhy) {
    const LookupFailure& c = GetParam();
    auto r = lookup(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.errorText), std::string::npos) << r.err;
}

// "Usage" stops before the toolkit starts. The unknown dictionary and condition are found after
// GetDicList, before any search; the fixture's conditions are 0 to 3, so 7 is out of range. The
// line break is passed on and the service answers it with a fault. "apple" matches one title, so
// title 2 is missing only once the search is done.
INSTANTIATE_TEST_SUITE_P(
    Cases, LookupFailures,
    ::testing::Values(
        LookupFailure{"Usage", {"search", "eiwa"}, 1, "usage:"},
        LookupFailure{"Unreachable", {"--endpoint", "http://127.0.0.1:9/x", "list"}, 2, "Transport failed"},
        LookupFailure{"UnknownDictionary", {"search", "nosuch", "0", "a"}, 4, "no dictionary \"nosuch\""},
        LookupFailure{"UnknownCondition", {"search", "eiwa", "7", "a"}, 4, "7 is not one of them"},
        LookupFailure{"LineBreakInKeyword", {"search", "eiwa", "0", "a\nb"}, 3, "SOAP fault"},
        LookupFailure{"NoSuchTitle", {"search", "eiwa", "2", "apple", "--show", "2"}, 4, "no title 2"}),
    [](const ::testing::TestParamInfo<LookupFailure>& i) { return std::string(i.param.name); });

}  // namespace
