// The record of transactions: the claim and decision rules, on the SQLite
// engine and against an engine of the test's own.
#include "process.h"
#include "store.h"
#include "store_engine.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <vector>

using namespace messaging;

namespace {

// Checks how a transaction's record goes from running to decided to finished, and who may move it
// on. The first test takes one through its whole life in a SQLite file: begun, claimed by another
// process after its coordinator died, decided, finished and asked for again. The others give Store
// a OneRow engine, so that one Standing before and one after show what claim_transaction or
// record_decision did. Whether a claim's holder still lives is asked through a callback, and these
// two functions answer it with a fixed yes or no.
bool claimant_alive(const std::string&) { return true; }
// With this answer a claim can be taken over before its time is up, as after the death of the
// process that held it.
bool claimant_dead(const std::string&) { return false; }

// A store written before transactions were settled again is upgraded in
// place; a transaction whose claimant died before its decision is claimed
// once and rolled back, one held by a live claimant is left to it.
TEST(MessagingStore, ClaimsAnUnsettledTransactionOnceAndRollsBackOneWithoutADecision) {
    const std::string path = kalvor_test::temp_dir("msg-store-claim") + "/store.db";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        // The first schema has no client id and no claim on a transaction, and no request text on
        // its parts. Row 1 is left running there, with nothing in it that would allow it to be
        // settled again.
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
    // The claim is held by "gone" for 300 seconds from the start. begin_transaction also fills in
    // t.id and t.global_id, which the calls below rely on.
    ASSERT_EQ(store.begin_transaction(t, "gone", now + 300), Store::Began::New) << store.error();
    EXPECT_EQ(t.global_id.size(), 32u);
    // Set on the first part alone, so that the claim below shows the flag is kept for each part by
    // itself.
    t.parts[0].needs_action = true;
    ASSERT_TRUE(store.record_part(t.id, t.parts[0]));

    std::vector<long long> due;
    // The transaction is listed although its claim runs to now + 300. Being due does not make it
    // free to take; claim_transaction decides that.
    ASSERT_TRUE(store.due_transactions(now, now, false, 10, due));
    EXPECT_EQ(due,
              std::vector<long long>{t.id});  // the transaction from before the upgrade is never taken up
    TransactionRecord claimed;
    // The same claim is tried twice, and just the answer about the holder differs: a live one
    // within its time keeps the transaction, a dead one loses it at once.
    EXPECT_EQ(store.claim_transaction(t.id, "me", now, now + 60, claimant_alive, claimed),
              Store::Claim::Held);
    ASSERT_EQ(store.claim_transaction(t.id, "me", now, now + 60, claimant_dead, claimed),
              Store::Claim::Claimed);
    // Nothing was decided before the coordinator died, so the claim itself records ROLLBACK.
    EXPECT_EQ(claimed.decision, "ROLLBACK");
    EXPECT_TRUE(claimed.parts[0].needs_action);
    EXPECT_FALSE(claimed.parts[1].needs_action);
    // "me" now holds it until now + 60, and a decided transaction is guarded by its claim just as
    // a running one is.
    EXPECT_EQ(store.claim_transaction(t.id, "other", now, now + 60, claimant_alive, claimed),
              Store::Claim::Held);
    std::string decision = "COMMIT";  // the coordinator that comes back too late follows the record
    // The string goes in as a proposal and comes back as what the record says. The call succeeds
    // even when the proposal lost, so the caller must act on the string and not on what it
    // proposed.
    ASSERT_TRUE(store.record_decision(t.id, decision));
    EXPECT_EQ(decision, "ROLLBACK");

    // Reported in the name of the claim's holder. Once finished, the transaction cannot be claimed
    // again, even with its holder dead.
    ASSERT_TRUE(store.record_outcome(t.id, "me", "ROLLED BACK", true, now, now));
    EXPECT_EQ(store.claim_transaction(t.id, "other", now, now + 60, claimant_dead, claimed),
              Store::Claim::Finished);
    // The same client id with the same parts is a retry and gets the old transaction. One changed
    // request under that id is a conflict, as the id stands for one transfer.
    TransactionRecord repeat = t;
    EXPECT_EQ(store.begin_transaction(repeat, "me", now + 300), Store::Began::Repeat);
    EXPECT_EQ(repeat.id, t.id);
    repeat.parts[1].request = "<deposit amount='2'/>";
    EXPECT_EQ(store.begin_transaction(repeat, "me", now + 300), Store::Began::Conflict);
}

// An engine that keeps one transaction's row in memory and runs no
// statement: the rules alone decide what it holds after a claim or a
// decision, even for a row another server holds locked this moment, which
// only PostgreSQL meets.
class OneRow : public StoreEngine {
public:
    // What the last commit left: a test sets it before the call and reads it afterwards. Changes
    // reach it through commit alone, so a rule that forgets to commit is seen here.
    Standing committed;
    bool exists = true;
    // Stands for a row lock held by another server; it matters just to a caller that will not
    // wait.
    bool locked_elsewhere = false;

