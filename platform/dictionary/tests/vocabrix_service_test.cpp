// The service programs run by themselves: the stdio build of Vocabrixv06
// and VocabrixInfo.cgi, against a scripted DICT server or none at all.
#include "envelope_text.h"
#include "fake_dict_server.h"
#include "process.h"

#include <gtest/gtest.h>
#include <kalvor/Kalvor.hpp>
#include <kalvor_build_settings.h>

#include <string>
#include <vector>

using kalvor_test::soap_envelope;
using vocabrix_test::FakeDictServer;

namespace {

// The arguments are pasted into the XML as they are, so a caller must escape them itself: a quote
// mark goes in as &quot;. ReqItemIndex is 0 and the content count 20, so with the default titles
// each item listed also asks for its content.
std::string search(const std::string& dic, const std::string& keyword, const std::string& match = "EXACT",
                   const std::string& titles = "20") {
    return soap_envelope(
        "<m:SearchDicItem xmlns:m=\"" VOCABRIX_NAMESPACE "\"><DicID>" + dic + "</DicID><QueryString>" +
        keyword +
        "</QueryString><ScopeOption>HEADWORD</ScopeOption>"
        "<MatchOption>" +
        match + "</MatchOption><ReqItemIndex>0</ReqItemIndex><ReqItemTitleCount>" + titles +
        "</ReqItemTitleCount><ReqItemContentCount>20</ReqItemContentCount></m:SearchDicItem>");
}

// Each call starts a new process that reads the envelope from its input and finds its DICT server
// through the environment, so no state passes from one request to the next.
kalvor_test::ProcessResult run_service(const std::string& request, const std::string& server) {
    kalvor_test::ProcessOptions o;
    o.input = request;
    o.env["KALVOR_DICT_SERVER"] = server;
    return kalvor_test::run({kalvor_test::bin("Vocabrixv06")}, o);
}

// The faultcode of an answer; "" for one that is no fault.
std::string faultcode_of(const std::string& answer) {
    // An answer that does not parse gives "(no envelope)" and not "", so a check for no fault also
    // fails on output that is no SOAP at all.
    kalvor::Envelope env;
    if (kalvor::parse(answer, env) != KALVOR_OK) return "(no envelope)";
    KalvorBlock* fault = nullptr;
    if (KalvorEnvelopeGetBodyBlockMB(env.get(), "Fault", &fault) != KALVOR_OK || !fault) return "";
    return kalvor::child_text(fault, "faultcode").value_or("");
}

// A search asks for the databases before its MATCH and refuses a DicID that is not among them, so
// the scripts below need this reply and their searches must name zatsu.
const std::string kShowDb = "110 1 databases present\r\nzatsu \"Curious\"\r\n.\r\n250 ok\r\n";

// The keyword holds double quotes, so it must travel in single ones; split at the space, it would
// reach the server as two parameters. The server's replies use the other form, double quotes with
// backslashes, which the client has to undo before it sends the word back in DEFINE.
TEST(VocabrixService, SendsAKeywordWithQuotesAsOneParameterAndQuits) {
    FakeDictServer dictd({
        {"SHOW DB", kShowDb},
        {"MATCH \"zatsu\" \"exact\" 'say \"cheese\"'",
         "152 1 matches found\r\nzatsu \"say \\\"cheese\\\"\"\r\n.\r\n250 ok\r\n"},
        {"DEFINE \"zatsu\" 'say \"cheese\"'",
         "150 1 definitions retrieved\r\n151 \"say \\\"cheese\\\"\" zatsu \"Curious\"\r\nsay "
         "\"cheese\"\r\n.\r\n250 ok\r\n"},
    });
    auto r = run_service(search("zatsu", "say &quot;cheese&quot;"), dictd.address());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("<ItemCountTotal xsi:type=\"xsd:int\">1</ItemCountTotal>"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("<Title xsi:type=\"xsd:string\">say \"cheese\"</Title>"), std::string::npos)
        << r.out;
    // Compares the whole conversation, order included: an extra command, a second DEFINE or a
    // session left without QUIT fails here.
    EXPECT_EQ(dictd.received(),
              (std::vector<std::string>{"SHOW DB", "MATCH \"zatsu\" \"exact\" 'say \"cheese\"'",
                                        "DEFINE \"zatsu\" 'say \"cheese\"'", "QUIT"}));
}

// An entry as the English-Japanese dictionary writes it: its headword is
// the title (not dictd's folded key), its parts are marked up, and the page
// names a font first, so that WebKit draws its backslash as one and not as
// a yen sign in the EUC-JP page.
TEST(VocabrixService, AnEntryIsTitledByItsHeadwordAndFormatted) {
    // The key differs from the QueryString on purpose: MATCH must carry the words as typed, DEFINE
    // the key that MATCH returned.
    const std::string key = "rock n rollbackslash";
    FakeDictServer dictd({
        {"SHOW DB", kShowDb},
        {"MATCH \"zatsu\" \"exact\" \"Rock 'n' Roll-back\\slash\"",
         "152 1 matches found\r\nzatsu \"" + key + "\"\r\n.\r\n250 ok\r\n"},
        {"DEFINE \"zatsu\" \"" + key + "\"", "150 1 definitions retrieved\r\n151 \"" + key +
                                                 "\" zatsu \"Curious\"\r\nRock 'n' Roll-back\\slash //ˌɹɒk "
                                                 "ən ˈɹəʊl// <n>\r\n1. ロックンロール\r\n"
                                                 "music <genre> & a back\\slash\r\n.\r\n250 ok\r\n"},
    });
    auto r = run_service(search("zatsu", "Rock 'n' Roll-back\\slash"), dictd.address());
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(faultcode_of(r.out), "") << r.out;
    // ItemID keeps the key while Title has the spelling of the entry. The other pieces follow the
    // entry's marks: the doubled slashes come out single, <n> becomes noun, "1." becomes a list
    // item with value 1, and < and & in the text are escaped.
    for (const std::string& piece :
         {"<ItemID xsi:type=\"xsd:string\">" + key + "</ItemID>",
          std::string("<Title xsi:type=\"xsd:string\">Rock 'n' Roll-back\\slash</Title>"),
          std::string("<title>Rock 'n' Roll-back\\slash</title>"),
          std::string("body { font-family: \"Noto Sans CJK JP\""),
          std::string("class=\"headword\">Rock 'n' Roll-back\\slash</span>"),
          std::string("class=\"pron\">/ˌɹɒk ən ˈɹəʊl/</span>"), std::string("class=\"pos\">noun</span>"),
          std::string("<ol class=\"senses\"><li class=\"sense\" value=\"1\">"),
          std::string("class=\"main\">ロックンロール</div>"),
          std::string("class=\"sub\">music &lt;genre&gt; &amp; a back\\slash</div>")})
        EXPECT_NE(r.out.find(piece), std::string::npos) << piece << "\n" << r.out;
    // The page's markup is HTML, not typed values: no xsi:type reaches it.
    const size_t head = r.out.find("<Head>"), end = r.out.find("</Body>", head);
    // One check covers both tags: when <Head> is not found, the search for </Body> starts at npos
    // and fails as well, so substr below never gets a position past the end.
    ASSERT_NE(end, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(head, end - head).find("xsi:"), std::string::npos) << r.out;
}

// The markup reaches the page through the client's parse and its writing
// of Body again: no element of it is written empty (<li .../>), which an
// HTML parser would read as a start tag running on over what follows.
TEST(VocabrixService, NoElementOfAnEntryReachesThePageWrittenEmpty) {
    // Sense 1 has a number and no text, which makes its list item the element most likely to be
    // written empty.
    FakeDictServer dictd({
        {"SHOW DB", kShowDb},
        {"MATCH \"zatsu\" \"exact\" \"neko\"", "152 1 matches found\r\nzatsu \"neko\"\r\n.\r\n250 ok\r\n"},
        {"DEFINE \"zatsu\" \"neko\"",
         "150 1 definitions retrieved\r\n151 \"neko\" zatsu \"Curious\"\r\n[news1] (ateji), 猫 "
         "/neko/\r\n1.\r\n"
         "2. cat\r\n.\r\n250 ok\r\n"},
    });
    auto r = run_service(search("zatsu", "neko"), dictd.address());
    ASSERT_EQ(faultcode_of(r.out), "") << r.out;
    kalvor::Envelope env;
    ASSERT_EQ(kalvor::parse(r.out, env), KALVOR_OK);
    KalvorXMLElm* element = kalvor::first_body_block(env.get());
    // element is both the parent searched and the place for the result, so each round goes one
    // level down: ItemList, DicItem, Body.
    for (const char* name : {"ItemList", "DicItem", "Body"})
        ASSERT_EQ(KalvorXMLElmGetChildMB(element, name, &element), KALVOR_OK) << name;
    std::string body;
    ASSERT_EQ(kalvor::serialize(element, body), KALVOR_OK);
    EXPECT_EQ(body.find("/>"), std::string::npos) << body;
    EXPECT_NE(body.find("(ateji)"), std::string::npos) << body;
    // Shows that the sense without text is still on the page; had it been dropped, the check for
    // "/>" would pass without proving anything.
    EXPECT_NE(body.find("value=\"1\""), std::string::npos) << body;
}

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
// The faultstring is a piece to look for and need not be the whole text.
struct RefusedCase {
    const char* name;
    std::string request;
    const char* faultstring;
};

// gtest prints a case by its name, not by its bytes (padding included).
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class VocabrixRefuses : public ::testing::TestWithParam<RefusedCase> {};

// Requests that are wrong in themselves are refused before any DICT command.
TEST_P(VocabrixRefuses, WithAClientFaultAndWithoutTouchingTheDictionaryServer) {
    // The script can answer SHOW DB, so a service that went on with a bad request would get its
    // reply and leave the command in received(), which the last check wants empty.
    FakeDictServer dictd({{"SHOW DB", kShowDb}});
    auto r = run_service(GetParam().request, dictd.address());
    EXPECT_EQ(faultcode_of(r.out), "SOAP-ENV:Client") << r.out;
    EXPECT_NE(r.out.find(GetParam().faultstring), std::string::npos) << r.out;
    EXPECT_TRUE(dictd.received().empty());
}

// Each request is wrong in one point, so that no earlier check answers for the one meant. The line
// break is written as &#13;&#10; because character references reach the service as real CR and LF,
// which in a DICT command would end the line and make SHOW DB a command of its own. "-1" reads as
// an integer and fails the range check, "twenty" fails the reading itself. NoKeyword leaves the
// element out and must get the same text as an empty one.
INSTANTIATE_TEST_SUITE_P(
    Requests, VocabrixRefuses,
    ::testing::Values(
        RefusedCase{"QuoteAndLineBreak", search("zatsu", "x&quot;&#13;&#10;SHOW DB"),
                    "QueryString cannot be searched: a DICT parameter cannot hold control characters such as "
                    "CR or LF"},
        RefusedCase{"BothQuoteMarks", search("zatsu", "it's &quot;x&quot;"), "cannot hold both ' and \""},
        RefusedCase{"UnknownCondition", search("zatsu", "x", "SOUNDSLIKE"),
                    "Unknown search condition: ScopeOption \"HEADWORD\" with MatchOption \"SOUNDSLIKE\""},
        RefusedCase{"NegativeCount", search("zatsu", "x", "EXACT", "-1"),
                    "ReqItemTitleCount must not be negative (got -1)"},
        RefusedCase{"CountNotANumber", search("zatsu", "x", "EXACT", "twenty"),
                    "ReqItemTitleCount is not a 32-bit integer"},
        RefusedCase{"NoDicID", search("", "x"), "DicID is missing"},
        RefusedCase{"EmptyKeyword", search("zatsu", ""), "QueryString is missing or empty"},
        RefusedCase{"NoKeyword",
                    soap_envelope("<m:SearchDicItem xmlns:m=\"" VOCABRIX_NAMESPACE
                                  "\"><DicID>zatsu</DicID><ScopeOption>HEADWORD</ScopeOption>"
                                  "<MatchOption>CONTAIN</MatchOption></m:SearchDicItem>"),
                    "QueryString is missing or empty"},
        RefusedCase{"ForeignNamespace", soap_envelope("<GetDicList xmlns=\"urn:other\"/>"),
                    "GetDicList must be in the namespace " VOCABRIX_NAMESPACE}),
    [](const ::testing::TestParamInfo<RefusedCase>& i) { return std::string(i.param.name); });

// U+FFFE and U+FFFF are well-formed UTF-8 from dictd but no XML characters:
// the answer must still be a document a parser reads.
TEST(VocabrixService, NonCharactersFromTheDictionaryServerAreReplacedSoTheAnswerParses) {
    // EF BF BE is U+FFFE and EF BF BF is U+FFFF. DEFINE must send the key back with its bytes
    // unchanged, or the server would not know it; the replacement belongs to the answer alone.
    FakeDictServer dictd({
        {"SHOW DB", kShowDb},
        {"MATCH \"zatsu\" \"exact\" \"x\"",
         "152 1 matches found\r\nzatsu \"x\xEF\xBF\xBE\"\r\n.\r\n250 ok\r\n"},
        {"DEFINE \"zatsu\" \"x\xEF\xBF\xBE\"",
         "150 1 definitions retrieved\r\n151 \"x\xEF\xBF\xBE\" zatsu "
         "\"Curious\"\r\nx\xEF\xBF\xBE\r\none\xEF\xBF\xBE"
         "two\xEF\xBF\xBFthree\r\n.\r\n250 ok\r\n"},
    });
    auto r = run_service(search("zatsu", "x"), dictd.address());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(faultcode_of(r.out), "") << r.out;
    kalvor::Envelope answer;
    ASSERT_EQ(kalvor::parse(r.out, answer), KALVOR_OK) << r.out;
    KalvorXMLElm* list = nullptr;
    ASSERT_EQ(KalvorXMLElmGetChildMB(kalvor::first_body_block(answer.get()), "ItemList", &list), KALVOR_OK);
    KalvorXMLElm* item = nullptr;
    ASSERT_EQ(KalvorXMLElmGetChildMB(list, "DicItem", &item), KALVOR_OK);
    // The title was x and U+FFFE; one U+FFFD stands for the whole three-byte character, not one
    // for each byte.
    EXPECT_EQ(kalvor::child_text(item, "Title"), "x\xEF\xBF\xBD");
    EXPECT_NE(r.out.find("one\xEF\xBF\xBDtwo\xEF\xBF\xBDthree"), std::string::npos) << r.out;
}

// Both methods open their session in the same way, so both must give the same fault. The search
// has to be valid in itself, as it would otherwise be refused with a Client fault before any
// connection is tried.
TEST(VocabrixService, AnUnreachableDictionaryServerIsAServerFault) {
    for (const std::string& request :
         {soap_envelope("<GetDicList xmlns=\"" VOCABRIX_NAMESPACE "\"/>"), search("eiwa", "star")}) {
        // Relies on nothing listening on port 9 of the local machine, so that the connection is
        // refused at once.
        auto r = run_service(request, "127.0.0.1:9");
        EXPECT_EQ(faultcode_of(r.out), "SOAP-ENV:Server") << r.out;
        EXPECT_NE(r.out.find("The dictionary server is unreachable: cannot connect to the dictionary server "
                             "127.0.0.1:9: Connection refused"),
                  std::string::npos)
            << r.out;
    }
}

// The server is reached and answers SHOW DB, then fails at MATCH. This takes the path of a session
// that breaks after connecting, whose text starts with "Dictionary server failure" and not with
// "unreachable".
TEST(VocabrixService, ADictionaryServerThatBreaksOffIsAServerFault) {
    FakeDictServer dictd({{"SHOW DB", kShowDb},
                          {"MATCH \"zatsu\" \"exact\" \"x\"", "420 server temporarily unavailable\r\n"}});
    auto r = run_service(search("zatsu", "x"), dictd.address());
    EXPECT_NE(r.out.find("SOAP-ENV:Server"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Dictionary server failure: MATCH zatsu exact: 420 server temporarily unavailable"),
              std::string::npos)
        << r.out;
}

// Runs the CGI program with an empty body; method is the HTTP request method it is told.
kalvor_test::ProcessResult run_info(const std::string& method, const std::string& server) {
    return kalvor_test::run_cgi(kalvor_test::cgi("VocabrixInfo.cgi"), "", {{"KALVOR_DICT_SERVER", server}},
                                method);
}

TEST(VocabrixInfo, ListsTheDictionariesInUtf8) {
    FakeDictServer dictd({
        {"SHOW STRAT", "111 1 strategies present\r\nprefix \"Match prefixes\"\r\n.\r\n250 ok\r\n"},
        {"SHOW DB", "110 1 databases present\r\nwaei \"和英 <glossary>\"\r\n.\r\n250 ok\r\n"},
        {"SHOW INFO \"waei\"", "112 information for waei\r\nA & B\r\n.\r\n250 ok\r\n"},
    });
    auto r = run_info("GET", dictd.address());
    // rfind with position 0 matches at the very start only, so the status line and the content
    // type must open the output in this order.
    EXPECT_EQ(r.out.rfind("Status: 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("<meta charset=\"UTF-8\">"), std::string::npos);
    EXPECT_NE(r.out.find("<td><code>waei</code></td><td>和英 &lt;glossary&gt;</td>"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("<pre>A &amp; B</pre>"), std::string::npos);
    // The script offers prefix alone, so the page may show the name that conditions() pairs with
    // prefix, and not the one it pairs with suffix.
    EXPECT_NE(r.out.find("見出し語が次で始まる"), std::string::npos);
    EXPECT_EQ(r.out.find("見出し語が次で終わる"), std::string::npos);  // no suffix strategy on this server
}

TEST(VocabrixInfo, SaysWhenTheDictionaryServerIsDownAndRefusesPosts) {
    auto down = run_info("GET", "127.0.0.1:9");
    EXPECT_EQ(down.out.rfind("Status: 503 Service Unavailable\r\n", 0), 0u) << down.out;
    EXPECT_NE(down.out.find("The dictionary server is unreachable"), std::string::npos);
    // The server is just as unreachable as for the GET above, so 405 in place of 503 shows that
    // the method decides first.
    auto post = run_info("POST", "127.0.0.1:9");
    EXPECT_EQ(post.out.rfind("Status: 405 Method Not Allowed\r\n", 0), 0u) << post.out;
}

}  // namespace
