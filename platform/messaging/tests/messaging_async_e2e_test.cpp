// An accepted asynchronous call always ends with an answer, through the
// stack's web server: a job that is killed or cannot store its answer ends
// with a "failed" fault, a burst at the job cap is accepted and answered
// whole, and a store file that is no longer the store is a Server fault.
//
// The server runs as /test-cgi-bin/msgtest_async.cgi, under a
// configuration each case writes (the stack's, with a store of its own).
#include "msg_client.h"
#include "process.h"
#include "stack_env.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

using namespace msgtest;

namespace {

const std::string kPath = "/test-cgi-bin/msgtest_async.cgi";
const std::string kUrl = kalvor_test::stack_url() + kPath;
const std::string kState = kalvor_test::stack_state_dir();
const std::string kConfig = kState + "/messaging-async.conf";

std::string configure(const std::string& row, const std::string& lines = "") {
    // A file size limit left by an earlier row, or by a test that stopped at an ASSERT, would
    // otherwise still be there for this one.
    std::filesystem::remove(kConfig + ".fsize");
    const std::string store = configure_test_server("async", row, lines);
    EXPECT_EQ(store.find("set-up failed"), std::string::npos) << store;
    return store;
}

Header async_header() { return Header{true, true, 80, -1, {}}; }

std::string text_of(const Envelope& env) {
    std::string text;
    kalvor::serialize(env.get(), text);
    return text;
}

Envelope parsed(const std::string& text) {
    Envelope env;
    EXPECT_EQ(kalvor::parse(text, env), KALVOR_OK) << text;
    return env;
}

std::string fault_code(KalvorEnvelope* env) {
    KalvorBlock* fault = nullptr;
    if (env) KalvorEnvelopeGetBodyBlockMB(env, "Fault", &fault);
    return child_string(fault, "faultcode");
}

// ------------------------------------------------------------ processes

// Live processes (no zombies) that this test's server configuration runs:
// its relays and jobs, and the services they start, which inherit the
// KALVOR_ variables.
std::vector<pid_t> our_processes() {
    // Processes are recognized by this entry in their environment, which children inherit, so
    // services are found without knowing their names or pids.
    const std::string marker = "KALVOR_MESSAGING_CONFIG=" + kConfig;
    std::vector<pid_t> out;
    DIR* proc = opendir("/proc");
    for (dirent* e; proc && (e = readdir(proc));) {
        // Entries of /proc that are not processes, such as "self", give 0 here and are skipped.
        const pid_t pid = static_cast<pid_t>(atoi(e->d_name));
        if (pid <= 0 || pid == getpid()) continue;
        const std::string dir = "/proc/" + std::string(e->d_name);
        const std::string stat = kalvor_test::read_file(dir + "/stat");
        // The command name stands in parentheses and may itself hold spaces or a ')', so the fixed
        // fields are counted from the last one. The state letter follows it, and Z marks a zombie.
        const size_t end = stat.rfind(')');
        if (end == std::string::npos || stat.compare(end, 4, ") Z ") == 0) continue;
        const std::string env = kalvor_test::read_file(dir + "/environ");
        // The environment is a run of entries that each end in a NUL, and at moves from the start
        // of one to the start of the next.
        for (size_t at = 0; at < env.size(); at = env.find('\0', at) + 1) {
            // The closing NUL is part of the comparison, so a configuration whose path merely
            // begins with ours does not match.
            if (env.compare(at, marker.size() + 1, marker + '\0') == 0) {
                out.push_back(pid);
                break;
            }
            // Without this, a last entry lacking its NUL would make find return npos, and npos + 1
            // is 0: the loop would start over forever.
            if (env.find('\0', at) == std::string::npos) break;
        }
    }
    if (proc) closedir(proc);
    return out;
}

std::string exe_name(pid_t pid) {
    char target[PATH_MAX];
    // readlink adds no terminating NUL, so the string is built from the returned length.
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
    std::string path = n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
    // Without a slash, rfind gives npos and the sum wraps to 0, which keeps the whole text; a link
    // that cannot be read gives "".
    return path.substr(path.rfind('/') + 1);
}

pid_t parent_of(pid_t pid) {
    const std::string stat = kalvor_test::read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');
    int ppid = 0;
    char state = 0;
    // Reads the state and the parent's pid after the command name: "12 (x) S 7" gives 7. The
    // result stays 0 when the line cannot be read.
    if (end != std::string::npos) sscanf(stat.c_str() + end + 1, " %c %d", &state, &ppid);
    return ppid;
}

// The test service a job or relay of ours runs, once it runs (0 after
// seconds).
pid_t our_service(int seconds = 10) {
    // Polls until a process of ours appears whose program name does not start with soapInterface;
    // those that do are the server's own relays and jobs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        for (pid_t pid : our_processes())
            if (exe_name(pid).rfind("soapInterface", 0) != 0) return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

// Whether none of our processes is left within seconds.
bool all_ended(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The list is looked at before the clock, so processes that ended during the last sleep still
    // count as ended in time.
    while (!our_processes().empty()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// ------------------------------------------------------------- failures

struct FailureRow {
    const char* name;
    std::function<Envelope()> call;
    unsigned long long fsize;         // the server's file size limit; 0: none
    std::function<void()> meanwhile;  // after the call was accepted
    const char* why;                  // after "the asynchronous call ID failed: "
};

void kill_the_job() {
    // An ASSERT here leaves only this function; the test that called it goes on to wait for the
    // result.
    const pid_t service = our_service();
    ASSERT_GT(service, 0) << "the job's service never ran";
    const pid_t job = parent_of(service);
    // Checked before the kill: a service whose parent had already gone would have been handed to
    // another process, and the signal must not hit that one.
    ASSERT_EQ(exe_name(job).rfind("soapInterface", 0), 0u) << job;
    kill(job, SIGKILL);
    // The job's service does not outlive it.
    EXPECT_TRUE(all_ended(5));
}

TEST(MessagingAsync, ACallWhoseJobFailsEndsWithAFailedFault) {
    const FailureRow rows[] = {
        {"killed job",
         [] {
             // The sleep outlasts the 10 s our_service may need to find the process, so the job is
             // still at work when it is killed.
             return request(kTestNs, "Sleep", {{"seconds", 20}}, async_header());
         },
         0, kill_the_job, "its job ended without an answer (it was killed, or it crashed)"},
        // The request fits; its answer does not.
        {"answer beyond a full disk",
         [] {
             // 1 << 20 is 1,048,576 bytes, well over the limit of 200,000 set for this row, while
             // the short request stays below it.
             return request(kTestNs, "Grow", {{"bytes", 1 << 20}}, async_header());
         },
         200000, [] {}, "its answer could not be stored: cannot write to the message store: disk I/O error"},
    };
    for (const FailureRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The row's index, "0" or "1", gives each case its own store.
        configure(std::to_string(&row - rows));
        // Has to come after configure, which removes this file, and before the request that is to
        // run under the limit.
        if (row.fsize) kalvor_test::write_file(kConfig + ".fsize", std::to_string(row.fsize));
        RawReply accepted = raw_request("POST", kPath, text_of(row.call()));
        Envelope answer = parsed(accepted.body);
        const std::string id = header_message_id(answer.get());
        // An accepted call is told by its 32-character message id. Without one there is nothing to
        // wait for, so the test stops here.
        ASSERT_EQ(id.size(), 32u) << accepted.body;
        row.meanwhile();
        Answer result = wait_for_result(kUrl, answer.get());
        EXPECT_EQ(result.status, 500);
        EXPECT_EQ(fault_code(result.env.get()), "SOAP-ENV:Server");
        EXPECT_EQ(fault_string(result.env.get()), "the asynchronous call " + id + " failed: " + row.why);
        // The failure is the call's end: asked again, it says the same.
        EXPECT_EQ(fault_string(send(kUrl, answer.get()).env.get()), fault_string(result.env.get()));
    }
    std::filesystem::remove(kConfig + ".fsize");
}

// ---------------------------------------------------------------- bursts

TEST(MessagingAsync, ABurstAtTheJobCapIsAcceptedAndAnsweredWhole) {
    const struct {
        const char* name;
        int cap, calls;
    } rows[] = {{"at the cap", 200, 200}, {"beyond the cap", 50, 200}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        configure(row.name, "max-async-jobs " + std::to_string(row.cap) + "\n");
        // The refusal is compared whole, so a call turned away for another reason, such as a
        // locked database, fails the test even though it was refused.
        const std::string busy = "the messaging server is busy: " + std::to_string(row.cap) +
                                 " asynchronous calls are running already; try again later";
        // Sized before the threads start, so each one writes only its own element and the vector
        // never moves; no lock is needed. They are all joined before the replies are read.
        std::vector<RawReply> replies(static_cast<size_t>(row.calls));
        std::vector<std::thread> senders;
        for (size_t i = 0; i < replies.size(); ++i)
            senders.emplace_back([&replies, i] {
                // Every call has a sum of its own, i + 1, so an answer that went to the wrong call
                // shows: call 7 must get 8.
                Envelope req =
                    request(kTestNs, "Add", {{"A", static_cast<double>(i)}, {"B", 1}}, async_header());
                replies[i] = raw_request("POST", kPath, text_of(req));
            });
        for (std::thread& t : senders) t.join();
        int accepted = 0;
        for (size_t i = 0; i < replies.size(); ++i) {
            Envelope answer = parsed(replies[i].body);
            if (header_message_id(answer.get()).size() == 32) {
                ++accepted;
                // No call can add up to -1, so a result that never came fails the comparison below
                // as well.
                double sum = -1;
                Answer result = wait_for_result(kUrl, answer.get(), 60);
                EXPECT_TRUE(result_value(result.env.get(), "AddResponse", "Result", sum))
                    << fault_string(result.env.get());
                EXPECT_EQ(sum, static_cast<double>(i) + 1);
            } else {
                EXPECT_EQ(fault_string(answer.get()), busy) << i;  // never a database error
            }
        }
        // With 200 calls and room for 200, each one must be accepted. With room for 50, at least
        // 50 must be, but there is no upper bound to check: a job that ends early makes room for a
        // later call.
        if (row.cap >= row.calls) {
            EXPECT_EQ(accepted, row.calls);
        }
        EXPECT_GE(accepted, std::min(row.cap, row.calls));
        RecordProperty(std::string("accepted, ") + row.name, accepted);
    }
}

// ---------------------------------------------------------- damaged store

TEST(MessagingAsync, AStoreFileThatIsNoLongerTheStoreIsAServerFault) {
    const struct {
        const char* name;
        std::function<void(const std::string&)> damage;
        const char* why;  // after "the message store PATH "
    } rows[] = {
        {"emptied", [](const std::string& p) { std::filesystem::resize_file(p, 0); },
         "is empty (it was emptied or cut short)"},
        {"replaced", [](const std::string& p) { kalvor_test::write_file(p, std::string(4096, '\x7f')); },
         "is not a SQLite database (it was replaced or damaged)"},
        {"removed", [](const std::string& p) { std::filesystem::remove(p); },
         "is missing (the server's set-up makes it)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row damages a store of its own, so the next one starts with a working store.
        const std::string store = configure(row.name);
        // A whole call, from acceptance to result, comes first. It shows that the store worked, so
        // the faults below stem from the damage, and it leaves an id to ask for again.
        Envelope req = request(kTestNs, "Add", {{"A", 1}, {"B", 2}}, async_header());
        Answer accepted = send(kUrl, req.get());
        ASSERT_EQ(header_message_id(accepted.env.get()).size(), 32u) << fault_string(accepted.env.get());
        double sum = 0;
        ASSERT_TRUE(
            result_value(wait_for_result(kUrl, accepted.env.get()).env.get(), "AddResponse", "Result", sum));
        row.damage(store);
        const std::string problem = "the message store " + store + " " + row.why;
        // Asks for an answer that was stored before the damage, which tests reading. The new call
        // sent after it tests writing; both faults must name the same problem behind different
        // openings.
        Answer result = send(kUrl, accepted.env.get());
        EXPECT_EQ(fault_code(result.env.get()), "SOAP-ENV:Server");
        EXPECT_EQ(fault_string(result.env.get()), "the message store cannot be read: " + problem);
        Answer refused = send(kUrl, req.get());
        EXPECT_EQ(fault_code(refused.env.get()), "SOAP-ENV:Server");
        EXPECT_EQ(fault_string(refused.env.get()), "the call was not stored: " + problem);
        // The emptied and the replaced file must still be there and the removed one must still be
        // missing: a server that quietly made a new store would hide the loss of the old calls.
        EXPECT_EQ(std::filesystem::exists(store), std::string(row.name) != "removed");  // never made anew
    }
}

}  // namespace
