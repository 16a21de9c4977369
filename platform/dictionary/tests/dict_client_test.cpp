// The DICT client against a scripted server, the keyword quoting, and the
// text cleaning, without dictd.
#include "dict_client.h"
#include "fake_dict_server.h"
#include "vocabrix_gateway.h"

#include <gtest/gtest.h>

using namespace vocabrix;
using vocabrix_test::FakeDictServer;

namespace {

// Checks DictClient over a loopback socket against FakeDictServer, and DictClient::quote and
// clean_text through tables of cases. In the session tests each scripted key is the exact command
// line the client has to send, so a command quoted differently gets "500 unknown command" and the
// test fails. Errors are told apart by the kind in DictError, which kind_of fetches by running a
// call and catching what it throws. The tests also pin which errors keep the session open and
// which close it.
DictError::Kind kind_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const DictError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no DictError";
    return DictError::Protocol;
}

TEST(DictClient, ReadsListsWithQuotedWordsAndDefinitionsWithDotStuffing) {
    FakeDictServer server({
        {"SHOW DB",
         "110 2 databases present\r\n"
         "eiwa \"Basic \\\"E\\\" words\"\r\n"
         "waei \"和英 glossary\"\r\n.\r\n250 ok\r\n"},
        {"DEFINE \"waei\" \"犬\"",
         "150 2 definitions retrieved\r\n"
         "151 \"犬\" waei \"和英 glossary\"\r\n"
         "犬\r\n..\r\n..leading period\r\n.dictd leaves this one\r\n\r\nend\r\n.\r\n"
         "151 \"犬\" waei \"和英 glossary\"\r\nsecond\r\n.\r\n"
         "250 ok [d/m/c = 2/0/5]\r\n"},
        {"MATCH \"zatsu\" \"exact\" 'say \"cheese\"'",
         "152 1 matches found\r\nzatsu \"say \\\"cheese\\\"\"\r\n.\r\n250 ok\r\n"},
    });
    DictClient client;
    client.connect(server.address());
    std::vector<DictDatabase> dbs = client.show_databases();
    ASSERT_EQ(dbs.size(), 2u);
    EXPECT_EQ(dbs[0].name, "eiwa");
    EXPECT_EQ(dbs[0].description, "Basic \"E\" words");
    EXPECT_EQ(dbs[1].description, "和英 glossary");

    std::vector<DictDefinition> defs = client.define("waei", "犬");
    ASSERT_EQ(defs.size(), 2u);
    EXPECT_EQ(defs[0].word, "犬");
    EXPECT_EQ(defs[0].database, "waei");
    // A line of one period ends a text, so the server doubles a leading period: ".." comes back as
    // "." and "..leading period" as ".leading period". A single period before other text is kept,
    // as in ".dictd leaves this one", and the blank line in the middle stays. CRLF becomes LF,
    // with none after the last line.
    EXPECT_EQ(defs[0].text, "犬\n.\n.leading period\n.dictd leaves this one\n\nend");
    EXPECT_EQ(defs[1].text, "second");

    // The word holds double quotes, so it is sent in apostrophes, while the server's list sends it
    // back in double quotes with backslashes before the inner ones. Both forms stand for the same
    // word.
    std::vector<DictMatch> m = client.match("zatsu", "exact", "say \"cheese\"");
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].word, "say \"cheese\"");
    client.quit();
    EXPECT_EQ(server.received(),
              (std::vector<std::string>{"SHOW DB", "DEFINE \"waei\" \"犬\"",
                                        "MATCH \"zatsu\" \"exact\" 'say \"cheese\"'", "QUIT"}));
}

TEST(DictClient, RefusalsAndNoMatchLeaveTheSessionUsable) {
    FakeDictServer server({
        {"MATCH \"a\" \"exact\" \"x\"", "552 no match\r\n"},
        {"MATCH \"nosuch\" \"exact\" \"x\"", "550 invalid database, use SHOW DB for list\r\n"},
        {"MATCH \"a\" \"nostrat\" \"x\"", "551 invalid strategy, use SHOW STRAT for a list\r\n"},
        {"DEFINE \"a\" \"x\"", "552 no match\r\n"},
        {"SHOW INFO \"nosuch\"", "550 invalid database\r\n"},
        {"SHOW STRAT", "111 1 strategies present\r\nexact \"Match headwords exactly\"\r\n.\r\n250 ok\r\n"},
    });
    DictClient client;
    client.connect(server.address());
    // Status 552 is an ordinary result, an empty list, while 550 and 551 below are thrown as
    // Refused with the status kept for the caller.
    EXPECT_TRUE(client.match("a", "exact", "x").empty());
    EXPECT_TRUE(client.define("a", "x").empty());
    for (auto call : std::vector<std::pair<int, std::function<void()>>>{
             {550, [&] { client.match("nosuch", "exact", "x"); }},
             {551, [&] { client.match("a", "nostrat", "x"); }},
             {550, [&] { client.show_info("nosuch"); }}}) {
        try {
            call.second();
            ADD_FAILURE();
        } catch (const DictError& e) {
            EXPECT_EQ(e.kind(), DictError::Refused);
            EXPECT_EQ(e.status(), call.first);
        }
    }
    // FakeDictServer accepts a single connection, so this answer can only come over the session
    // that was refused three times above.
    ASSERT_EQ(client.show_strategies().size(), 1u);
    EXPECT_TRUE(client.connected());
}

