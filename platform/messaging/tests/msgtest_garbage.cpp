// A "service" that answers with something other than a SOAP envelope, over
// stdio or, run as a CGI program (GATEWAY_INTERFACE set), as a text/plain
// HTTP 200 answer.
#include <cstdio>
#include <cstdlib>

int main() {
    char buf[4096];
    while (std::fread(buf, 1, sizeof buf, stdin) > 0) {}
    if (std::getenv("GATEWAY_INTERFACE"))
        std::fputs("Status: 200 OK\r\nContent-Type: text/plain\r\n\r\n", stdout);
    std::fputs("this is not a SOAP envelope <<<\n", stdout);
    return 0;
}