    bool create(const std::string&) override { return true; }
    bool open(const std::string&) override { return true; }
    // Starts from the committed row, which drops whatever an abandoned write left in written_.
    bool begin(const char*) override {
        written_ = committed;
        return true;
    }
    bool commit(const char*) override {
        committed = written_;
        return true;
    }
    // Nothing to undo: committed was not touched, and the next begin overwrites written_.
    void rollback() override {}

    // Claims and decisions need none of the calls that just report failure here and further down.
    // A rule that came to use one would fail its test instead of passing unnoticed.
    bool purge_due(long long, long long, long long) override { return false; }
    bool lock_quota(long long, long long, bool&) override { return false; }
    bool try_lock_quota(bool&) override { return false; }
    bool purge(long long, long long, long long) override { return false; }
    Inserted insert_message(const std::string&, long long, long long, const std::string&, const std::string&,
                            Kept&) override {
        return Inserted::Failed;
    }
    bool finish_message(const std::string&, const std::string&, bool, long long) override { return false; }
    bool fail_message(const std::string&, const std::string&, long long) override { return false; }
    bool find_message(const std::string&, StoredMessage&) override { return false; }

    // A missing row is reported before a locked one. A caller that waits gets the row at once, as
    // there is no real holder to wait for. s is filled in only when the answer is Yes.
    Found lock_standing(long long, bool wait, Standing& s) override {
        if (!exists) return Found::None;
        if (locked_elsewhere && !wait) return Found::Busy;
        s = written_;
        return Found::Yes;
    }
    bool write_standing(long long, const Standing& s) override {
        written_ = s;
        return true;
    }
    Found find_client_transaction(const std::string&, long long&) override { return Found::Failed; }
    bool insert_transaction(TransactionRecord&, const std::string&, long long) override { return false; }
    bool record_part(long long, const TransactionPart&) override { return false; }
    bool record_outcome(long long, const std::string&, const std::string&, const std::string&, long long,
                        long long) override {
        return false;
    }
    bool due_transactions(long long, long long, bool, int, std::vector<long long>&) override { return false; }
    // Reads written_, not committed, so a claim that reads the record back before its commit sees
    // its own changes. What a Standing does not hold, such as the parts, keeps its default.
    bool read_transaction(long long id, TransactionRecord& t) override {
        t = TransactionRecord{};
        t.id = id;
        t.state = written_.state;
        t.decision = written_.decision;
        t.outcome = written_.outcome;
        t.attempts = written_.attempts;
        return true;
    }

private:
    Standing written_;  // within the write under way
};

// Puts all six fields on one line, so that a single comparison covers the whole row and a failure
// prints it. A row running under "gone" until 1300 gives "running |  |  | gone until 1300 | 0
// attempts".
std::string shown(const StoreEngine::Standing& s) {
    return s.state + " | " + s.decision + " | " + s.outcome + " | " + s.claim_owner + " until " +
           std::to_string(s.claimed_until) + " | " + std::to_string(s.attempts) + " attempts";
}

// A store whose engine holds one row, standing as before.
Store one_row_store(const StoreEngine::Standing& before, OneRow*& engine) {
    auto made = std::make_unique<OneRow>();
    made->committed = before;
    // Taken before the move, as the Store owns the engine from then on. The pointer is good only
    // as long as the returned Store lives.
    engine = made.get();
    return Store(std::move(made));
}

// A fixed time in place of the clock keeps the expected rows exact: a claim until kNow + 60 ends
// at 1060.
constexpr long long kNow = 1000;
constexpr long long kId = 7;

TEST(MessagingStoreRules, AClaimTakesUpWhatNoLiveProcessHoldsAndRollsBackWhatWasNotDecided) {
    using Standing = StoreEngine::Standing;
    // The fields are state, decision, outcome, claim owner, end of the claim and attempts.
    const Standing running = {"running", "", "", "gone", kNow + 300, 0};
    // This claim ends exactly at kNow, which already counts as run out, so it can be taken from a
    // live holder.
    const Standing running_past_claim = {"running", "", "", "slow", kNow, 0};
    // What a claim makes of an undecided row: ROLLBACK decided and still pending, the new owner
    // until 1060, and attempts up from 0 to 1.
    const Standing rolled_back = {"decided", "ROLLBACK", "ROLLBACK PENDING", "me", kNow + 60, 1};
    const Standing committing = {"decided", "COMMIT", "COMMIT PENDING", "gone", kNow + 300, 2};
    // A decision once made survives the change of hands: COMMIT stays, the new owner's shorter
    // claim replaces the one until 1300, and attempts go from 2 to 3.
    const Standing committing_mine = {"decided", "COMMIT", "COMMIT PENDING", "me", kNow + 60, 3};
    // Without an owner there is nobody to respect, so it is taken although the callback would
    // answer alive.
    const Standing unheld = {"decided", "ROLLBACK", "ROLLBACK PENDING", "", 0, 1};
    const Standing unheld_mine = {"decided", "ROLLBACK", "ROLLBACK PENDING", "me", kNow + 60, 2};
    const Standing finished = {"finished", "COMMIT", "COMMITTED", "", 0, 3};
    const bool alive = true, dead = false, locked = true, free = false;
    const struct {
        const char* name;
        Standing before;
        bool holder_alive;
        bool locked_elsewhere;
        Store::Claim claim;
        Standing after;  // what the store holds then
    } cases[] = {
        {"running, its coordinator gone", running, dead, free, Store::Claim::Claimed, rolled_back},
        {"running, its coordinator alive", running, alive, free, Store::Claim::Held, running},
        {"running, alive past its claim", running_past_claim, alive, free, Store::Claim::Claimed,
         rolled_back},
        {"decided, its settler gone", committing, dead, free, Store::Claim::Claimed, committing_mine},
        {"decided, nobody holds it", unheld, alive, free, Store::Claim::Claimed, unheld_mine},
        {"finished", finished, dead, free, Store::Claim::Finished, finished},
        {"being claimed by another server", running, dead, locked, Store::Claim::Held, running},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OneRow* one = nullptr;
        Store store = one_row_store(c.before, one);
        // The claim has to ask for the row without waiting. One that waited would get it from this
        // engine and, with the holder dead, end as Claimed and not Held.
        one->locked_elsewhere = c.locked_elsewhere;
        TransactionRecord t;
        EXPECT_EQ(store.claim_transaction(kId, "me", kNow, kNow + 60,
                                          c.holder_alive ? claimant_alive : claimant_dead, t),
                  c.claim)
            << store.error();
        // Compares the committed row, so a claim must have both written and committed, and one
        // that was refused must have changed nothing.
        EXPECT_EQ(shown(one->committed), shown(c.after));
        if (c.claim == Store::Claim::Claimed || c.claim == Store::Claim::Finished) {
            EXPECT_EQ(t.id, kId);
            EXPECT_EQ(t.decision, c.after.decision);
        }
    }
}

TEST(MessagingStoreRules, ADecisionIsTakenOnceAndARecordWithoutOneIsAnError) {
    using Standing = StoreEngine::Standing;
    const Standing running = {"running", "", "", "me", kNow + 300, 0};
    // Recording a decision changes state, decision and outcome but leaves owner, claim and
    // attempts alone, whereas a claim renews those too.
    const Standing committing = {"decided", "COMMIT", "COMMIT PENDING", "me", kNow + 300, 0};
    const Standing recovered = {"decided", "ROLLBACK", "ROLLBACK PENDING", "recovery", kNow + 60, 1};
    // Decided, yet without saying what. Neither COMMIT nor ROLLBACK may be guessed from it, so the
    // call must fail and leave the row as it is.
    const Standing damaged = {"decided", "", "", "", 0, 1};
    const struct {
        const char* name;
        Standing before;
        bool exists;
        const char* error;     // "" when the decision is recorded
        const char* decision;  // what the coordinator is told, having proposed COMMIT
        Standing after;
    } cases[] = {
        {"running", running, true, "", "COMMIT", committing},
        {"decided by a recovery meanwhile", recovered, true, "", "ROLLBACK", recovered},
        {"decided without a decision", damaged, true, "cannot read the transaction's decision", "COMMIT",
         damaged},
        {"no such transaction", running, false, "cannot read the transaction's decision: no transaction 7",
         "COMMIT", running},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OneRow* one = nullptr;
        Store store = one_row_store(c.before, one);
        // When false, the engine finds no row at all; the row given in before then serves just to
        // show that nothing was written.
        one->exists = c.exists;
        std::string decision = "COMMIT";
        // The call must succeed exactly when the case names no error.
        EXPECT_EQ(store.record_decision(kId, decision), std::string(c.error).empty());
        EXPECT_EQ(store.error(), c.error);
        // After an error the string still holds the proposed COMMIT, so a caller must look at the
        // return value before it acts on the decision.
        EXPECT_EQ(decision, c.decision);
        EXPECT_EQ(shown(one->committed), shown(c.after));
    }
}

}  // namespace