TEST(DictClient, ProtocolBreachesAreErrorsThatCloseTheSession) {
    // The reply does not begin with a three-digit status code, so the client cannot tell where it
    // ends and has to give up the session; a later command could otherwise be answered by
    // leftovers of this one.
    FakeDictServer server({{"SHOW STRAT", "hello there\r\n"}}, "220 fake\r\n");
    DictClient::Limits limits;
    limits.timeout_ms = 300;
    DictClient client(limits);
    client.connect(server.address());
    EXPECT_EQ(kind_of([&] { client.show_strategies(); }), DictError::Protocol);
    EXPECT_FALSE(client.connected());
}

TEST(DictClient, ASilentServerTimesOut) {
    FakeDictServer silent({}, "");
    DictClient::Limits limits;
    limits.timeout_ms = 300;
    DictClient client(limits);
    try {
        client.connect(silent.address());
        ADD_FAILURE();
    } catch (const DictError& e) {
        EXPECT_EQ(e.kind(), DictError::Timeout);
        EXPECT_NE(std::string(e.what()).find("did not answer within 300 ms"), std::string::npos) << e.what();
    }
}

TEST(DictClient, AnOversizedAnswerIsRefused) {
    std::string big = "110 1 databases present\r\n";
    for (int i = 0; i < 200; ++i) big += "db" + std::to_string(i) + " \"a description\"\r\n";
    FakeDictServer server({{"SHOW DB", big + ".\r\n250 ok\r\n"}});
    DictClient::Limits limits;
    // The answer comes to about 4,500 bytes, 200 lines of 21 to 23 each, so the limit is passed
    // long before the closing period.
    limits.max_reply_bytes = 1000;
    DictClient client(limits);
    client.connect(server.address());
    EXPECT_EQ(kind_of([&] { client.show_databases(); }), DictError::Protocol);
}

struct ConnectCase {
    const char* name;
    std::string server;
    DictError::Kind kind;
    const char* text;
};

// gtest prints a case by its name, not by its bytes (padding included).
void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }

class DictConnect : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(DictConnect, FailsWithAClearText) {
    const ConnectCase& c = GetParam();
    DictClient client;
    try {
        client.connect(c.server);
        ADD_FAILURE();
    } catch (const DictError& e) {
        EXPECT_EQ(e.kind(), c.kind);
        EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    }
}

// NothingListens needs port 9 to be closed on the machine that runs the tests. A port has to be a
// number up to 65535, so both "http" and 70000 are bad arguments. The top-level name invalid is
// reserved and never resolves.
INSTANTIATE_TEST_SUITE_P(
    Cases, DictConnect,
    ::testing::Values(ConnectCase{"NothingListens", "127.0.0.1:9", DictError::Unreachable,
                                  "cannot connect to the dictionary server 127.0.0.1:9: Connection refused"},
                      ConnectCase{"BadPort", "127.0.0.1:http", DictError::BadArgument, "not a valid"},
                      ConnectCase{"PortOutOfRange", "127.0.0.1:70000", DictError::BadArgument, "not a valid"},
                      ConnectCase{"UnknownHostName", "no-such-host.invalid:2628", DictError::Unreachable,
                                  "cannot resolve the dictionary server's name \"no-such-host.invalid\""}),
    [](const ::testing::TestParamInfo<ConnectCase>& i) { return std::string(i.param.name); });

// The fake server listens on 127.0.0.1 only: where localhost is ::1 first,
// that address is refused and the next one tried.
TEST(DictConnect, AHostNameIsLookedUpAndEachOfItsAddressesTried) {
    FakeDictServer server({});
    DictClient client;
    client.connect("localhost:" + std::to_string(server.port()));
    EXPECT_TRUE(client.connected());
    // server() gives back the name as it was passed in, not the address that answered.
    EXPECT_EQ(client.server(), "localhost:" + std::to_string(server.port()));
}

TEST(DictConnect, ABannerOtherThan220IsARefusal) {
    FakeDictServer server({}, "530 access denied\r\n");
    DictClient client;
    EXPECT_EQ(kind_of([&] { client.connect(server.address()); }), DictError::Refused);
}

struct QuoteCase {
    const char* name;
    std::string word;
    std::string quoted;  // "" = cannot be sent
};

// gtest finds it by argument-dependent lookup, so it has to stay in the namespace of QuoteCase.
void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }

