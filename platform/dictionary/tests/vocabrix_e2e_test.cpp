// The dictionary service on the local stack (lighttpd, Vocabrixv06.cgi,
// dictd with the test dictionaries), spoken to over HTTP with the wrappers.
#include "CKalvor.h"
#include "DictionaryNames.h"
#include "process.h"
#include "stack_env.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace CKalvor;

namespace {

struct Toolkit : ::testing::Environment {
    void SetUp() override { KalvorInitialize(nullptr); }
    void TearDown() override { KalvorUltimate(); }
};
::testing::Environment* const toolkit = ::testing::AddGlobalTestEnvironment(new Toolkit);

struct Answer {
    std::string faultcode;  // "" for an answer that is no fault
    std::string faultstring;
    int32_t total = -1;
    int32_t inList = -1;
    int items = 0;
    int withBody = 0;
};

struct Search {
    std::string dic = "eiwa";
    std::string keyword = "star";
    std::string match = "STARTWITH";
    int32_t index = 0;
    int32_t titles = 20;
    int32_t contents = 20;
};

Answer post(const Search& s) {
    Envelope request("1.1", "SOAP-ENV");
    Block block = request.addBodyBlock("SearchDicItem");
    block.setNamespace(VOCABRIX_NAMESPACE, "");
    block.addChild("DicID", String(s.dic));
    block.addChild("QueryString", String(s.keyword));
    block.addChild("ScopeOption", String("HEADWORD"));
    block.addChild("MatchOption", String(s.match));
    block.addChild("ReqItemIndex", s.index);
    block.addChild("ReqItemTitleCount", s.titles);
    block.addChild("ReqItemContentCount", s.contents);
    Transport t;
    t.setSOAPAction(VOCABRIX_ACTION_SEARCH_DIC_ITEM);
    t.setURL(kalvor_test::stack_url() + "/Vocabrix/Vocabrixv06.asmx");
    std::unique_ptr<Envelope> reply(t.invoke(request));

    Answer a;
    Block fault = reply->getBodyBlock("Fault");
    if (fault.handle()) {
        fault.getChild("faultcode").getValue(a.faultcode);
        fault.getChild("faultstring").getValue(a.faultstring);
        return a;
    }
    Block r = reply->getBodyBlock("SearchDicItemResponse");
    r.getChildValue("ItemCountTotal", a.total);
    r.getChildValue("ItemCountInList", a.inList);
    XMLElm list = r.getChild("ItemList");
    for (XMLElm i = list.getFirstChild(); i.handle(); i = list.getNextChild(i)) {
        ++a.items;
        if (i.getChild("Body").handle()) ++a.withBody;
    }
    return a;
}

struct BadCase {
    const char* name;
    std::function<void(Search&)> change;
    const char* faultcode;  // "" = an answer, with the counts below
    const char* text;
    int32_t total, inList, withBody;
};

// gtest prints a case by its name, not by its bytes (padding included).
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class VocabrixE2E : public ::testing::TestWithParam<BadCase> {};

TEST_P(VocabrixE2E, OddRequestsGetAFaultOrACappedAnswerAndTheServiceGoesOn) {
    const BadCase& c = GetParam();
    Search s;
    c.change(s);
    Answer a = post(s);
    EXPECT_EQ(a.faultcode, c.faultcode);
    if (*c.faultcode) {
        EXPECT_NE(a.faultstring.find(c.text), std::string::npos) << a.faultstring;
    } else {
        EXPECT_EQ(a.total, c.total);
        EXPECT_EQ(a.inList, c.inList);
        EXPECT_EQ(a.items, c.inList);
        EXPECT_EQ(a.withBody, c.withBody);
    }
    // The dictionary server still answers a plain search right after.
    Answer next = post(Search());
    EXPECT_EQ(next.faultcode, "");
    EXPECT_EQ(next.total, 25);
    EXPECT_EQ(next.inList, 20);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, VocabrixE2E,
    ::testing::Values(
        BadCase{"UnknownDicID", [](Search& s) { s.dic = "nosuch"; }, "SOAP-ENV:Client", "Unknown DicID: \"nosuch\"",
                0, 0, 0},
        BadCase{"AllDatabasesIsNoDicID", [](Search& s) { s.dic = "*"; }, "SOAP-ENV:Client", "Unknown DicID: \"*\"",
                0, 0, 0},
        BadCase{"QuoteAndLineBreak", [](Search& s) { s.keyword = "star\"\r\nSHOW DB"; }, "SOAP-ENV:Client",
                "cannot hold control characters such as CR or LF", 0, 0, 0},
        BadCase{"NegativeIndex", [](Search& s) { s.index = -5; }, "SOAP-ENV:Client",
                "ReqItemIndex must not be negative", 0, 0, 0},
        BadCase{"HugeCountsAreCapped",
                [](Search& s) {
                    s.dic = "zatsu";
                    s.keyword = "item-";
                    s.titles = 2147483647;
                    s.contents = 2147483647;
                },
                "", "", 120, 100, 50},
        BadCase{"FewerContentsThanTitles", [](Search& s) { s.contents = 3; }, "", "", 25, 20, 3},
        BadCase{"SecondPage", [](Search& s) { s.index = 20; }, "", "", 25, 5, 5},
        BadCase{"IndexPastTheEnd", [](Search& s) { s.index = 1000; }, "", "", 25, 0, 0},
        BadCase{"EmptyKeywordListsTheWholeDictionary",
                [](Search& s) {
                    s.dic = "waei";
                    s.keyword = "";
                },
                "", "", 9, 9, 9}),
    [](const ::testing::TestParamInfo<BadCase>& i) { return std::string(i.param.name); });

TEST(VocabrixInfoE2E, TheStackServesTheInformationPage) {
    auto r = kalvor_test::run({"curl", "-s", "-i", kalvor_test::stack_url() + "/Vocabrix/"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Content-Type: text/html; charset=UTF-8\r\n"), std::string::npos);
    EXPECT_NE(r.out.find("<meta charset=\"UTF-8\">"), std::string::npos);
    for (const char* dic : {"<code>eiwa</code></td><td>Basic English-Japanese words</td>",
                            "<code>waei</code></td><td>a small Japanese-English glossary</td>",
                            "<code>zatsu</code></td><td>Curious headwords and numbered items</td>"})
        EXPECT_NE(r.out.find(dic), std::string::npos) << dic;
}

}  // namespace
