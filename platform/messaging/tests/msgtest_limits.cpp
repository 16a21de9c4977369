// The messaging server under a configuration the limits test writes: the
// stack's configuration file's folder, messaging-limits.conf. Served at
// /test-cgi-bin/msgtest_limits.cgi, so that the test can set small limits
// and a store of its own without touching what the other tests use.
#include <stdlib.h>
#include <unistd.h>

#include <string>

int main(int, char** argv) {
    const char* stack = getenv("KALVOR_MESSAGING_CONFIG");
    std::string path = stack ? stack : "";
    path = path.substr(0, path.rfind('/') + 1) + "messaging-limits.conf";
    setenv("KALVOR_MESSAGING_CONFIG", path.c_str(), 1);
    execv(KALVOR_MESSAGING_SERVER, argv);
    return 127;
}
