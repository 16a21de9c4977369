// The "cgi" connection (CGI/1.1, RFC 3875): an HTTP POST whose body of
// CONTENT_LENGTH bytes is on standard input; the answer goes to standard
// output behind Status, Content-Type and Content-Length header lines.
#include "service_internal.h"

#include <errno.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kalvor {

namespace {

const char* reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    default: return "Internal Server Error";
    }
}

// CONTENT_LENGTH as a number; false when it is not a plain decimal.
// Unset or empty means no body.
bool content_length(unsigned long long& length) {
    const char* text = std::getenv("CONTENT_LENGTH");
    length = 0;
    if (!text || !*text) return true;
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    errno = 0;
    length = std::strtoull(text, nullptr, 10);
    return errno == 0;
}

// The charset parameter of CONTENT_TYPE, or "" when it names none.
std::string request_charset() {
    const char* type = std::getenv("CONTENT_TYPE");
    if (!type) return {};
    for (const char* p = std::strchr(type, ';'); p; p = std::strchr(p + 1, ';')) {
        const char* q = p + 1;
        while (*q == ' ' || *q == '\t') ++q;
        if (strncasecmp(q, "charset", 7) != 0) continue;
        q += 7;
        while (*q == ' ' || *q == '\t') ++q;
        if (*q++ != '=') continue;
        while (*q == ' ' || *q == '\t') ++q;
        bool quoted = *q == '"';
        if (quoted) ++q;
        std::string name;
        for (; *q && (quoted ? *q != '"' : (*q != ';' && *q != ' ' && *q != '\t')); ++q) {
            unsigned char c = static_cast<unsigned char>(*q);
            if (!(std::isalnum(c) || std::strchr("-_.:+()", c))) return {};
            name += *q;
        }
        return name;
    }
    return {};
}

// Reads exactly length bytes of standard input: 0 or KALVOR_E_REQUEST_READ.
int read_body(unsigned long long length, std::string& out) {
    out.reserve(static_cast<size_t>(length));
    char buf[65536];
    while (out.size() < length) {
        size_t want = sizeof buf;
        if (length - out.size() < want) want = static_cast<size_t>(length - out.size());
        ssize_t n = read(STDIN_FILENO, buf, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return KALVOR_E_REQUEST_READ;
        out.append(buf, static_cast<size_t>(n));
    }
    return KALVOR_OK;
}

Reply read_and_answer(KalvorService* service) {
    const char* method = std::getenv("REQUEST_METHOD");
    if (!method || std::strcmp(method, "POST") != 0)
        return refuse(KALVOR_E_METHOD_NOT_ALLOWED, "Client",
                      "The service accepts only HTTP POST requests", 405);
    unsigned long long length;
    if (!content_length(length))
        return refuse(KALVOR_E_REQUEST_READ, "Client",
                      "The request's CONTENT_LENGTH is not a valid length", 400);
    // Refused before reading: the body is never buffered.
    if (length > service->max_request)
        return refuse(KALVOR_E_DOCUMENT_TOO_LARGE, "Client",
                      "The request is larger than the limit of " +
                          std::to_string(service->max_request) + " bytes",
                      413);
    std::string body;
    if (read_body(length, body) != KALVOR_OK)
        return refuse(KALVOR_E_REQUEST_READ, "Client",
                      "The request ended after " + std::to_string(body.size()) + " of the " +
                          std::to_string(length) + " bytes announced",
                      400);
    std::string charset = request_charset();
    return answer(service, charset.empty() ? nullptr : charset.c_str(), body);
}

}  // namespace

int run_cgi(KalvorService* service) {
    Reply reply;
    std::string head;
    try {
        reply = read_and_answer(service);
        head = "Status: " + std::to_string(reply.http_status) + " " + reason(reply.http_status) +
               "\r\n";
        if (reply.http_status == 405) head += "Allow: POST\r\n";
        head += "Content-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                std::to_string(reply.bytes.size()) + "\r\n\r\n";
    } catch (const std::bad_alloc&) {
        return KALVOR_E_NO_MEMORY;  // nothing can be written without memory
    }
    // Anything a handler left in stdio's buffer must not split the reply.
    std::fflush(stdout);
    bool ok = write_all(STDOUT_FILENO, head) && write_all(STDOUT_FILENO, reply.bytes);
    if (!ok && reply.code == KALVOR_OK) return KALVOR_E_IO;
    return reply.code;
}

}  // namespace kalvor
