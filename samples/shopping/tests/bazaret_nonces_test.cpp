// The store of order nonces: a nonce is taken once while it is live, old
// ones leave, the store stays within its capacity, and concurrent services
// never both take the same nonce.
#include <gtest/gtest.h>
#include <process.h>
#include <SampleHelpers.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../OrderNonces.h"

namespace {

constexpr long long kWindow = 300;
constexpr long long kNow = 1700000000;

class Nonces : public ::testing::Test {
protected:
    std::string path = kalvor_test::temp_dir("bazaret-nonces") + "/Shopping.nonces";
    NonceCheck record(const char* nonce, long long created, long long now = kNow, long long capacity = 10) {
        return RecordOrderNonce(path.c_str(), nonce, created, now, kWindow, capacity);
    }
};

TEST_F(Nonces, ANonceIsTakenOnceWhileItIsLive) {
    struct {
        const char* nonce;
        long long created, now;
        NonceCheck expected;
    } steps[] = {
        {"QUFB", kNow, kNow, NonceCheck::kNew},
        {"QUFB", kNow, kNow + 10, NonceCheck::kSeen},
        {"QkJC", kNow - 5, kNow + 10, NonceCheck::kNew},
        {"QUFB", kNow, kNow + kWindow, NonceCheck::kSeen},  // the window's last second
        // Past the window the entry has gone; the shop has refused such an
        // old order by its time already.
        {"QUFB", kNow, kNow + kWindow + 1, NonceCheck::kNew},
    };
    for (const auto& s : steps)
        EXPECT_EQ(record(s.nonce, s.created, s.now), s.expected) << s.nonce << " " << s.now;
}

TEST_F(Nonces, AFullStoreTakesNoMoreUntilOldOnesLeave) {
    EXPECT_EQ(record("MQ==", kNow, kNow, 2), NonceCheck::kNew);
    EXPECT_EQ(record("Mg==", kNow, kNow, 2), NonceCheck::kNew);
    EXPECT_EQ(record("Mw==", kNow, kNow, 2), NonceCheck::kFull);
    EXPECT_EQ(record("MQ==", kNow, kNow, 2), NonceCheck::kSeen);  // a replay is still a replay
    EXPECT_EQ(record("Mw==", kNow + kWindow + 1, kNow + kWindow + 1, 2), NonceCheck::kNew);
}

TEST_F(Nonces, AStoreThatCannotBeOpenedIsALoggedFailure) {
    FILE* log = tmpfile();
    ServiceHelperSettings s = kServiceHelperDefaults;
    s.report_stream = log;
    SetServiceHelperSettings(&s);
    EXPECT_EQ(RecordOrderNonce("/no/such/folder/Shopping.nonces", "QUFB", kNow, kNow, kWindow, 10),
              NonceCheck::kFailed);
    kalvor_test::write_file(path, "not a database, but long enough to be read as a header of one");
    EXPECT_EQ(record("QUFB", kNow), NonceCheck::kFailed);
    SetServiceHelperSettings(nullptr);
    rewind(log);
    char buf[4096] = {};
    EXPECT_GT(fread(buf, 1, sizeof buf - 1, log), 0u);
    fclose(log);
    EXPECT_NE(std::string(buf).find("RecordOrderNonce: Cannot open nonce store"), std::string::npos) << buf;
    EXPECT_NE(std::string(buf).find("RecordOrderNonce: sqlite=\""), std::string::npos) << buf;
}

TEST_F(Nonces, ConcurrentServicesTakeANonceOnce) {
    // Processes, as the services are; each records the same nonces.
    constexpr int kProcesses = 8, kNonces = 20;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            int taken = 0;
            for (int n = 0; n < kNonces; ++n)
                if (record(("bm9uY2U" + std::to_string(n)).c_str(), kNow, kNow, 1000) == NonceCheck::kNew)
                    ++taken;
            _exit(taken);
        }
        children.push_back(pid);
    }
    int total = 0;
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        total += WEXITSTATUS(status);
    }
    EXPECT_EQ(total, kNonces);
}

}  // namespace
