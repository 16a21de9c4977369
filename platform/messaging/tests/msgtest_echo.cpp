// A "service" that answers with the request exactly as it read it; a
// request holding <answer-in-latin1/> gets a fixed answer in ISO-8859-1.
// Over stdio it reads to the end of its input; run as a CGI program
// (GATEWAY_INTERFACE set) it reads CONTENT_LENGTH bytes and answers with
// the request's Content-Type (the fixed answer's names its charset), status
// 500 when the answer holds a Fault.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
    const bool cgi = std::getenv("GATEWAY_INTERFACE") != nullptr;
    const char* length = std::getenv("CONTENT_LENGTH");
    size_t left = cgi && length ? std::strtoul(length, nullptr, 10) : static_cast<size_t>(-1);
    std::string in;
    char buf[65536];
    for (size_t n; left > 0 && (n = std::fread(buf, 1, std::min(sizeof buf, left), stdin)) > 0; left -= n)
        in.append(buf, n);
    const char* type = std::getenv("CONTENT_TYPE");
    std::string content_type = type && *type ? type : "text/xml";
    if (in.find("<answer-in-latin1/>") != std::string::npos) {
        in = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
             "<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\"><S:Body>"
             "<m:R xmlns:m=\"urn:echo\">caf\xE9</m:R></S:Body></S:Envelope>\n";
        content_type = "text/xml; charset=ISO-8859-1";
    }
    if (cgi)
        std::printf("Status: %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n\r\n",
                    in.find("Fault>") != std::string::npos ? "500 Internal Server Error" : "200 OK",
                    content_type.c_str(), in.size());
    std::fwrite(in.data(), 1, in.size(), stdout);
    return 0;
}
