// The messaging server's parts that need no web server: its configuration,
// the stdio service runner, and its answers to unusable requests, run as
// the CGI program directly.
#include "child_process.h"
#include "config.h"
#include "job_slot.h"
#include "log.h"
#include "process.h"
#include "store.h"

#include <kalvor/KalvorClient.h>
#include <kalvor_build_settings.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>
#include <vector>

using namespace messaging;

namespace {

// Parses one text with all the directives and then an empty one. The text also holds a comment, a
// blank line and an indented directive, which parse_config has to skip or accept without losing
// its place.
TEST(MessagingConfig, ReadsEveryDirective) {
    const std::string text =
        "# comment\n"
        "\n"
        "store /var/x/store.db\n"
        "  route http://ns/a/ stdio /opt/bin/service a\n"
        "route http://ns/b/ http http://127.0.0.1:8080/cgi-bin/B.cgi\n"
        "route http://ns/a/ stdio /elsewhere\n"
        "allow-forward http://127.0.0.1:8080/cgi-bin/soapInterface.cgi\n"
        "allow-endpoint https://bank.example/pay\n"
        "server-url http://127.0.0.1:8080/\n"
        "max-hopcount 3\n"
        "max-forward-path 4\n"
        "max-async-jobs 5\n"
        "store-max-entries 6\n"
        "store-max-bytes 7000000000\n";
    // Both the Config and the error string are used again for the second parse below, so the test
    // also covers parsing into an object that already holds values.
    Config c;
    std::string error;
    ASSERT_TRUE(parse_config(text, c, error)) << error;
    EXPECT_EQ(c.store, "/var/x/store.db");
    ASSERT_EQ(c.routes.size(), 2u);  // the first route for a namespace wins
    // A route's target is the rest of its line, not the next word: after "stdio " comes
    // "/opt/bin/service a", so a stdio command can carry arguments. The later line that sends the
    // same namespace to /elsewhere is dropped, which is why three route lines give two routes.
    EXPECT_EQ(c.routes[0].target, "/opt/bin/service a");
    EXPECT_EQ(c.routes[1].kind, Route::Kind::Http);
    // Both allow lists compare the whole URL. A query such as "?x" or one more slash at the end
    // makes another URL, and that one is refused; there is no matching by prefix.
    EXPECT_TRUE(c.forward_allowed("http://127.0.0.1:8080/cgi-bin/soapInterface.cgi"));
    EXPECT_FALSE(c.forward_allowed("http://127.0.0.1:8080/cgi-bin/soapInterface.cgi?x"));
    EXPECT_TRUE(c.endpoint_allowed("https://bank.example/pay"));
    EXPECT_FALSE(c.endpoint_allowed("https://bank.example/pay/"));
    // The slash at the end of server-url is taken off, so that a script path, which begins with a
    // slash, can be put after it without doubling it.
    EXPECT_EQ(c.server_url, "http://127.0.0.1:8080");
    EXPECT_EQ(c.limits.max_hopcount, 3);
    EXPECT_EQ(c.limits.max_forward_path, 4);
    EXPECT_EQ(c.limits.max_async_jobs, 5);
    EXPECT_EQ(c.limits.store_max_entries, 6);
    // Seven thousand million does not fit in 32 bits, so this fails if the byte limit is parsed or
    // kept in an int.
    EXPECT_EQ(c.limits.store_max_bytes, 7000000000LL);
    // Unset, each has its default.
    ASSERT_TRUE(parse_config("", c, error));
    EXPECT_EQ(c.server_url, "");
    EXPECT_EQ(c.limits.max_hopcount, Limits{}.max_hopcount);
    EXPECT_EQ(c.limits.store_max_bytes, Limits{}.store_max_bytes);
}

TEST(MessagingConfig, RefusesUnusableLinesNamingTheLine) {
    // Each error is a fragment searched for in the whole message, so a row fixes the words that
    // matter and leaves the rest of the message free to change.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"store relative/path.db\n", "line 1: store needs an absolute"},
        {"# x\nroute http://ns/ stdio bin/service\n", "line 2: a stdio route needs an absolute"},
        {"route http://ns/ http ftp://host/x\n", "line 1: an http route needs"},
        {"route http://ns/ smtp /x\n", "route kind must be stdio or http"},
        {"route http://ns/\n", "route needs a namespace URI, a kind and a target"},
        {"allow-forward\n", "allow-forward needs one http"},
        {"allow-endpoint http://a/ http://b/\n", "allow-endpoint needs one http"},
        {"forward-everything yes\n", "unknown directive \"forward-everything\""},
        {"server-url 127.0.0.1\n", "server-url needs one http"},
        {"max-hopcount 0\n", "max-hopcount needs a whole number from 1 to 1000"},
        {"max-async-jobs -3\n", "max-async-jobs needs a whole number"},
        {"store-max-bytes 10MB\n", "store-max-bytes needs a whole number"},
        {"store-max-entries\n", "store-max-entries needs a whole number"},
    };
    for (const auto& c : cases) {
        // A fresh Config and error for each row, so that a message left by one row cannot satisfy
        // the next.
        Config config;
        std::string error;
        EXPECT_FALSE(parse_config(c.text, config, error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " -> " << error;
    }
}

// A newline in a logged value would let the rest of the value pass for a log line of its own.
// Escapes turn it into two visible characters, while bytes of UTF-8 text go through unchanged.
TEST(MessagingLog, EscapesEveryControlCharacterSoThatNoValueStartsALine) {
    // The backslash is escaped too, so the two forms stay apart: a real newline becomes \n, and a
    // backslash followed by n becomes \\n. The row with the NUL passes its length, 19, because a
    // string made from the bare literal would end after "nul".
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain text, UTF-8 \xe2\x82\xac", "plain text, UTF-8 \xe2\x82\xac"},
        {"pt1\nsoapInterface: forged", "pt1\\nsoapInterface: forged"},
        {"a\r\tb", "a\\r\\tb"},
        {std::string("nul\0bell\a del\x7f esc\x1b", 19), "nul\\x00bell\\x07 del\\x7f esc\\x1b"},
        {"back\\slash\\n", "back\\\\slash\\\\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_for_log(c.in), c.out) << c.in;
}

// Writes a shell script and returns its path. The execute bits are needed because run_child gets
// the path as a program to start, and the kernel then finds the shell through the #! line.
std::string script(const std::string& dir, const std::string& name, const std::string& body) {
    std::string path = dir + "/" + name;
    kalvor_test::write_file(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    return path;
}

// Four ways a child can end, each with its own outcome: a normal exit with any status, a program
// that cannot be started, and output beyond the limit.
TEST(MessagingChildProcess, PassesInputAndOutputWithinLimits) {
    const std::string dir = kalvor_test::temp_dir("msg-child");
    // cat writes back while it is still reading. A runner that sent all 4194304 bytes before
    // reading any would stop with both pipes full, each side waiting for the other, so input and
    // output have to be served together.
    const std::string big(4 << 20, 'x');  // more than a pipe holds, both ways
    ChildResult echo = run_child("/bin/cat", big, 10000, 8 << 20);
    EXPECT_EQ(echo.outcome, ChildResult::Outcome::Exited);
    EXPECT_EQ(echo.exit_status, 0);
    EXPECT_EQ(echo.output.size(), big.size());

    // A status other than 0 still counts as Exited, and the output written before it is kept.
    // Whether 3 means failure is for the caller to decide.
    ChildResult status = run_child(script(dir, "exit3", "echo partial\nexit 3\n"), "", 10000, 1024);
    EXPECT_EQ(status.outcome, ChildResult::Outcome::Exited);
    EXPECT_EQ(status.exit_status, 3);
    EXPECT_EQ(status.output, "partial\n");

    // A program that does not exist is told apart from one that ran and failed, so the caller does
    // not have to guess from an exit status.
    EXPECT_EQ(run_child(dir + "/no-such-program", "x", 1000, 1024).outcome,
              ChildResult::Outcome::StartFailed);
    // yes writes without end, so the runner has to stop at 1 MiB by itself. TooLarge and not
    // TimedOut shows that the size limit acted, long before the 10 seconds were over.
    EXPECT_EQ(run_child(script(dir, "flood", "yes\n"), "", 10000, 1 << 20).outcome,
              ChildResult::Outcome::TooLarge);
}

TEST(MessagingChildProcess, KillsAServiceThatOutlivesItsTime) {
    const std::string dir = kalvor_test::temp_dir("msg-child-slow");
    // The child of the service holds the output pipe too: the whole process
    // group must go.
    const std::string slow = script(dir, "slow", "sleep 30 &\nsleep 30\n");
    // The steady clock does not jump when the system time is set, so the measured time can be
    // trusted as an upper bound.
    auto start = std::chrono::steady_clock::now();
    ChildResult r = run_child(slow, "", 300, 1024);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.outcome, ChildResult::Outcome::TimedOut);
    // The limit given was 300 ms and the sleeps last 30 s. If just the shell were killed, the
    // background sleep would keep the output pipe open, and a runner waiting for its end would
    // come back after about 30 s, well past this bound.
    EXPECT_LT(took, std::chrono::seconds(5));
}

// About 1.1 million million, far above what a test stores. It is passed for the quota in calls,
// the quota in bytes and the number of expired calls a purge may leave, wherever a test is not
// about that limit.
constexpr long long kNoLimit = 1LL << 40;

// Twenty threads set up the same store at the same moment, in a directory that does not exist yet,
// and each adds and finishes one call. The races are in making the directory, the file and the
// schema as much as in the writes.
TEST(MessagingStore, ConcurrentFirstWritersToAFreshStoreLoseNothing) {
    const std::string path = kalvor_test::temp_dir("msg-store") + "/sub/store.db";
    constexpr int kWriters = 20;
    const long long now = now_seconds();
    std::vector<std::thread> writers;
    // Sized before the threads start, and each writer touches just its own element, so no lock is
    // needed. EXPECT macros are kept out of the threads; the results are checked after the join.
    std::vector<std::string> errors(kWriters);
    // The loop variable is captured by value because it goes on changing while the threads run.
    // The path and the errors are captured by reference, which holds because all threads are
    // joined before either goes away.
    for (int i = 0; i < kWriters; ++i)
        writers.emplace_back([i, now, &path, &errors] {
            Store store;
            const std::string id = "id" + std::to_string(i);
            // The chain stops at the first step that fails, so the stored error belongs to that
            // step and is not overwritten by a later one.
            if (!store.create(path) ||
                store.add_message(id, now, now + 600, "request " + id, kNoLimit, kNoLimit) !=
                    Store::Added::Yes ||
                !store.finish_message(id, "result " + id, i % 2 == 0))
                errors[i] = store.error();
        });
    for (auto& t : writers) t.join();
    for (int i = 0; i < kWriters; ++i) EXPECT_EQ(errors[i], "") << i;
    // Reads back through a new Store, so what it finds is what reached the file, not something a
    // writer still had in memory. A lost call shows as a failed find, a mixed-up one as a wrong
    // result or fault flag.
    Store store;
    ASSERT_TRUE(store.open(path)) << store.error();
    for (int i = 0; i < kWriters; ++i) {
        StoredMessage m;
        ASSERT_TRUE(store.find_message("id" + std::to_string(i), m)) << i;
        EXPECT_TRUE(m.done);
        EXPECT_EQ(m.is_fault, i % 2 == 0);
        EXPECT_EQ(m.result, "result id" + std::to_string(i));
    }
    // Adding an id a second time is refused and does not replace the first call; the caller learns
    // it from IdTaken, which is not an error of the database.
    EXPECT_EQ(store.add_message("id3", now, now + 600, "again", kNoLimit, kNoLimit), Store::Added::IdTaken);
}

TEST(MessagingStore, IsPrivateToItsOwner) {
    const std::string dir = kalvor_test::temp_dir("msg-store-mode");
    // The doubled slash is on purpose: the empty part between the slashes must not be taken for a
    // directory, so the store has to end up in /made/below.
    const std::string path = dir + "/made//below/store.db";
    // Fixes the mask so that the expected modes do not depend on who runs the tests: 0777 without
    // 022 is 0755 for the upper directory. The mask alone would also give 0755 and 0644 below, so
    // 0700 and 0600 must come from the store itself.
    umask(022);
    Store store;
    ASSERT_TRUE(store.create(path)) << store.error();
    const long long now = now_seconds();
    // A write makes SQLite create its -wal and -shm files. The store stays open during the checks,
    // since SQLite normally removes both when the last connection closes.
    ASSERT_EQ(store.add_message("a", now, now + 60, "r", kNoLimit, kNoLimit), Store::Added::Yes);
    // The directory that holds the store is private; those above it are
    // made as mkdir -p makes them.
    struct stat st;
    ASSERT_EQ(stat((dir + "/made").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_EQ(stat((dir + "/made/below").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The empty suffix is the database itself. The other two hold the same contents, pages not yet
    // moved to the database and their index, so they need the same mode.
    for (const char* file : {"", "-wal", "-shm"}) {
        ASSERT_EQ(stat((path + file).c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
    // A store made readable by others before is made private when opened.
    store.close();
    // Loosens the mode while the store is closed, so the 0600 found afterwards can come only from
    // open.
    chmod(path.c_str(), 0644);
    ASSERT_TRUE(store.open(path)) << store.error();
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The quota is applied when a call is added. In both rows the kept calls expire at now + 60, so
// the call named "later", added as of now + 61, finds their room free again under the very limits
// that refused it before.
TEST(MessagingStore, RefusesCallsBeyondItsQuotaAndCountsOnlyLiveOnes) {
    // One row per limit, with the other limit out of reach. For bytes, "12345" and "6789" make 9
    // of 10; "ab" would bring it to 11 and is refused. For entries, two calls fill the limit of 2
    // and the third is refused.
    const struct {
        const char* name;
        long long entries, bytes;
        std::vector<std::string> kept;  // accepted first
        std::string refused;            // then refused as full
        const char* why;
    } cases[] = {
        {"entries", 2, kNoLimit, {"one", "two"}, "three", "it keeps 2 calls, its limit"},
        {"bytes", 100, 10, {"12345", "6789"}, "ab", "past its limit of 10 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Store store;
        // A database of its own for each row; calls kept by one row would otherwise count against
        // the quota of the next.
        ASSERT_TRUE(store.create(kalvor_test::temp_dir("msg-store-quota") + "/" + c.name + ".db"));
        const long long now = now_seconds();
        int n = 0;
        for (const std::string& r : c.kept)
            EXPECT_EQ(store.add_message("k" + std::to_string(n++), now, now + 60, r, c.entries, c.bytes),
                      Store::Added::Yes);
        EXPECT_EQ(store.add_message("refused", now, now + 60, c.refused, c.entries, c.bytes),
                  Store::Added::Full);
        EXPECT_NE(store.error().find(c.why), std::string::npos) << store.error();
        // Full must mean that nothing was stored: an id that was refused cannot be found
        // afterwards.
        StoredMessage m;
        EXPECT_FALSE(store.find_message("refused", m));
        // Calls that have expired make room: a later call is taken.
        EXPECT_EQ(store.add_message("later", now + 61, now + 120, c.refused, c.entries, c.bytes),
                  Store::Added::Yes)
            << store.error();
    }
}

// An expired call goes in two steps. First its request and answer are cleared while its row and
// times stay, so that a late question can still be answered with "expired" and the ttl; later the
// row itself is removed.
TEST(MessagingStore, ExpiredCallsLoseTheirRequestAndAnswerAtOnceButKeepTheirTimes) {
    Store store;
    ASSERT_TRUE(store.create(kalvor_test::temp_dir("msg-store-purge") + "/store.db"));
    const long long now = now_seconds();
    // The caller supplies both times, so a call can be added that has already expired and the test
    // need not wait. Its ttl is (now - 1) - (now - 10) = 9 seconds, which is checked after the
    // purge.
    ASSERT_EQ(store.add_message("short", now - 10, now - 1, "secret request", kNoLimit, kNoLimit),
              Store::Added::Yes);
    ASSERT_EQ(store.add_message("long", now, now + 600, "request", kNoLimit, kNoLimit), Store::Added::Yes);
    ASSERT_TRUE(store.finish_message("long", "answer", false));
    // An answer that comes after its call expired is not kept.
    ASSERT_TRUE(store.finish_message("short", "late answer", false));
    ASSERT_TRUE(store.purge_expired(now, kNoLimit)) << store.error();
    StoredMessage m;
    ASSERT_TRUE(store.find_message("short", m));
    // finish_message returned true for the late answer, yet the call is not marked done and holds
    // no result: an answer that comes too late is dropped quietly and is no failure for the job
    // that brings it.
    EXPECT_FALSE(m.done);
    EXPECT_EQ(m.result, "");
    EXPECT_EQ(m.expires - m.created, 9);
    ASSERT_TRUE(store.find_message("long", m));
    EXPECT_EQ(m.result, "answer");
    // A purge takes the calls that expired since the last one.
    ASSERT_TRUE(store.purge_expired(now + 600, kNoLimit)) << store.error();
    ASSERT_TRUE(store.find_message("long", m));
    // The purge ran at now + 600, the very second at which this call expires, so a call counts as
    // expired from its expiry time on and not from the second after it.
    EXPECT_EQ(m.result, "");
    // What is left of expired calls goes after a day, or when there are too many.
    ASSERT_TRUE(store.purge_expired(now + 601, 0));
    // The purge allowed 0 expired calls to remain. Both had expired less than a day before,
    // "short" 602 seconds and "long" 1 second, so it is the count that removes them here, not
    // their age.
    EXPECT_FALSE(store.find_message("short", m));
    EXPECT_FALSE(store.find_message("long", m));
}

// These two are passed to claim_transaction, which asks them whether the claimant on record still
// lives. With a fixed answer the test can choose a live or a dead claimant without starting a
// process.
bool claimant_alive(const std::string&) { return true; }
bool claimant_dead(const std::string&) { return false; }

// A store written before transactions were settled again is upgraded in
// place; a transaction whose claimant died before its decision is claimed
// once and rolled back, one held by a live claimant is left to it.
TEST(MessagingStore, ClaimsAnUnsettledTransactionOnceAndRollsBackOneWithoutADecision) {
    const std::string path = kalvor_test::temp_dir("msg-store-claim") + "/store.db";
    {
        // Builds the old tables by hand, marked as user_version 1, with one transaction left
        // running. They lack what later code needs, such as the client's id and the text of each
        // request, so the set-up has to add it.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(
            sqlite3_exec(db,
                         "PRAGMA journal_mode=WAL;"
                         "CREATE TABLE messages (id TEXT PRIMARY KEY, created INTEGER NOT NULL, expires "
                         "INTEGER NOT NULL, request BLOB NOT NULL, done INTEGER NOT NULL DEFAULT 0, is_fault "
                         "INTEGER NOT NULL DEFAULT 0, result BLOB, finished INTEGER);"
                         "CREATE TABLE transactions (id INTEGER PRIMARY KEY, message_id TEXT, created "
                         "INTEGER NOT NULL, state TEXT NOT NULL, decision TEXT, outcome TEXT, finished "
                         "INTEGER);"
                         "CREATE TABLE transaction_parts (transaction_id INTEGER NOT NULL, request_id TEXT "
                         "NOT NULL, endpoint TEXT NOT NULL, bank_result TEXT, bank_transaction_id TEXT, "
                         "action_answer TEXT, PRIMARY KEY (transaction_id, request_id));"
                         "INSERT INTO transactions VALUES (1, NULL, 0, 'running', NULL, NULL, NULL);"
                         "PRAGMA user_version = 1;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(db);
    }
    Store store;
    ASSERT_TRUE(store.create(path)) << store.error();  // the set-up brings it up to date
    // A transfer with two parts, one for each bank. begin_transaction fills in the id and a global
    // id of 32 characters, which is why the record is passed as an object that can be changed.
    TransactionRecord t;
    t.client_id = "transfer-1";
    t.parts.resize(2);
    t.parts[0].request_id = "1";
    t.parts[0].endpoint = "http://bank-a/";
    t.parts[0].request = "<payment/>";
    t.parts[1].request_id = "2";
    t.parts[1].endpoint = "http://bank-b/";
    t.parts[1].request = "<deposit/>";
    const long long now = now_seconds();
    // "gone" is the name of the claimant, and its claim lasts until now + 300. The claims further
    // down are tried at now, so the time never runs out; just the check for a living claimant
    // decides.
    ASSERT_EQ(store.begin_transaction(t, "gone", now + 300), Store::Began::New) << store.error();
    EXPECT_EQ(t.global_id.size(), 32u);
    // Marks the first bank as one that still has to be told the decision. The second part is never
    // recorded, so after the claim its flag must still be false.
    t.parts[0].needs_action = true;
    ASSERT_TRUE(store.record_part(t.id, t.parts[0]));

    std::vector<long long> due;
    // The new transaction is listed although its claim runs for another 300 seconds. Being due
    // makes it a candidate; whether it may be taken is settled by claim_transaction.
    ASSERT_TRUE(store.due_transactions(now, now, false, 10, due));
    EXPECT_EQ(due,
              std::vector<long long>{t.id});  // the transaction from before the upgrade is never taken up
    TransactionRecord claimed;
    // The same call is made twice and just the answer about the claimant differs: alive gives Held
    // and changes nothing, dead gives Claimed even though the old claim has not run out.
    EXPECT_EQ(store.claim_transaction(t.id, "me", now, now + 60, claimant_alive, claimed),
              Store::Claim::Held);
    ASSERT_EQ(store.claim_transaction(t.id, "me", now, now + 60, claimant_dead, claimed),
              Store::Claim::Claimed);
    // No decision had been recorded when the claimant died, so no bank can have been told to
    // commit. The claim therefore decides ROLLBACK and records it in the same step.
    EXPECT_EQ(claimed.decision, "ROLLBACK");
    EXPECT_TRUE(claimed.parts[0].needs_action);
    EXPECT_FALSE(claimed.parts[1].needs_action);
    // The claim now belongs to "me", so a second settler is turned away as long as that claimant
    // is alive.
    EXPECT_EQ(store.claim_transaction(t.id, "other", now, now + 60, claimant_alive, claimed),
              Store::Claim::Held);
    std::string decision = "COMMIT";  // the coordinator that comes back too late follows the record
    // The decision goes in and comes out through the same string. COMMIT is offered, the record
    // already says ROLLBACK, and the call returns true with the recorded one. A caller must act on
    // what it gets back, not on what it passed.
    ASSERT_TRUE(store.record_decision(t.id, decision));
    EXPECT_EQ(decision, "ROLLBACK");

    ASSERT_TRUE(store.record_outcome(t.id, "me", "ROLLED BACK", true, now, now));
    // Finished comes before the question of who holds the claim: even with a dead claimant, a
    // settled transaction is not taken up again.
    EXPECT_EQ(store.claim_transaction(t.id, "other", now, now + 60, claimant_dead, claimed),
              Store::Claim::Finished);
    // A repeat is recognised by the client's id together with the same parts, and gets the id of
    // the first run instead of a new transaction. The same client id with a different request is a
    // Conflict, so an id cannot be used again for another transfer.
    TransactionRecord repeat = t;
    EXPECT_EQ(store.begin_transaction(repeat, "me", now + 300), Store::Began::Repeat);
    EXPECT_EQ(repeat.id, t.id);
    repeat.parts[1].request = "<deposit amount='2'/>";
    EXPECT_EQ(store.begin_transaction(repeat, "me", now + 300), Store::Began::Conflict);
}

// Runs SQL on a file without going through Store, to make databases that Store itself would not
// write. A failed ASSERT leaves just this helper, not the calling test, which then goes on with
// whatever file there is.
void write_sqlite(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// If open made a new store in place of a damaged one, calls and unfinished transactions would
// vanish without a word. Each kind of damage must therefore be reported, with its own reason.
TEST(MessagingStore, AFileThatIsNoStoreIsAnErrorNeverANewStore) {
    const std::string dir = kalvor_test::temp_dir("msg-store-damaged");
    // make prepares the file at the path it is given, and why is the end of the expected message.
    // The whole message is compared, path included, so a change of wording has to be made here as
    // well.
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;  // "" leaves no file
        const char* why;
    } cases[] = {
        {"missing", [](const std::string&) {}, "is missing (the server's set-up makes it)"},
        {"emptied", [](const std::string& p) { kalvor_test::write_file(p, ""); },
         "is empty (it was emptied or cut short)"},
        {"garbage", [](const std::string& p) { kalvor_test::write_file(p, std::string(8192, 'x')); },
         "is not a SQLite database (it was replaced or damaged)"},
        {"another program's database",
         [](const std::string& p) { write_sqlite(p, "CREATE TABLE notes (text TEXT)"); },
         "is not a store of this server (it was replaced)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name + ".db";
        c.make(path);
        // Kept to prove, after the failed set-up, that not a byte of the file was changed: what is
        // in it may still be wanted for a rescue.
        const std::string before = kalvor_test::read_file(path);
        Store store;
        EXPECT_FALSE(store.open(path));
        EXPECT_EQ(store.error(), "the message store " + path + " " + c.why);
        // The set-up refuses it too, and leaves it as it was.
        if (std::string(c.name) != "missing") {
            // A missing file is left out of this check, because making a store where there is none
            // is just what create is for.
            EXPECT_FALSE(store.create(path));
            EXPECT_EQ(store.error(), "the message store " + path + " " + c.why);
            EXPECT_EQ(kalvor_test::read_file(path), before);
        }
    }
}

// Two steps that must stay apart: open reports an old schema and leaves it alone, and create,
// which the set-up uses, upgrades it and keeps the calls.
TEST(MessagingStore, SetUpBringsAStoreOfTheFirstSchemaUpToDate) {
    const std::string path = kalvor_test::temp_dir("msg-store-v1") + "/store.db";
    // The far expiry time keeps the old call alive, so its answer has to survive the upgrade. The
    // table has no column for a failure text.
    write_sqlite(path,
                 "CREATE TABLE messages (id TEXT PRIMARY KEY, created INTEGER NOT NULL, expires INTEGER "
                 "NOT NULL, request BLOB NOT NULL, done INTEGER NOT NULL DEFAULT 0, is_fault INTEGER NOT "
                 "NULL DEFAULT 0, result BLOB, finished INTEGER);"
                 "INSERT INTO messages (id, created, expires, request, done, result) "
                 "VALUES ('old', 1, 9999999999, 'r', 1, 'answer');"
                 "PRAGMA user_version = 1;");
    Store store;
    EXPECT_FALSE(store.open(path));
    EXPECT_NE(store.error().find("has the schema of an earlier version"), std::string::npos) << store.error();
    ASSERT_TRUE(store.create(path)) << store.error();
    ASSERT_TRUE(store.open(path)) << store.error();
    StoredMessage m;
    ASSERT_TRUE(store.find_message("old", m));
    EXPECT_EQ(m.result, "answer");
    // The old row never had a failure, and after the upgrade it must read as an empty text rather
    // than as an error or a missing value.
    EXPECT_EQ(m.failure, "");
}

// A job may store its answer and then die. The report of its death must not replace the answer,
// and must still end a call that has none.
TEST(MessagingStore, AFailureEndsOnlyACallStillRunning) {
    Store store;
    ASSERT_TRUE(store.create(kalvor_test::temp_dir("msg-store-fail") + "/store.db"));
    const long long now = now_seconds();
    for (const char* id : {"running", "answered"})
        ASSERT_EQ(store.add_message(id, now, now + 60, "r", kNoLimit, kNoLimit), Store::Added::Yes);
    ASSERT_TRUE(store.finish_message("answered", "answer", false));
    // Both calls return true, although just one of them changes its row. The caller therefore
    // cannot tell from the result whether the failure was recorded.
    for (const char* id : {"running", "answered"}) ASSERT_TRUE(store.fail_message(id, "it died"));
    StoredMessage m;
    ASSERT_TRUE(store.find_message("running", m));
    EXPECT_TRUE(m.done);
    EXPECT_TRUE(m.is_fault);
    EXPECT_EQ(m.failure, "it died");
    ASSERT_TRUE(store.find_message("answered", m));
    EXPECT_EQ(m.failure, "");
    EXPECT_EQ(m.result, "answer");
}

// Places are limited across processes and must come back even when a holder is killed and runs no
// cleanup. The test fills both places, hands one to a forked process, and kills that process.
TEST(MessagingJobSlot, CountsRunningJobsAndGivesAPlaceBackWhenItsHolderEnds) {
    const std::string lock = kalvor_test::temp_dir("msg-jobs") + "/store.db.jobs";
    std::string error;
    // Three slots in one process count as three holders. A lock that belongs to the process as a
    // whole would not do, since taking it again would succeed for c as well.
    JobSlot a, b, c;
    EXPECT_EQ(a.take(lock, 2, error), JobSlot::Taken::Yes) << error;
    EXPECT_EQ(b.take(lock, 2, error), JobSlot::Taken::Yes) << error;
    // Busy is an ordinary answer for a full limit; Failed, tested at the end, is for a lock file
    // that cannot be used.
    EXPECT_EQ(c.take(lock, 2, error), JobSlot::Taken::Busy);
    // A forked job keeps the place its parent let go, until it ends.
    int ready[2];
    // Used just for its end of file: the parent's read returns 0 once both processes have closed
    // the writing end, and no byte is ever sent.
    ASSERT_EQ(pipe(ready), 0);
    pid_t job = fork();
    if (job == 0) {
        close(ready[0]);
        close(ready[1]);  // tells the parent it runs
        pause();
        // _exit and not exit, so that the child does not run the test program's own exit handlers
        // or flush output it inherited.
        _exit(0);
    }
    // The parent has to close its own copy first; while it is open, the read below would wait
    // forever.
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 0);
    close(ready[0]);
    // The parent lets go of a, but the child inherited it at the fork and still holds it. With b
    // that makes two of two, so c stays Busy. After the kill just b is left, and c gets its place.
    a.release();
    EXPECT_EQ(c.take(lock, 2, error), JobSlot::Taken::Busy);
    kill(job, SIGKILL);
    // Waits until the child has really ended, since its hold is dropped when the process goes and
    // not when the signal is sent.
    waitpid(job, nullptr, 0);
    EXPECT_EQ(c.take(lock, 2, error), JobSlot::Taken::Yes) << error;
    // The directory does not exist, so the lock file cannot be opened. That must not be taken for
    // a free place or a full one, and the error names the path.
    EXPECT_EQ(JobSlot().take("/nonexistent/dir/jobs", 2, error), JobSlot::Taken::Failed);
    EXPECT_NE(error.find("cannot open /nonexistent/dir/jobs"), std::string::npos) << error;
}

// Runs body in a forked process until the parent kills it; returns once
// body has run.
pid_t fork_holder(const std::function<void()>& body) {
    // The child closes its writing end after body has returned, so the parent's read waits for
    // exactly that. A body that ends the process early closes it as well: the parent then goes on,
    // and a failure shows in the checks that follow.
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        body();
        close(ready[1]);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char byte;
    EXPECT_EQ(read(ready[0], &byte, 1), 0);
    close(ready[0]);
    return pid;
}

TEST(MessagingJobSlot, ACallIsRunningWhileItsJobLivesAndGoneOnceItIsKilled) {
    const std::string lock = kalvor_test::temp_dir("msg-calls") + "/store.db.jobs";
    const std::string id = "0123456789abcdef0123456789abcdef";
    const std::string other = "fedcba9876543210fedcba9876543210";
    std::string error;
    // No lock file has been made yet. That is a plain Gone and not an error, because a call whose
    // job never started has no job running.
    EXPECT_EQ(call_job(lock, id, error), CallJob::Gone);  // no job ever ran
    pid_t job = fork_holder([&] {
        // Static, because a local slot would be destroyed when the lambda returns, before
        // fork_holder reaches its pause, and the call would look gone at once.
        static JobSlot slot;  // held until the process ends
        std::string e;
        if (slot.take(lock, 4, e) != JobSlot::Taken::Yes || !slot.hold_call(other, e) ||
            !slot.hold_call(id, e))
            _exit(1);
    });
    // Asked from another process than the one that holds the call, as a server does when a client
    // comes for an answer that is not there yet.
    EXPECT_EQ(call_job(lock, id, error), CallJob::Running) << error;
    EXPECT_EQ(call_job(lock, other, error), CallJob::Gone);  // marking a second call lets the first go
    kill(job, SIGKILL);
    waitpid(job, nullptr, 0);
    EXPECT_EQ(call_job(lock, id, error), CallJob::Gone);
}

// The CGI program run directly, the way the web server runs it.
struct CgiCase {
    // One request and what its answer must show. The status is matched against the start of the
    // output, right after "Status: ", and the text may stand anywhere in it.
    const char* name;
    std::string method;
    std::string body;
    const char* status;
    const char* text;  // in the answer
};

// Puts a request together from raw text. Nothing is escaped, so a test can place any blocks it
// likes, and an empty header leaves the Header element out altogether.
std::string envelope(const std::string& header, const std::string& body) {
    return "<?xml version=\"1.0\"?><S:Envelope xmlns:S=\"" KALVOR_SOAP_ENVELOPE_NS "\">" +
           (header.empty() ? "" : "<S:Header>" + header + "</S:Header>") + "<S:Body>" + body +
           "</S:Body></S:Envelope>";
}

// Runs the program with the environment a web server would set. The path of the configuration goes
// in as a variable, so each test can have its own without touching an installed one.
kalvor_test::ProcessResult run_cgi(const std::string& method, const std::string& body,
                                   const std::string& config) {
    return kalvor_test::run_cgi(kalvor_test::cgi("soapInterface.cgi"), body,
                                {{"KALVOR_MESSAGING_CONFIG", config},
                                 {"SERVER_NAME", "127.0.0.1"},
                                 {"SERVER_PORT", "8080"},
                                 {"SCRIPT_NAME", "/cgi-bin/soapInterface.cgi"}},
                                method);
}

// The server's set-up, which makes the store the configuration names.
void set_up(const std::string& config) {
    kalvor_test::ProcessOptions options;
    options.env = {{"KALVOR_MESSAGING_CONFIG", config}};
    // Needed before requests that use the store: opening it for a request never creates it, as the
    // store tests show, so without this step the answer would be about the missing store.
    kalvor_test::ProcessResult r =
        kalvor_test::run({kalvor_test::cgi("soapInterface.cgi"), "--set-up"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
}

// A forwarder with n forward_path elements (that no allow-forward line names).
std::string forwarder(int n) {
    // The number of entries is the point: forwarder(9) is one more than the default limit of 8, so
    // the request must be refused for its length before the addresses matter.
    std::string text = "<h:forwarder>";
    for (int i = 0; i < n; ++i) text += "<h:forward_path>http://127.0.0.1:1/relay</h:forward_path>";
    return text + "</h:forwarder>";
}

// Whatever a client sends, the program has to end normally and answer with a fault that says what
// is wrong. The last row is a good request, which shows that the others fail because of their
// content and not because of the configuration.
TEST(MessagingCgi, AnswersUnusableRequestsWithAClearFault) {
    const std::string dir = kalvor_test::temp_dir("msg-cgi");
    const std::string config = dir + "/messaging.conf";
    kalvor_test::write_file(config, "store " + dir + "/store.db\nroute http://echo.test/ stdio /bin/cat\n");
    set_up(config);
    // Opens the header block and leaves it open; each case adds its own elements and the closing
    // tag.
    const std::string hb = "<h:kalvor-header-block xmlns:h=\"" KALVOR_HEADER_NS "\">";
    const std::string add = "<m:Add xmlns:m=\"http://echo.test/\"><A>1</A></m:Add>";
    // The body of a request for a result: the answer to an accepted call is asked for with this
    // block and the message id in the header. The rows that use it vary just the id: malformed,
    // unknown, or absent.
    const std::string accepted = "<h:AsyncAccepted xmlns:h=\"" KALVOR_HEADER_NS "\"/>";
    // SOAP 1.1 sends faults over HTTP with status 500, so that status is expected even where the
    // client is at fault; 405 is for the wrong method. The configuration sets no limits, so
    // hopcount 9 and nine path entries meet the defaults of 8.
    const CgiCase cases[] = {
        {"get", "GET", "", "405", "accepts only HTTP POST"},
        {"malformed", "POST", "<S:Envelope><unclosed>", "500", "is not a SOAP 1.1 envelope"},
        {"not an envelope", "POST", "<order>1</order>", "500", "is not a SOAP 1.1 envelope"},
        {"doctype", "POST", "<!DOCTYPE x [<!ENTITY e \"boom\">]>" + envelope("", "<a>&e;</a>"), "500",
         "is not a SOAP 1.1 envelope"},
        {"no body block", "POST", envelope("", ""), "500", "the request has no body block"},
        {"bad hopcount", "POST",
         envelope(hb + "<h:forwarder><h:hopcount>many</h:hopcount></h:forwarder></h:kalvor-header-block>",
                  add),
         "500", "hopcount must be a whole number"},
        {"negative ttl", "POST",
         envelope(hb + "<h:ttl>-5</h:ttl><h:async>true</h:async></h:kalvor-header-block>", add), "500",
         "ttl must be a whole number"},
        {"malformed message id", "POST",
         envelope(hb + "<h:message_id>'; DROP TABLE messages; --</h:message_id></h:kalvor-header-block>",
                  accepted),
         "500", "unknown message id: '; DROP TABLE"},
        {"unknown message id", "POST",
         envelope(
             hb + "<h:message_id>0123456789abcdef0123456789abcdef</h:message_id></h:kalvor-header-block>",
             accepted),
         "500", "unknown message id: 0123456789abcdef0123456789abcdef"},
        {"no message id", "POST", envelope(hb + "</h:kalvor-header-block>", accepted), "500",
         "unknown message id: the request names none"},
        {"hopcount above the limit", "POST",
         envelope(hb + "<h:forwarder><h:hopcount>9</h:hopcount></h:forwarder></h:kalvor-header-block>", add),
         "500", "the messaging header is unusable: hopcount 9 is above the limit of 8"},
        {"forward path too long", "POST", envelope(hb + forwarder(9) + "</h:kalvor-header-block>", add),
         "500", "the messaging header is unusable: the forward path has 9 entries, more than the limit of 8"},
        {"relayed", "POST", envelope("", add), "200", "<A>1</A>"},
    };
    for (const CgiCase& c : cases) {
        SCOPED_TRACE(c.name);
        kalvor_test::ProcessResult r = run_cgi(c.method, c.body, config);
        // The exit status stays 0 for a fault too. To a web server another status would mean that
        // the program broke, and the fault might not reach the client.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind(std::string("Status: ") + c.status, 0), 0u) << r.out;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
    }
}

// A stdio service that writes its pid to pid_file and sleeps.
std::string sleeping_service(const std::string& dir, const std::string& pid_file) {
    const std::string service = dir + "/service.sh";
    // exec replaces the shell by sleep and keeps the process id, so the number in the file is that
    // of the process which has to die. Without exec it would name the shell, and the sleep could
    // live on unseen.
    kalvor_test::write_file(service, "#!/bin/sh\necho $$ > " + pid_file + "\nexec sleep 30\n");
    chmod(service.c_str(), 0700);
    return service;
}

// Waits up to 5 seconds, 500 times 10 ms, for the service to write its id. Text without a number
// reads as 0 and is tried again; 0 after the last try means that the service never started, so
// callers check for a positive id before they signal it.
pid_t pid_in(const std::string& pid_file) {
    pid_t pid = 0;
    for (int i = 0; i < 500 && pid <= 0; ++i) {
        usleep(10000);
        pid = static_cast<pid_t>(atoi(kalvor_test::read_file(pid_file).c_str()));
    }
    return pid;
}

// Gone, or a zombie that nobody has reaped yet, within two seconds.
bool ends_soon(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
        const std::string stat = kalvor_test::read_file("/proc/" + std::to_string(pid) + "/stat");
        // Searches from the end, because the program's name stands in parentheses and may itself
        // hold a parenthesis or a space. The state letter follows the last one, so ") Z " marks a
        // zombie. No parenthesis at all means there is nothing left to read: the process is gone.
        const size_t end = stat.rfind(')');
        if (end == std::string::npos || stat.compare(end, 4, ") Z ") == 0) return true;
        usleep(10000);
    }
    return false;
}

// The relay is waiting for a service that writes nothing, so no failed write can tell it that its
// client has left. It has to watch its output pipe while it waits, and end the service when the
// reading side closes.
TEST(MessagingCgi, ARelayWhoseWebServerClosesTheResponseEndsWithItsService) {
    const std::string dir = kalvor_test::temp_dir("msg-cgi-gone");
    const std::string config = dir + "/messaging.conf", pid_file = dir + "/pid";
    kalvor_test::write_file(config, "store " + dir + "/store.db\nroute http://sleep.test/ stdio " +
                                        sleeping_service(dir, pid_file) + "\n");
    const std::string body = envelope("", "<m:Sleep xmlns:m=\"http://sleep.test/\"/>");
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t relay = fork();
    if (relay == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        // Both originals must go after dup2. With in[1] open the relay would hold the writing end
        // of its own input, and with out[0] open it would be a reader of its own output, so the
        // parent's close below would go unnoticed.
        for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
        setenv("KALVOR_MESSAGING_CONFIG", config.c_str(), 1);
        setenv("REQUEST_METHOD", "POST", 1);
        setenv("CONTENT_LENGTH", std::to_string(body.size()).c_str(), 1);
        setenv("CONTENT_TYPE", "text/xml; charset=utf-8", 1);
        setenv("GATEWAY_INTERFACE", "CGI/1.1", 1);
        const std::string program = kalvor_test::cgi("soapInterface.cgi");
        execl(program.c_str(), program.c_str(), nullptr);
        // Reached just when execl fails; it ends the child so that it does not go on as a second
        // copy of the test program.
        _exit(127);
    }
    // The parent gives up the ends that belong to the relay, which leaves it with the writing end
    // of the input and the reading end of the output.
    close(in[0]);
    close(out[1]);
    ASSERT_EQ(write(in[1], body.data(), body.size()), static_cast<ssize_t>(body.size()));
    close(in[1]);
    // Once the id is there, the relay has read its request and started the service. Closing the
    // output earlier would test something else: a client that left before there was anything to
    // stop.
    const pid_t service = pid_in(pid_file);
    ASSERT_GT(service, 0);
    close(out[0]);  // the web server lets the response go: its client went away
    int status = 0;
    // Gives the relay up to 2 seconds to end and collects it if it does. waitpid returns 0 while
    // the relay is still running, so the loop ends early in the good case.
    for (int i = 0; i < 200 && waitpid(relay, &status, WNOHANG) == 0; ++i) usleep(10000);
    EXPECT_TRUE(ends_soon(service)) << "the service " << service << " outlived its relay";
    // The service sleeps for 30 seconds, so ending within 10 proves that it was stopped and did
    // not simply finish.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    kill(relay, SIGKILL);
    kill(service, SIGKILL);
    waitpid(relay, nullptr, 0);
}

// Here the relay gets SIGKILL, which no process can catch, so no code of its own can clean up. The
// end of the service has to be arranged beforehand, when it is started.
TEST(MessagingChildProcess, AServiceDiesWithTheProcessThatStartedIt) {
    const std::string dir = kalvor_test::temp_dir("msg-child-orphan");
    const std::string pid_file = dir + "/pid";
    const std::string service = sleeping_service(dir, pid_file);
    pid_t relay = fork();
    if (relay == 0) {
        // Blocks in the forked relay for as long as the service sleeps. Its own limit is 30
        // seconds, far beyond the 2 seconds allowed below, so a timeout cannot be what ends the
        // service.
        run_child(service, "", 30000, 1024);
        _exit(0);
    }
    const pid_t pid = pid_in(pid_file);
    ASSERT_GT(pid, 0);
    kill(relay, SIGKILL);
    waitpid(relay, nullptr, 0);
    EXPECT_TRUE(ends_soon(pid)) << "the service " << pid << " outlived its relay";
    kill(pid, SIGKILL);
}

// The server ignores SIGPIPE, and may block signals while it waits: none of
// that reaches the service, which runs in a process group of its own (the
// one that is killed when it outlives its time).
TEST(MessagingChildProcess, AServiceStartsAsANewProgramInAProcessGroupOfItsOwn) {
    const std::string dir = kalvor_test::temp_dir("msg-child-signals");
    // cat replaces the shell and prints its own entries in /proc, first the one line of stat and
    // then the lines of status, so the report describes the very process that run_child started.
    const std::string report = script(dir, "report", "exec cat /proc/self/stat /proc/self/status\n");
    sigset_t usr1, old_mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    // Blocked and ignored signals are both passed on to a new program by exec. The test sets one
    // of each, SIGUSR1 blocked and SIGPIPE ignored, so that a runner which does not reset them is
    // found out.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &old_mask), 0);
    struct sigaction ignore {
    }, old_pipe;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_pipe);
    ChildResult r = run_child(report, "", 10000, 1 << 16);
    // Puts the test program's own settings back before the first ASSERT, since a failed one
    // returns at once and would leave them changed for the tests that follow.
    sigaction(SIGPIPE, &old_pipe, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

    ASSERT_EQ(r.outcome, ChildResult::Outcome::Exited) << r.error;
    int pid = 0, group = 0;
    const size_t comm_end = r.output.find(") ");
    ASSERT_NE(comm_end, std::string::npos) << r.output;
    ASSERT_EQ(sscanf(r.output.c_str(), "%d", &pid), 1);
    // After the name in stat come the state, the parent's id and the process group. The first two
    // are read and skipped, and the third is kept. A group equal to the process id means that the
    // service leads a group of its own.
    ASSERT_EQ(sscanf(r.output.c_str() + comm_end + 2, "%*c %*d %d", &group), 1) << r.output;
    EXPECT_EQ(group, pid);
    // Reads one signal mask from status. Both names have six letters, so the newline, the name,
    // the colon and the tab make 9 characters before the 16 hexadecimal digits. A missing field
    // gives all bits set, which fails the checks instead of passing them.
    auto mask = [&](const char* field) {
        const size_t at = r.output.find(std::string("\n") + field + ":\t");
        return at == std::string::npos ? ~0ULL : std::stoull(r.output.substr(at + 9, 16), nullptr, 16);
    };
    EXPECT_EQ(mask("SigBlk"), 0u) << r.output;
    // Bits 31 and 32 are glibc's own signals 32 and 33, which its
    // posix_spawn leaves ignored in every program it starts.
    EXPECT_EQ(mask("SigIgn") & ~(3ULL << 31), 0u) << r.output;
}

// libcurl and libpq are loaded only by what needs them: a relay to a stdio
// service loads neither, whatever else its configuration names, and a
// PostgreSQL store brings libpq (the transactions are settled after the
// answer). LD_DEBUG=libs names every library the loader starts.
TEST(MessagingCgi, LoadsLibcurlAndLibpqOnlyWhenARequestNeedsThem) {
    // config_lines is added after the stdio route that the request uses, and env is given to the
    // program on top of its usual variables.
    struct Case {
        const char* what;
        std::string config_lines;
        std::map<std::string, std::string> env;
        bool loads_libpq;
    };
    // No request is sent to the other routes and endpoints; they are just named. Each row holds
    // something that could tempt the program to load a library early: a host name, https, a proxy,
    // or the setting that asks for libcurl.
    const Case cases[] = {
        {"stdio routes only", "", {}, false},
        {"numeric http route", "route http://other.test/ http http://127.0.0.1:1/x\n", {}, false},
        {"numeric IPv6 forward", "allow-forward http://[::1]:1/relay\n", {}, false},
        {"host name", "route http://other.test/ http http://localhost:1/x\n", {}, false},
        {"https endpoint", "allow-endpoint https://127.0.0.1:1/bank\n", {}, false},
        {"PostgreSQL store", "store postgresql:host=/nonexistent dbname=kalvor\n", {}, true},
        {"proxy",
         "route http://other.test/ http http://127.0.0.1:1/x\n",
         {{"http_proxy", "http://127.0.0.1:1"}},
         false},
        {"libcurl asked for",
         "allow-endpoint http://127.0.0.1:1/bank\n",
         {{"KALVOR_TRANSPORT_LIBCURL", "1"}},
         false},
    };
    const std::string dir = kalvor_test::temp_dir("msg-cgi-libraries");
    const std::string config = dir + "/messaging.conf";
    const std::string base = "route http://echo.test/ stdio /bin/cat\n";
    // The set-up runs once, with the SQLite store. The PostgreSQL row names a server that cannot
    // be reached, so setting that store up would fail.
    kalvor_test::write_file(config, "store " + dir + "/store.db\n" + base);
    set_up(config);
    const std::string body = envelope("", "<m:Add xmlns:m=\"http://echo.test/\"><A>1</A></m:Add>");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A later store line replaces the first.
        kalvor_test::write_file(config, "store " + dir + "/store.db\n" + base + c.config_lines);
        std::map<std::string, std::string> env = c.env;
        env["KALVOR_MESSAGING_CONFIG"] = config;
        // The loader writes its report to standard error, so the names of the libraries are looked
        // for in r.err, while the answer stays alone in r.out.
        env["LD_DEBUG"] = "libs";
        kalvor_test::ProcessResult r = kalvor_test::run_cgi(kalvor_test::cgi("soapInterface.cgi"), body, env);
        // Holds for the PostgreSQL row as well: a relay answers its client even though that store
        // cannot be reached.
        EXPECT_NE(r.out.find("<A>1</A>"), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("/libpq.so") != std::string::npos, c.loads_libpq) << r.err;
        EXPECT_EQ(r.err.find("/libcurl.so"), std::string::npos) << r.err;
    }
}

// The client can do nothing about a bad configuration, so the fault code is Server. The set-up is
// not run: the configuration is read first, and its error is reported before any store matters.
TEST(MessagingCgi, UnusableConfigurationIsAServerFault) {
    const std::string dir = kalvor_test::temp_dir("msg-cgi-config");
    const std::string body = envelope("", "<m:Add xmlns:m=\"http://echo.test/\"/>");
    kalvor_test::ProcessResult missing = run_cgi("POST", body, dir + "/absent.conf");
    EXPECT_NE(missing.out.find("SOAP-ENV:Server"), std::string::npos) << missing.out;
    EXPECT_NE(missing.out.find("configuration is unusable: cannot read"), std::string::npos) << missing.out;
    kalvor_test::write_file(dir + "/bad.conf", "route http://echo.test/ exec /bin/sh\n");
    kalvor_test::ProcessResult bad = run_cgi("POST", body, dir + "/bad.conf");
    EXPECT_NE(bad.out.find("line 1: route kind must be stdio or http"), std::string::npos) << bad.out;
}

const char* const kPaymentNs = KALVOR_PAYMENT_REQUEST_NS;
const char* const kDepositNs = KALVOR_DEPOSIT_REQUEST_NS;

// A transaction body: TransactionControl naming the bank for ids 1 and 2,
// then blocks.
std::string transaction(const std::string& blocks) {
    // Both ids name the one endpoint that the configuration of the test allows, so the endpoints
    // are in order and each case fails for the blocks it adds.
    return "<t:TransactionControl xmlns:t=\"" KALVOR_TRANSACTION_NS
           "\">"
           "<endpoint transactionRequestID=\"1\">http://bank.test/</endpoint>"
           "<endpoint transactionRequestID=\"2\">http://bank.test/</endpoint></t:TransactionControl>" +
           blocks;
}
// The id ties a block to the endpoint with the same transactionRequestID in TransactionControl.
// The content is put in as it is, so a block can hold two requests or something that is no
// request.
std::string body_block(const char* id, const std::string& content) {
    return std::string("<t:TransactionBodyBlock xmlns:t=\"" KALVOR_TRANSACTION_NS
                       "\" transactionRequestID=\"") +
           id + "\">" + content + "</t:TransactionBodyBlock>";
}
// Name and namespace are separate arguments so that a test can pair them wrongly, such as a
// DepositRequest in the payment's namespace.
std::string bank_request(const char* name, const char* ns) {
    return std::string("<p:") + name + " xmlns:p=\"" + ns +
           "\"><account>ivalo1234</account><amount>1</amount></p:" + name + ">";
}
const std::string kPayment = body_block("1", bank_request("PaymentRequest", kPaymentNs));
const std::string kDeposit = body_block("2", bank_request("DepositRequest", kDepositNs));
// The message by which the server tells a bank its decision. A client that could pass one through
// would decide over the money in place of the coordinator, so it is refused wherever in the body
// it stands.
const std::string kAction = "<t:TransactionAction xmlns:t=\"" KALVOR_TRANSACTION_NS
                            "\" transactionID=\"pt1\">COMMIT</t:TransactionAction>";

TEST(MessagingCgi, TheCoordinatorRunsOnlyWhatATransferIs) {
    const std::string dir = kalvor_test::temp_dir("msg-cgi-transaction");
    const std::string config = dir + "/messaging.conf";
    // The store named here is never set up, so these refusals have to come from the request alone,
    // without a store to record anything in.
    kalvor_test::write_file(config, "store " + dir + "/store.db\nallow-endpoint http://bank.test/\n");
    // A transfer is exactly one payment and one deposit, each in a block of its own and in its own
    // namespace. In "two payments" the second takes the place of the deposit, so two rules are
    // broken, and the row fixes which one is reported.
    const struct {
        const char* name;
        std::string body;
        std::string fault;
    } cases[] = {
        {"deposit only", transaction(kDeposit), "the transaction holds no PaymentRequest"},
        {"payment only", transaction(kPayment), "the transaction holds no DepositRequest"},
        {"two payments", transaction(kPayment + body_block("2", bank_request("PaymentRequest", kPaymentNs))),
         "the transaction holds more than one PaymentRequest"},
        {"client-sent action in a body block", transaction(kPayment + kDeposit + body_block("3", kAction)),
         "a transaction request may not hold a TransactionAction: only the messaging server decides COMMIT "
         "or ROLLBACK"},
        {"client-sent action as a block of its own", transaction(kPayment + kAction + kDeposit),
         "may not hold a TransactionAction"},
        {"client-sent action beside the payment",
         transaction(body_block("1", bank_request("PaymentRequest", kPaymentNs) + kAction) + kDeposit),
         "may not hold a TransactionAction"},
        {"client-sent action in TransactionControl",
         "<t:TransactionControl xmlns:t=\"" KALVOR_TRANSACTION_NS "\">" + kAction + "</t:TransactionControl>",
         "may not hold a TransactionAction"},
        {"another request", transaction(kPayment + body_block("2", bank_request("Withdraw", kDepositNs))),
         "the TransactionBodyBlock 2 holds {" + std::string(kDepositNs) +
             "}Withdraw, which is neither a PaymentRequest nor a DepositRequest"},
        {"a deposit in the payment's namespace",
         transaction(kPayment + body_block("2", bank_request("DepositRequest", kPaymentNs))),
         "which is neither a PaymentRequest nor a DepositRequest"},
        {"two requests in one block",
         transaction(body_block(
             "1", bank_request("PaymentRequest", kPaymentNs) + bank_request("DepositRequest", kDepositNs))),
         "the TransactionBodyBlock 1 holds more than one request"},
        {"endpoint not allowed",
         "<t:TransactionControl xmlns:t=\"" KALVOR_TRANSACTION_NS
         "\"><endpoint transactionRequestID=\"1\">http://attacker.test/</endpoint></t:TransactionControl>" +
             kPayment + kDeposit,
         "the transaction endpoint is not allowed: \"http://attacker.test/\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kalvor_test::ProcessResult r = run_cgi("POST", envelope("", c.body), config);
        EXPECT_EQ(r.out.rfind("Status: 500", 0), 0u) << r.out;
        // Client and not Server: the request itself is wrong, and sending it again unchanged will
        // not help.
        EXPECT_NE(r.out.find("<faultcode>SOAP-ENV:Client</faultcode>"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.fault), std::string::npos) << r.out;
    }
}

TEST(MessagingCgi, FaultactorIsTheConfiguredServerNeverTheHostHeader) {
    const std::string dir = kalvor_test::temp_dir("msg-cgi-actor");
    // No route has this namespace, so each case gets a fault, which is where a faultactor can
    // appear.
    const std::string body = envelope("", "<m:Add xmlns:m=\"http://nowhere.test/\"/>");
    const struct {
        const char* name;
        std::string config;
        std::string script;
        const char* actor;  // nullptr: no faultactor
    } cases[] = {
        {"configured", "server-url http://127.0.0.1:8080\n", "/cgi-bin/soapInterface2.cgi",
         "<faultactor>http://127.0.0.1:8080/cgi-bin/soapInterface2.cgi</faultactor>"},
        {"not configured", "", "/cgi-bin/soapInterface.cgi",
         "<faultactor>/cgi-bin/soapInterface.cgi</faultactor>"},
        {"nothing to name", "", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string config = dir + "/" + c.name + ".conf";
        kalvor_test::write_file(config, "store " + dir + "/store.db\n" + c.config);
        // SERVER_NAME and HTTP_HOST can come from the request, so they are given a name that must
        // appear nowhere in the answer. What may appear is server-url with SCRIPT_NAME after it;
        // without server-url, the script path alone.
        kalvor_test::ProcessResult r = kalvor_test::run_cgi(kalvor_test::cgi("soapInterface.cgi"), body,
                                                            {{"KALVOR_MESSAGING_CONFIG", config},
                                                             {"SERVER_NAME", "attacker.example"},
                                                             {"HTTP_HOST", "attacker.example"},
                                                             {"SERVER_PORT", "8080"},
                                                             {"SCRIPT_NAME", c.script}});
        EXPECT_NE(r.out.find("no service is configured"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("attacker"), std::string::npos) << r.out;
        // With neither an address nor a script path there is nothing to name, and the element has
        // to be left out rather than sent empty.
        if (c.actor)
            EXPECT_NE(r.out.find(c.actor), std::string::npos) << r.out;
        else
            EXPECT_EQ(r.out.find("faultactor"), std::string::npos) << r.out;
    }
}

}  // namespace
