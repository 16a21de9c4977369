// What one request may cost the messaging server, through the stack's web
// server: each hostile request gets its own fault at once, nothing of it is
// stored, and the number of server processes stays bounded.
//
// The server runs as /test-cgi-bin/msgtest_limits.cgi, under a
// configuration each row writes (the stack's, with a store of the row's own
// and the row's limit lines), so that small limits touch no other test.
// A row is a request text: a new limit of a request's size or shape is one
// more row of LimitsTable.
#include "envelope_text.h"
#include "msg_client.h"
#include "process.h"
#include "stack_env.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

using namespace msgtest;

namespace {

const std::string kLimitsPath = "/test-cgi-bin/msgtest_limits.cgi";
const std::string kLimitsUrl = kalvor_test::stack_url() + kLimitsPath;
const std::string kState = kalvor_test::stack_state_dir();

// Anything beyond this many at once is the server running away: the
// requests here once kept about a thousand processes alive.
constexpr int kProcessBound = 100;

// Writes the configuration of a row and returns its store's path.
std::string configure(const std::string& row, const std::string& lines) {
    return configure_test_server("limits", row, "allow-forward " + kLimitsUrl + "\n" + lines);
}

long long stored_calls(const std::string& store) {
    if (!std::filesystem::exists(store)) return 0;
    sqlite3* db = nullptr;
    long long n = -1;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM messages", -1, &s, nullptr);
        if (s && sqlite3_step(s) == SQLITE_ROW) n = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return n;
}

// ------------------------------------------------------------ processes

// Whether a process runs under the limits server's configuration: the
// server itself, the hops it makes to itself, its asynchronous jobs (forks
// of it) and its stdio services all carry the setting in their environment.
// Other tests' processes under the same web server do not count.
bool under_limits_config(const std::string& pid) {
    static const std::string marker = "KALVOR_MESSAGING_CONFIG=" + kState + "/messaging-limits.conf";
    const std::string environ = kalvor_test::read_file("/proc/" + pid + "/environ");
    for (size_t at = 0; (at = environ.find(marker, at)) != std::string::npos; at += marker.size())
        if ((at == 0 || environ[at - 1] == '\0') &&
            (at + marker.size() == environ.size() || environ[at + marker.size()] == '\0'))
            return true;
    return false;
}

// The live processes of this test's server, from /proc.
int limits_processes() {
    int n = 0;
    DIR* proc = opendir("/proc");
    for (dirent* e; proc && (e = readdir(proc));) {
        if (atoi(e->d_name) <= 0) continue;
        const std::string stat = kalvor_test::read_file("/proc/" + std::string(e->d_name) + "/stat");
        const size_t end = stat.rfind(')');
        char state = 0;
        if (end == std::string::npos || sscanf(stat.c_str() + end + 1, " %c", &state) != 1 || state == 'Z')
            continue;
        n += under_limits_config(e->d_name);
    }
    if (proc) closedir(proc);
    return n;
}

// Samples limits_processes() while it lives and keeps the largest count.
class ProcessWatch {
public:
    ProcessWatch()
        : thread_([this] {
              while (!stop_) {
                  int n = limits_processes();
                  if (n > most_) most_ = n;
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          }) {}
    ~ProcessWatch() {
        stop_ = true;
        thread_.join();
    }
    // The most processes seen at once.
    int most() const { return most_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> most_{0};
    std::thread thread_;
};

// ------------------------------------------------------------- requests

Header async_header() { return Header{true, true, 80, -1, {}}; }

std::string add_text(const Header& h = Header{}) {
    return text_of(request(kTestNs, "Add", {{"A", 1}, {"B", 2}}, h));
}

std::string sleep_text(double seconds) {
    return text_of(request(kTestNs, "Sleep", {{"seconds", seconds}}, async_header()));
}

// A call forwarded to this server itself, path entries times over.
std::string self_forward(int entries, bool async, int hopcount = -1) {
    Header h{true, async, 80, hopcount, std::vector<std::string>(entries, kLimitsUrl)};
    return text_of(request(kTestNs, "Inspect", {}, h));
}

std::string padded_async_add(size_t bytes) {
    Envelope env = request(kTestNs, "Add", {{"A", 1}, {"B", 2}}, async_header());
    kalvor::set_child_text(kalvor::first_body_block(env.get()), "padding", std::string(bytes, 'x'));
    return text_of(std::move(env));
}

// A synchronous Add whose body also holds the hostile markup.
std::string add_with(const std::string& markup) {
    std::string text = add_text();
    text.insert(text.rfind("</SOAP-ENV:Body>"), markup);
    return text;
}

struct LimitRow {
    const char* name;
    std::string config;                  // limit lines for this row
    std::vector<std::string> accepted;   // sent first, one after another: each is accepted
    std::function<std::string()> probe;  // then sent `copies` times at once
    int copies;
    const char* code;
    std::string fault;  // the start of each probe's faultstring
    long long stored;   // calls the row's store keeps afterwards
};

const double kSleeperSeconds = 4;

TEST(MessagingLimits, LimitsTable) {
    const std::string busy =
        "the messaging server is busy: 3 asynchronous calls are running already; try again later";
    const LimitRow rows[] = {
        {"long forward path without hopcount",
         "",
         {},
         [] { return self_forward(1000, false); },
         1,
         "SOAP-ENV:Client",
         "the messaging header is unusable: the forward path has 1000 entries, more than the limit of 8",
         0},
        {"long forward paths, asynchronous",
         "",
         {},
         [] { return self_forward(1000, true); },
         5,
         "SOAP-ENV:Client",
         "the messaging header is unusable: the forward path has 1000 entries",
         0},
        {"hopcount above the limit",
         "",
         {},
         [] { return self_forward(2, false, 1000); },
         1,
         "SOAP-ENV:Client",
         "the messaging header is unusable: hopcount 1000 is above the limit of 8",
         0},
        {"100,000 attributes on one element",
         "",
         {},
         [] { return add_with(kalvor_test::tag_with_attributes("Pad", 100000, "a", "")); },
         1,
         "SOAP-ENV:Client",
         "the request is not a SOAP 1.1 envelope: a start tag has too many attributes",
         0},
        {"100,000 namespace declarations",
         "",
         {},
         [] { return add_with(kalvor_test::tag_with_attributes("Pad", 100000, "xmlns:p", "urn:")); },
         1,
         "SOAP-ENV:Client",
         "the request is not a SOAP 1.1 envelope: too many namespace declarations in scope",
         0},
        {"asynchronous flood beyond the job cap",
         "max-async-jobs 3\n",
         {sleep_text(kSleeperSeconds), sleep_text(kSleeperSeconds), sleep_text(kSleeperSeconds)},
         [] { return add_text(async_header()); },
         8,
         "SOAP-ENV:Server",
         busy,
         3},
        {"full store, entries",
         "store-max-entries 2\n",
         {add_text(async_header()), add_text(async_header())},
         [] { return add_text(async_header()); },
         3,
         "SOAP-ENV:Server",
         "the message store is full: it keeps 2 calls, its limit",
         2},
        {"full store, bytes",
         "store-max-bytes 4000\n",
         {},
         [] { return padded_async_add(5000); },
         2,
         "SOAP-ENV:Server",
         "the message store is full: this call would take it past its limit of 4000 bytes",
         0},
    };
    for (const LimitRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string store = configure(std::to_string(&row - rows), row.config);
        ProcessWatch watch;
        std::vector<Envelope> accepted;
        for (const std::string& text : row.accepted) {
            Envelope answer;
            RawReply r = raw_request("POST", kLimitsPath, text);
            ASSERT_EQ(kalvor::parse(r.body, answer), KALVOR_OK) << r.body;
            ASSERT_EQ(header_message_id(answer.get()).size(), 32u) << r.body;
            accepted.push_back(std::move(answer));
        }
        const auto start = std::chrono::steady_clock::now();
        const std::string probe = row.probe();
        std::vector<RawReply> replies(static_cast<size_t>(row.copies));
        std::vector<std::thread> senders;
        for (RawReply& reply : replies)
            senders.emplace_back([&reply, &probe] { reply = raw_request("POST", kLimitsPath, probe); });
        for (std::thread& t : senders) t.join();
        // Refused before any hop or job: the sleepers of the job cap's row
        // are still running.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::duration<double>(kSleeperSeconds));
        for (const RawReply& r : replies) {
            EXPECT_EQ(r.status, 500);
            Envelope answer;
            ASSERT_EQ(kalvor::parse(r.body, answer), KALVOR_OK) << r.body;
            KalvorBlock* fault = nullptr;
            KalvorEnvelopeGetBodyBlockMB(answer.get(), "Fault", &fault);
            EXPECT_EQ(child_string(fault, "faultcode"), row.code);
            EXPECT_EQ(fault_string(answer.get()).rfind(row.fault, 0), 0u) << fault_string(answer.get());
            EXPECT_EQ(fault_actor(answer.get()), kLimitsUrl);
        }
        EXPECT_EQ(stored_calls(store), row.stored);
        for (const Envelope& a : accepted) {  // the accepted calls run to their end
            Answer result = wait_for_result(kLimitsUrl, a.get());
            EXPECT_NE(kalvor::local_name(kalvor::first_body_block(result.env.get())), "Fault")
                << fault_string(result.env.get());
        }
        EXPECT_LE(watch.most(), kProcessBound);
        RecordProperty(std::string("most processes, ") + row.name, watch.most());
    }
}

}  // namespace
