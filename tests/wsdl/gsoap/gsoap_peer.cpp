/*
 * Formats what the gSOAP clients report. The numeric print overloads go through the string one, so
 * one line format and length limit serve them all.
 */
#include "gsoap_peer.h"

#include <charconv>
#include <cstdio>

namespace gsoap_peer {

std::string number(double value) {
    char text[64];
    auto r = std::to_chars(text, text + sizeof text, value);
    // to_chars writes no terminating null, so r.ptr marks the end.
    return std::string(text, r.ptr);
}

void print(const char* name, const std::string& value) {
    // 256 bytes still print in full; 257 print as name.length=257.
    if (value.size() > 256)
        std::printf("%s.length=%zu\n", name, value.size());
    else
        std::printf("%s=%s\n", name, value.c_str());
}

void print(const char* name, double value) { print(name, number(value)); }

void print(const char* name, int value) { print(name, std::to_string(value)); }

int finish(struct soap* soap, int rc) {
    if (rc == SOAP_OK) return kAnswered;
    const char** code = soap_faultcode(soap);
    const char** text = soap_faultstring(soap);
    // A missing code or text prints as empty, keeping the line's shape.
    std::printf("fault=%s|%s\n", code && *code ? *code : "", text && *text ? *text : "");
    return kFailed;
}

int usage(const char* program, const char* arguments) {
    std::fprintf(stderr, "usage: %s URL %s\n", program, arguments);
    return kUsage;
}

}  // namespace gsoap_peer
