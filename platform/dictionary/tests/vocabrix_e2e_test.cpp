// The dictionary service on the local stack (lighttpd, Vocabrixv06.cgi,
// dictd with the test dictionaries), spoken to over HTTP with the toolkit.
#include "process.h"
#include "stack_env.h"

#include <gtest/gtest.h>
#include <kalvor/Kalvor.hpp>
#include <kalvor_build_settings.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// Sends SearchDicItem requests over HTTP to the running dictionary service and counts what comes
// back, then fetches the information page with curl. Each row of the table edits a default Search;
// post() makes a SOAP envelope of it and an Answer of the reply, and the test compares either the
// fault or the counts. A fault from the service is a normal Answer, while a failed toolkit call
// throws through must() and ends the test. The environment below starts the toolkit before the
// first test and shuts it down after the last.
struct Toolkit : ::testing::Environment {
    void SetUp() override { KalvorInitialize(nullptr); }
    void TearDown() override { KalvorUltimate(); }
};
::testing::Environment* const toolkit = ::testing::AddGlobalTestEnvironment(new Toolkit);

// A toolkit call the test cannot go on without.
void must(int rc) {
    if (rc != KALVOR_OK) throw std::runtime_error(KalvorGetErrorString(rc));
}

struct Answer {
    std::string faultcode;  // "" for an answer that is no fault
    std::string faultstring;
    // -1 marks a count that was never read, as with a fault, so it cannot pass for a real 0.
    int32_t total = -1;
    int32_t in_list = -1;
    int items = 0;
    int with_body = 0;
};

// The defaults find 25 headwords and list 20 of them, the answer the test asks for again after
// each case; changing them means changing those numbers and several rows of the table.
struct Search {
    std::string dic = "eiwa";
    std::string keyword = "star";
    std::string match = "STARTWITH";
    int32_t index = 0;
    int32_t titles = 20;
    int32_t contents = 20;
};

Answer post(const Search& s) {
    kalvor::Envelope request;
    KalvorBlock* block = nullptr;
    must(KalvorEnvelopeCreateMB("1.1", "SOAP-ENV", kalvor::out_ptr(request)));
    must(KalvorEnvelopeAddBodyBlockMB(request.get(), "SearchDicItem", &block));
    must(KalvorBlockSetNamespaceMB(block, VOCABRIX_NAMESPACE, nullptr));
    // The first element names its type because the loop takes the list's element type from it; the
    // bare braces after it are converted to that pair.
    for (const auto& [name, text] : {std::pair<const char*, std::string>{"DicID", s.dic},
                                     {"QueryString", s.keyword},
                                     {"ScopeOption", "HEADWORD"},
                                     {"MatchOption", s.match}})
        must(kalvor::set_child_text(block, name, text));
    for (const auto& [name, value] : {std::pair<const char*, int32_t>{"ReqItemIndex", s.index},
                                      {"ReqItemTitleCount", s.titles},
                                      {"ReqItemContentCount", s.contents}})
        must(KalvorXMLElmSetChildValueMB(block, name, "int", &value));
    kalvor::Transport t;
    must(KalvorTransportCreate(kalvor::out_ptr(t)));
    must(KalvorTransportSetSOAPAction(t.get(), VOCABRIX_ACTION_SEARCH_DIC_ITEM));
    must(KalvorTransportSetURL(t.get(), kalvor_test::dictionary_url().c_str()));
    kalvor::Envelope reply;
    // A fault has to arrive as an ordinary reply: a return code other than KALVOR_OK throws here,
    // before the body is looked at.
    must(KalvorTransportInvoke(t.get(), request.get(), kalvor::out_ptr(reply)));

    Answer a;
    KalvorBlock* fault = nullptr;
    must(KalvorEnvelopeGetBodyBlockMB(reply.get(), "Fault", &fault));
    if (fault) {
        a.faultcode = kalvor::child_text(fault, "faultcode").value_or("");
        a.faultstring = kalvor::child_text(fault, "faultstring").value_or("");
        return a;
    }
    KalvorBlock* r = nullptr;
    KalvorXMLElm* list = nullptr;
    must(KalvorEnvelopeGetBodyBlockMB(reply.get(), "SearchDicItemResponse", &r));
    must(KalvorXMLElmGetChildValueMB(r, "ItemCountTotal", "int", &a.total));
    must(KalvorXMLElmGetChildValueMB(r, "ItemCountInList", "int", &a.in_list));
    must(KalvorXMLElmGetChildMB(r, "ItemList", &list));
    // The search starts from a null item, and each call moves on from the one before; the loop
    // ends on an error code as well as on a null item.
    for (KalvorXMLElm* item = nullptr; KalvorXMLElmGetNextChild(list, &item) == KALVOR_OK && item;) {
        ++a.items;
        KalvorXMLElm* body = nullptr;
        must(KalvorXMLElmGetChildMB(item, "Body", &body));
        // Items beyond the requested content count come without a Body, so this stays null for
        // them: with contents at 3 the 20 listed items give 3 bodies.
        if (body) ++a.with_body;
    }
    return a;
}

