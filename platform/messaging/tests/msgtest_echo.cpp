// A stdio "service" that answers with the request exactly as it read it;
// a request holding <answer-in-latin1/> gets a fixed answer in ISO-8859-1.
#include <cstdio>
#include <string>

int main() {
    std::string in;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;) in.append(buf, n);
    if (in.find("<answer-in-latin1/>") != std::string::npos)
        in = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
             "<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\"><S:Body>"
             "<m:R xmlns:m=\"urn:echo\">caf\xE9</m:R></S:Body></S:Envelope>\n";
    std::fwrite(in.data(), 1, in.size(), stdout);
    return 0;
}
