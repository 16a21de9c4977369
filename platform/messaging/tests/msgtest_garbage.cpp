// A "service" that answers with something other than a SOAP envelope.
#include <cstdio>

int main() {
    char buf[4096];
    while (std::fread(buf, 1, sizeof buf, stdin) > 0) {}
    std::fputs("this is not a SOAP envelope <<<\n", stdout);
    return 0;
}