struct BadCase {
    const char* name;
    std::function<void(Search&)> change;
    const char* faultcode;  // "" = an answer, with the counts below
    const char* text;
    int32_t total, in_list, with_body;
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
        EXPECT_EQ(a.in_list, c.in_list);
        EXPECT_EQ(a.items, c.in_list);
        EXPECT_EQ(a.with_body, c.with_body);
    }
    // The dictionary server still answers a plain search right after.
    Answer next = post(Search());
    // A case that stopped the dictionary server would show here, even if its own answer was right.
    EXPECT_EQ(next.faultcode, "");
    EXPECT_EQ(next.total, 25);
    EXPECT_EQ(next.in_list, 20);
}

// The index counts from 0: with 25 hits and up to 20 titles a page, index 20 leaves 5, and index
// 1000 gives an empty list with the total still at 25 and no fault. A negative index is a fault.
INSTANTIATE_TEST_SUITE_P(
    Requests, VocabrixE2E,
    ::testing::Values(BadCase{"UnknownDicID", [](Search& s) { s.dic = "nosuch"; }, "SOAP-ENV:Client",
                              "Unknown DicID: \"nosuch\"", 0, 0, 0},
                      BadCase{"AllDatabasesIsNoDicID", [](Search& s) { s.dic = "*"; }, "SOAP-ENV:Client",
                              "Unknown DicID: \"*\"", 0, 0, 0},
                      BadCase{"QuoteAndLineBreak", [](Search& s) { s.keyword = "star\"\r\nSHOW DB"; },
                              "SOAP-ENV:Client", "cannot hold control characters such as CR or LF", 0, 0, 0},
                      BadCase{"NegativeIndex", [](Search& s) { s.index = -5; }, "SOAP-ENV:Client",
                              "ReqItemIndex must not be negative", 0, 0, 0},
                      BadCase{"HugeCountsAreCapped",
                              [](Search& s) {
                                  s.dic = "zatsu";
                                  s.keyword = "item-";
                                  // The largest int32_t, for titles and contents both. Of the 120
                                  // hits the service lists 100 and gives bodies for 50, its own
                                  // caps, and answers without a fault.
                                  s.titles = 2147483647;
                                  s.contents = 2147483647;
                              },
                              "", "", 120, 100, 50},
                      BadCase{"FewerContentsThanTitles", [](Search& s) { s.contents = 3; }, "", "", 25, 20,
                              3},
                      BadCase{"SecondPage", [](Search& s) { s.index = 20; }, "", "", 25, 5, 5},
                      // The unlisted condition: "stat" is one letter from "star" and "start".
                      BadCase{"NearestHeadwords",
                              [](Search& s) {
                                  s.keyword = "stat";
                                  s.match = "NEAR";
                                  s.contents = 0;
                              },
                              "", "", 2, 2, 0},
                      BadCase{"IndexPastTheEnd", [](Search& s) { s.index = 1000; }, "", "", 25, 0, 0},
                      // dictd's child dies on an empty substring search.
                      BadCase{"EmptyKeyword",
                              [](Search& s) {
                                  s.keyword = "";
                                  s.match = "CONTAIN";
                              },
                              "SOAP-ENV:Client", "QueryString is missing or empty", 0, 0, 0}),
    [](const ::testing::TestParamInfo<BadCase>& i) { return std::string(i.param.name); });

TEST(VocabrixInfoE2E, TheStackServesTheInformationPage) {
    auto r = kalvor_test::run({"curl", "-s", "-i", kalvor_test::stack_url() + "/Vocabrix/"});
    ASSERT_EQ(r.status, 0) << r.err;
    // curl exits with 0 on an HTTP error too, so the status is checked here; rfind with position 0
    // matches only at the very start, where -i puts the status line.
    EXPECT_EQ(r.out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Content-Type: text/html; charset=UTF-8\r\n"), std::string::npos);
    EXPECT_NE(r.out.find("<meta charset=\"UTF-8\">"), std::string::npos);
    // Each piece spans two table cells, so the check ties a database name to its own description.
    for (const char* dic : {"<code>eiwa</code></td><td>Basic English-Japanese words</td>",
                            "<code>waei</code></td><td>a small Japanese-English glossary</td>",
                            "<code>zatsu</code></td><td>Curious headwords and numbered items</td>"})
        EXPECT_NE(r.out.find(dic), std::string::npos) << dic;
}

}  // namespace