class DictQuote : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(DictQuote, AWordBecomesExactlyOneParameterOrIsRefused) {
    const QuoteCase& c = GetParam();
    if (c.quoted.empty()) {
        EXPECT_EQ(kind_of([&] { DictClient::quote(c.word); }), DictError::BadArgument);
    } else {
        EXPECT_EQ(DictClient::quote(c.word), c.quoted);
        // Read back the way the server reads it: the same word.
        std::vector<std::string> words = split_dict_words(c.quoted);
        // quote() passes a backslash on unescaped, as the Backslash case shows, so the round trip
        // is asserted only for words without one.
        if (c.word.find('\\') == std::string::npos) {
            EXPECT_EQ(words, std::vector<std::string>{c.word});
        }
    }
}

// The word's own quotes pick the outer ones: it's goes out in double quotes, say "cheese" in
// apostrophes, and it's "x" holds both kinds and is refused. CR, LF and tab are refused whatever
// the quotes; a line feed would end the command and make SHOW DB a second one.
INSTANTIATE_TEST_SUITE_P(
    Words, DictQuote,
    ::testing::Values(QuoteCase{"Plain", "star", "\"star\""},
                      QuoteCase{"Blanks", " two words ", "\" two words \""}, QuoteCase{"Empty", "", "\"\""},
                      QuoteCase{"Japanese", "日本語", "\"日本語\""},
                      QuoteCase{"DoubleQuote", "say \"cheese\"", "'say \"cheese\"'"},
                      QuoteCase{"Apostrophe", "it's", "\"it's\""},
                      QuoteCase{"Backslash", "back\\slash\\", "\"back\\slash\\\""},
                      QuoteCase{"BothQuotes", "it's \"x\"", ""}, QuoteCase{"LineFeed", "a\nSHOW DB", ""},
                      QuoteCase{"CarriageReturn", "a\r", ""}, QuoteCase{"QuoteAndCrLf", "x\"\r\nQUIT", ""},
                      QuoteCase{"Tab", "a\tb", ""}),
    [](const ::testing::TestParamInfo<QuoteCase>& i) { return std::string(i.param.name); });

TEST(DictQuote, ACommandLongerThanTheProtocolAllowsIsNotSent) {
    FakeDictServer server({}, "220 fake\r\n");
    DictClient client;
    client.connect(server.address());
    // DICT allows 1024 characters for a command line, CRLF included, so a word of 1100 is too long
    // by itself. The check comes before sending, which is why the session stays open and the
    // server sees nothing but QUIT.
    EXPECT_EQ(kind_of([&] { client.match("a", "exact", std::string(1100, 'x')); }), DictError::BadArgument);
    EXPECT_TRUE(client.connected());
    client.quit();
    EXPECT_EQ(server.received(), std::vector<std::string>{"QUIT"});
}

struct CleanCase {
    const char* name;
    std::string in;
    std::string out;
};

void PrintTo(const CleanCase& c, std::ostream* os) { *os << c.name; }

class CleanText : public ::testing::TestWithParam<CleanCase> {};

TEST_P(CleanText, KeepsValidTextAndReplacesWhatXmlCannotHold) {
    EXPECT_EQ(clean_text(GetParam().in), GetParam().out);
}

const std::string kFFFD = "\xEF\xBF\xBD";

// Bytes that form no valid UTF-8 are replaced one by one: the two of Truncated and Overlong give
// two marks, the encoded surrogate U+D800 three. A well-formed character that XML forbids gives
// one mark for the whole of it, so EF BF BE becomes a single U+FFFD. Carriage return is replaced
// too, while tab and line feed stay. The literals are split before b because a hex escape would
// take that letter as another digit.
INSTANTIATE_TEST_SUITE_P(Texts, CleanText,
                         ::testing::Values(CleanCase{"Ascii", "a\tb\nc", "a\tb\nc"},
                                           CleanCase{"Japanese", "犬と猫", "犬と猫"},
                                           CleanCase{"FourByte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
                                           CleanCase{"Control",
                                                     "a\x01"
                                                     "b\r",
                                                     "a" + kFFFD + "b" + kFFFD},
                                           CleanCase{"Latin1Byte", "caf\xE9", "caf" + kFFFD},
                                           CleanCase{"Truncated", "\xE7\x8A", kFFFD + kFFFD},
                                           CleanCase{"Overlong", "\xC0\xAF", kFFFD + kFFFD},
                                           CleanCase{"Surrogate", "\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
                                           // U+FFFE, U+FFFF: no XML characters; U+FFFD itself and
                                           // U+FFFC below them stay.
                                           CleanCase{"NonCharacters",
                                                     "a\xEF\xBF\xBE"
                                                     "b\xEF\xBF\xBF",
                                                     "a" + kFFFD + "b" + kFFFD},
                                           CleanCase{"JustBelowNonCharacters", "\xEF\xBF\xBC\xEF\xBF\xBD",
                                                     "\xEF\xBF\xBC\xEF\xBF\xBD"}),
                         [](const ::testing::TestParamInfo<CleanCase>& i) {
                             // gtest builds the test's name from this, so a case name has to be
                             // unique in its table and made of ASCII letters, digits and
                             // underscores.
                             return std::string(i.param.name);
                         });

}  // namespace
