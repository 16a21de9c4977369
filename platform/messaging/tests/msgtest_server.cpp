// The messaging server under a configuration a test writes: messaging-NAME.conf
// in the stack's configuration file's folder, where NAME is this build's
// (limits, async). Served at /test-cgi-bin/msgtest_NAME.cgi, so that a test
// can set small limits and a store of its own without touching what the
// other tests use.
//
// When messaging-NAME.conf.fsize is there, the server runs with the
// largest file it may write (RLIMIT_FSIZE) set to the bytes it holds: a
// disk that fills up, for the store's writes.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>

int main(int, char** argv) {
    const char* stack = getenv("KALVOR_MESSAGING_CONFIG");
    std::string path = stack ? stack : "";
    path = path.substr(0, path.rfind('/') + 1) + "messaging-" KALVOR_TEST_SERVER_NAME ".conf";
    setenv("KALVOR_MESSAGING_CONFIG", path.c_str(), 1);
    std::ifstream fsize(path + ".fsize");
    unsigned long long bytes = 0;
    if (fsize >> bytes) {
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails, as on a full disk
        struct rlimit limit = {bytes, bytes};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    execv(KALVOR_MESSAGING_SERVER, argv);
    return 127;
}
