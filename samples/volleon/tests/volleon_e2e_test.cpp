// VolleonClient against the local stack: VolleonService.cgi directly, and
// VolleonService's stdio build through the messaging server.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "process.h"
#include "spawned.h"
#include "stack_env.h"
#include "text_pieces.h"

namespace {

using kalvor_test::bin;
using kalvor_test::count_of;
using kalvor_test::run;

// Goes straight to the service's cgi. The slashes in it make the client take it as a complete URL.
std::string direct_url() { return kalvor_test::cgi_url("VolleonService.cgi"); }

// The stack's host:port, for the host form of the positional argument.
std::string stack_host() {
    std::string url = kalvor_test::stack_url();
    return url.substr(url.find("//") + 2);
}

// The arguments come by value because the program path is put in front of them. The limit of 120
// seconds ends a run that hangs.
kalvor_test::ProcessResult volleon(std::vector<std::string> args) {
    args.insert(args.begin(), bin("VolleonClient"));
    kalvor_test::ProcessOptions options;
    options.timeout_seconds = 120;
    return run(args, options);
}

// The text content of the first element of that local name in the dump that
// carries label ("request" or "response"); "(none)" when there is no such
// element. (No std::regex here: it recurses per character and a 1 MiB text
// overflows the stack.)
std::string element_text(const std::string& err, const std::string& label, const std::string& name) {
    // The end marker is looked for from the begin marker on, so both belong to the same dump. With
    // several requests, this is the first dump of that label.
    size_t begin = err.find("=== " + label + " envelope begin ===");
    size_t end = err.find("=== " + label + " envelope  end  ===", begin);
    if (begin == std::string::npos || end == std::string::npos) return "(none)";
    for (size_t at = err.find('<', begin); at != std::string::npos && at < end; at = err.find('<', at + 1)) {
        size_t name_at = at + 1;
        // Steps over a namespace prefix: in "<m:SendString>" the first stop is the colon, and the
        // name starts after it. Stopping at a blank, '>' or '/' too keeps a colon in an attribute
        // such as xmlns:m from passing for a prefix. In a closing tag the stop is its '/', so the
        // name comparison fails and the tag is skipped.
        size_t colon = err.find_first_of(":> /", name_at);
        if (colon != std::string::npos && err[colon] == ':') name_at = colon + 1;
        if (err.compare(name_at, name.size(), name) != 0) continue;
        // The name must end here, otherwise "SendString" would also match a longer name that
        // starts with it.
        char after = err[name_at + name.size()];
        if (after != ' ' && after != '>' && after != '/') continue;
        size_t close = err.find('>', name_at);
        if (close == std::string::npos || close > end) break;
        // An element written as "<ReplyString/>" is present but empty, which differs from
        // "(none)".
        if (err[close - 1] == '/') return "";
        // The text runs to the next tag and entities are left undecoded. That is enough for a
        // filler made of the letter P.
        size_t text_end = err.find('<', close);
        return err.substr(close + 1, text_end - close - 1);
    }
    return "(none)";
}

// The first lines of a long output, for failure messages.
std::string head(const std::string& text) { return text.substr(0, 1500); }

// The numbers keep the order of the output, so comparing with {0, 1, 2} also catches gaps, repeats
// and swaps. The time may be negative, since it is a difference of clock values.
std::vector<int> sequence_numbers(const std::string& out) {
    std::vector<int> seq;
    std::regex line("volleon-seq=(\\d+) time=-?\\d+\\.\\d{3} msec\n");
    // The iterator refers to both the pattern and the text, so the pattern needs a name that
    // outlives the loop.
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
        seq.push_back(std::stoi((*it)[1]));
    return seq;
}

// size is the byte count expected once the suffix has been applied, so "-s1k" goes with 1024.
struct FillerCase {
    std::vector<std::string> size_args;
    size_t size;
};

class FillerSize : public testing::TestWithParam<FillerCase> {};

// The filler is not part of standard output; -v is what puts both envelopes on standard error,
// where the sent and the returned text can be compared.
TEST_P(FillerSize, ComesBackInTheReplyString) {
    const FillerCase& c = GetParam();
    std::vector<std::string> args = c.size_args;
    args.push_back("-v");
    args.push_back(direct_url());
    auto r = volleon(args);
    ASSERT_EQ(r.status, 0) << head(r.out) << head(r.err);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
              "VOLLEON " + direct_url() + " : " + std::to_string(c.size) + " byte string.\n");
    EXPECT_EQ(sequence_numbers(r.out), std::vector<int>{0});
    EXPECT_NE(r.out.find("1 messages transmitted, 1 received, 0% loss"), std::string::npos) << r.out;
    std::string sent = element_text(r.err, "request", "SendString");
    std::string reply = element_text(r.err, "response", "ReplyString");
    EXPECT_EQ(sent.size(), c.size);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on failure, up to a
    // mebibyte each. The size check before it gives the useful number.
    EXPECT_TRUE(sent == std::string(c.size, 'P'));
    EXPECT_TRUE(reply == sent) << "reply of " << reply.size() << " bytes: " << head(reply);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FillerSize,
                         testing::Values(FillerCase{{}, 0}, FillerCase{{"-s", "0"}, 0},
                                         FillerCase{{"-s", "10"}, 10}, FillerCase{{"-s1k"}, 1024},
                                         FillerCase{{"-s", "1M"}, 1048576},
                                         FillerCase{{"-s", "1048576"}, 1048576}),
                         [](const testing::TestParamInfo<FillerCase>& info) {
                             // Sizes repeat and test names must be unique, so the index is added:
                             // bytes0_0 and bytes0_1.
                             return "bytes" + std::to_string(info.param.size) + "_" +
                                    std::to_string(info.index);
                         });

