// The message store's asynchronous calls on its SQLite engine: concurrent
// writers, its file's mode, the quota, expiry, and files that are no store.
#include "process.h"
#include "store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>

#include <functional>
#include <thread>
#include <vector>

using namespace messaging;

namespace {

// Runs Store against real SQLite files in temporary directories and checks both what its calls
// return and what the file then holds. create makes a store or brings an older one up to date,
// while open takes just a store that is already there and current. A call goes in with
// add_message, is ended by finish_message or fail_message and is read back with find_message;
// purge_expired clears what has run out. Times are passed in as arguments, so the tests reach
// expiry by giving a later time instead of waiting. kNoLimit, about a million million, stands
// where a quota must not matter.
constexpr long long kNoLimit = 1LL << 40;

TEST(MessagingStore, ConcurrentFirstWritersToAFreshStoreLoseNothing) {
    // The folder sub does not exist yet, so the threads race to make the directory and the tables
    // as well as to write their rows.
    const std::string path = kalvor_test::temp_dir("msg-store") + "/sub/store.db";
    constexpr int kWriters = 20;
    const long long now = now_seconds();
    std::vector<std::thread> writers;
    // One slot for each thread, sized before the first one starts: no slot is shared and the
    // vector never moves, so no lock is needed.
    std::vector<std::string> errors(kWriters);
    for (int i = 0; i < kWriters; ++i)
        writers.emplace_back([i, now, &path, &errors] {
            // A Store of its own in each thread makes them compete for the file through separate
            // connections, not for one object.
            Store store;
            const std::string id = "id" + std::to_string(i);
            if (!store.create(path) ||
                store.add_message(id, now, now + 600, "request " + id, kNoLimit, kNoLimit) !=
                    Store::Added::Yes ||
                !store.finish_message(id, "result " + id, i % 2 == 0))
                errors[i] = store.error();
        });
    // The slots may be read only after the joins, which also make the threads' writes visible
    // here.
    for (auto& t : writers) t.join();
    for (int i = 0; i < kWriters; ++i) EXPECT_EQ(errors[i], "") << i;
    Store store;
    ASSERT_TRUE(store.open(path)) << store.error();
    for (int i = 0; i < kWriters; ++i) {
        StoredMessage m;
        ASSERT_TRUE(store.find_message("id" + std::to_string(i), m)) << i;
        EXPECT_TRUE(m.done);
        EXPECT_EQ(m.is_fault, i % 2 == 0);
        EXPECT_EQ(m.result, "result id" + std::to_string(i));
    }
    // Thread 3 has already added and finished id3. Being answered does not free an id, so the
    // second request is turned away.
    EXPECT_EQ(store.add_message("id3", now, now + 600, "again", kNoLimit, kNoLimit), Store::Added::IdTaken);
}

TEST(MessagingStore, IsPrivateToItsOwner) {
    const std::string dir = kalvor_test::temp_dir("msg-store-mode");
    // The doubled slash is deliberate: making the directories has to cope with an empty name in
    // the path.
    const std::string path = dir + "/made//below/store.db";
    // The modes below depend on the umask: with 022, a directory made with 0777 comes out as 0755.
    // It holds for the whole process, so also for tests that run later.
    umask(022);
    Store store;
    ASSERT_TRUE(store.create(path)) << store.error();
    const long long now = now_seconds();
    // A write brings the -wal and -shm files into being. SQLite removes them when the last
    // connection closes, so they are checked before close().
    ASSERT_EQ(store.add_message("a", now, now + 60, "r", kNoLimit, kNoLimit), Store::Added::Yes);
    // The directory that holds the store is private; those above it are
    // made as mkdir -p makes them.
    struct stat st;
    ASSERT_EQ(stat((dir + "/made").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_EQ(stat((dir + "/made/below").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The empty suffix is the database itself. The write-ahead log holds message contents too, so
    // a private database beside a readable log would protect nothing.
    for (const char* file : {"", "-wal", "-shm"}) {
        ASSERT_EQ(stat((path + file).c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
    // A store made readable by others before is made private when opened.
    store.close();
    chmod(path.c_str(), 0644);
    ASSERT_TRUE(store.open(path)) << store.error();
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(MessagingStore, RefusesCallsBeyondItsQuotaAndCountsOnlyLiveOnes) {
    // One limit is tested at a time. In the first row two calls fill the 2 entries; in the second,
    // 5 + 4 = 9 bytes fit under 10 and 2 more would make 11, while its 100 entries are never
    // reached.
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
        ASSERT_TRUE(store.create(kalvor_test::temp_dir("msg-store-quota") + "/" + c.name + ".db"));
        const long long now = now_seconds();
        int n = 0;
        for (const std::string& r : c.kept)
            EXPECT_EQ(store.add_message("k" + std::to_string(n++), now, now + 60, r, c.entries, c.bytes),
                      Store::Added::Yes);
        EXPECT_EQ(store.add_message("refused", now, now + 60, c.refused, c.entries, c.bytes),
                  Store::Added::Full);
        EXPECT_NE(store.error().find(c.why), std::string::npos) << store.error();
        StoredMessage m;
        // A refused call must leave no row behind, or its id would be taken when the client tries
        // again.
        EXPECT_FALSE(store.find_message("refused", m));
        // Calls that have expired make room: a later call is taken.
        EXPECT_EQ(store.add_message("later", now + 61, now + 120, c.refused, c.entries, c.bytes),
                  Store::Added::Yes)
            << store.error();
    }
}

TEST(MessagingStore, ExpiredCallsLoseTheirRequestAndAnswerAtOnceButKeepTheirTimes) {
    Store store;
    ASSERT_TRUE(store.create(kalvor_test::temp_dir("msg-store-purge") + "/store.db"));
    const long long now = now_seconds();
    // Created 10 seconds ago and expired 1 second ago, so it is past its time from the start.
    ASSERT_EQ(store.add_message("short", now - 10, now - 1, "secret request", kNoLimit, kNoLimit),
              Store::Added::Yes);
    ASSERT_EQ(store.add_message("long", now, now + 600, "request", kNoLimit, kNoLimit), Store::Added::Yes);
    ASSERT_TRUE(store.finish_message("long", "answer", false));
    // An answer that comes after its call expired is not kept.
    ASSERT_TRUE(store.finish_message("short", "late answer", false));
    // The second argument is how many expired calls may leave their times behind. With kNoLimit
    // none is removed for being one too many.
    ASSERT_TRUE(store.purge_expired(now, kNoLimit)) << store.error();
    StoredMessage m;
    ASSERT_TRUE(store.find_message("short", m));
    // finish_message returned true for the late answer although it stored nothing, so its success
    // does not prove that an answer was kept.
    EXPECT_FALSE(m.done);
    EXPECT_EQ(m.result, "");
    // The times outlive the contents: (now - 1) - (now - 10) = 9.
    EXPECT_EQ(m.expires - m.created, 9);
    ASSERT_TRUE(store.find_message("long", m));
    EXPECT_EQ(m.result, "answer");
    // A purge takes the calls that expired since the last one.
    ASSERT_TRUE(store.purge_expired(now + 600, kNoLimit)) << store.error();
    // The purge ran at now + 600, the very second this call expires, so a call counts as expired
    // from that second on.
    ASSERT_TRUE(store.find_message("long", m));
    EXPECT_EQ(m.result, "");
    // What is left of expired calls goes after a day, or when there are too many.
    ASSERT_TRUE(store.purge_expired(now + 601, 0));
    // Both calls expired far less than a day ago. It is the limit of 0 that removes them, not
    // their age.
    EXPECT_FALSE(store.find_message("short", m));
    EXPECT_FALSE(store.find_message("long", m));
}

// Writes through SQLite directly, past Store, to leave a file that Store did not make. A failed
// ASSERT here returns from this helper only; the calling test goes on with the failure noted.
void write_sqlite(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

TEST(MessagingStore, AFileThatIsNoStoreIsAnErrorNeverANewStore) {
    const std::string dir = kalvor_test::temp_dir("msg-store-damaged");
    // SQLite alone would not refuse all of these: it takes an empty file for a new database, and
    // the last case is a valid database with a foreign table. The store has to tell them apart
    // itself.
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
        // Read before open and create run, so the comparison at the end covers both.
        const std::string before = kalvor_test::read_file(path);
        Store store;
        EXPECT_FALSE(store.open(path));
        EXPECT_EQ(store.error(), "the message store " + path + " " + c.why);
        // The set-up refuses it too, and leaves it as it was.
        if (std::string(c.name) != "missing") {
            // The missing case is left out because create makes a new store where there is no
            // file.
            EXPECT_FALSE(store.create(path));
            EXPECT_EQ(store.error(), "the message store " + path + " " + c.why);
            EXPECT_EQ(kalvor_test::read_file(path), before);
        }
    }
}

TEST(MessagingStore, SetUpBringsAStoreOfTheFirstSchemaUpToDate) {
    const std::string path = kalvor_test::temp_dir("msg-store-v1") + "/store.db";
    // The messages table of the first schema has no column for a failure's text, and user_version
    // 1 marks its age. The expiry lies far ahead, so the row is still live when it is read back.
    write_sqlite(path,
                 "CREATE TABLE messages (id TEXT PRIMARY KEY, created INTEGER NOT NULL, expires INTEGER "
                 "NOT NULL, request BLOB NOT NULL, done INTEGER NOT NULL DEFAULT 0, is_fault INTEGER NOT "
                 "NULL DEFAULT 0, result BLOB, finished INTEGER);"
                 "INSERT INTO messages (id, created, expires, request, done, result) "
                 "VALUES ('old', 1, 9999999999, 'r', 1, 'answer');"
                 "PRAGMA user_version = 1;");
    Store store;
    // open reports the old schema and changes nothing; the upgrade is left to create.
    EXPECT_FALSE(store.open(path));
    EXPECT_NE(store.error().find("has the schema of an earlier version"), std::string::npos) << store.error();
    ASSERT_TRUE(store.create(path)) << store.error();
    ASSERT_TRUE(store.open(path)) << store.error();
    StoredMessage m;
    ASSERT_TRUE(store.find_message("old", m));
    EXPECT_EQ(m.result, "answer");
    // A row from before the upgrade reads as a call that did not fail.
    EXPECT_EQ(m.failure, "");
}

TEST(MessagingStore, AFailureEndsOnlyACallStillRunning) {
    Store store;
    ASSERT_TRUE(store.create(kalvor_test::temp_dir("msg-store-fail") + "/store.db"));
    const long long now = now_seconds();
    for (const char* id : {"running", "answered"})
        ASSERT_EQ(store.add_message(id, now, now + 60, "r", kNoLimit, kNoLimit), Store::Added::Yes);
    ASSERT_TRUE(store.finish_message("answered", "answer", false));
    // fail_message returns true for the answered call too, though it leaves that one alone:
    // whichever ending comes first stands.
    for (const char* id : {"running", "answered"}) ASSERT_TRUE(store.fail_message(id, "it died"));
    StoredMessage m;
    ASSERT_TRUE(store.find_message("running", m));
    // A failed call counts as done and as a fault, so whoever asks for its result gets an end and
    // does not wait on.
    EXPECT_TRUE(m.done);
    EXPECT_TRUE(m.is_fault);
    EXPECT_EQ(m.failure, "it died");
    ASSERT_TRUE(store.find_message("answered", m));
    EXPECT_EQ(m.failure, "");
    EXPECT_EQ(m.result, "answer");
}

}  // namespace