TEST(VolleonStack, CountAndWaitNumberTheAnswersFromZero) {
    auto start = std::chrono::steady_clock::now();
    auto r = volleon({"-c", "3", "-i", "500", direct_url()});
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sequence_numbers(r.out), (std::vector<int>{0, 1, 2})) << r.out;
    EXPECT_NE(r.out.find("3 messages transmitted, 3 received, 0% loss"), std::string::npos) << r.out;
    // Two waits of 500 ms give the lower bound of 1000 ms. There is no upper bound, as the
    // requests take time of their own.
    EXPECT_GE(elapsed, std::chrono::milliseconds(1000));  // two pauses between three requests
}

TEST(VolleonStack, AttachedCountWorksLikeASeparateOne) {
    auto r = volleon({"-c5", direct_url()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sequence_numbers(r.out), (std::vector<int>{0, 1, 2, 3, 4})) << r.out;
    EXPECT_NE(r.out.find("5 messages transmitted, 5 received, 0% loss"), std::string::npos) << r.out;
}

TEST(VolleonStack, UrlWithASlashIsUsedEvenWithViaServer) {
    auto r = volleon({"-o", direct_url()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "VOLLEON " + direct_url() + " : 0 byte string.\n");
    EXPECT_NE(r.out.find("1 messages transmitted, 1 received, 0% loss"), std::string::npos) << r.out;
}

TEST(VolleonStack, ThroughTheMessagingServerByHost) {
    auto r = volleon({"-o", "-c", "2", "-s", "64K", "-v", stack_host()});
    // A host alone names the messaging server's cgi path, whatever the column.
    std::string endpoint = kalvor_test::stack_url() + "/cgi-bin/soapInterface.cgi";
    EXPECT_EQ(r.status, 0) << head(r.out) << head(r.err);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "VOLLEON " + endpoint + " : 65536 byte string.\n");
    EXPECT_EQ(sequence_numbers(r.out), (std::vector<int>{0, 1})) << r.out;
    EXPECT_NE(r.out.find("2 messages transmitted, 2 received, 0% loss"), std::string::npos) << r.out;
    EXPECT_TRUE(element_text(r.err, "response", "ReplyString") == std::string(65536, 'P'));
}

TEST(VolleonStack, FaultAnswerIsPrintedAndCountsAsLost) {
    // Salutor knows no Volleon method: the toolkit answers with a fault.
    auto r = volleon({kalvor_test::cgi_url("Salutor.cgi")});
    // A fault is an answer on the wire but not a received message, so the run ends with the same
    // status as one without a server.
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\nFault\nfaultcode: \\S*Client\nfaultstring: .+\n")))
        << r.out;
    EXPECT_NE(r.out.find("1 messages transmitted, 0 received, 100% loss"), std::string::npos) << r.out;
}

TEST(VolleonStack, InterruptDuringARunPrintsTheStatisticsOnceWithStatus0) {
    // The waits alone would last 100000 * 50 ms, well over an hour, so the run cannot end by
    // itself before the signal.
    Spawned client({bin("VolleonClient"), "-c", "100000", "-i", "50", direct_url()});
    ASSERT_TRUE(client.started());
    // Answer number 2 is the third one, so the counters are well above zero when the signal comes.
    // The trailing blank makes sure the number is complete.
    ASSERT_TRUE(client.wait_for_output("volleon-seq=2 ", 30000)) << client.out() << client.err();
    client.signal(SIGINT);
    EXPECT_EQ(client.wait(5000), 0);
    std::string out = client.out();
    EXPECT_EQ(count_of(out, "volleon statistics ---\n"), 1) << out;
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(out, m, std::regex("\n(\\d+) messages transmitted, (\\d+) received, \\d+% loss")))
        << out;
    int answered = static_cast<int>(sequence_numbers(out).size());
    EXPECT_EQ(std::stoi(m[2]), answered);
    EXPECT_GE(std::stoi(m[1]), answered);
    // Leaves room for one request that was counted as transmitted while its answer was not: after
    // answers 0 to 2, received is 3 and transmitted is 3 or 4.
    EXPECT_LE(std::stoi(m[1]), answered + 1);
    EXPECT_EQ(out.substr(out.size() - 5), "msec\n");  // nothing after the statistics
}

}  // namespace
