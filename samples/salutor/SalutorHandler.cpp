#include "SalutorHandler.h"

#include "SampleHelpers.h"

#include <kalvor_build_settings.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

const char* const kSalutorNamespace = KALVOR_SERVICES_NS("/samples/Hello/");

namespace {

// The caller's name as a malloc'ed text: MyName of the Hello block, or
// "who are you?" when it is empty or cannot be read.
char* ReadName(KalvorEnvelope* request) {
    KalvorBlock* hello = nullptr;
    KalvorString* my_name = nullptr;
    // Starting at 0 makes a length that is never filled in select the fallback text.
    size_t length = 0;
    KalvorEnvelopeGetBodyBlockMB(request, "Hello", &hello);
    KalvorBlockGetChildValueMB(hello, "MyName", "string", &my_name);
    KalvorStringGetLengthMB(my_name, &length);

    char* name = nullptr;
    if (length > 0) {
        name = static_cast<char*>(malloc(length + 1));
        if (name && KalvorStringGetStringMB(my_name, &length, name) != 0) {
            free(name);
            name = nullptr;
        }
    }
    KalvorStringRelease(my_name);
    // The fallback is duplicated so that the caller can free the result either way. Null comes
    // back only when strdup fails.
    return name ? name : strdup("who are you?");
}

}  // namespace

int SalutorHelloHandler(KalvorEnvelope* request, KalvorEnvelope** response, void* /*data*/) {
    char* name = ReadName(request);
    if (!name) return 1;
    // The name is the peer's: its control characters are escaped, so that
    // it cannot start a log line of its own.
    WriteEscapedLine(stderr, "Salutor", (std::string("my name = ") + name).c_str());

    int rc = KalvorEnvelopeCreateMB("1.1", nullptr, response);
    if (rc != 0) {
        free(name);
        return rc;
    }
    KalvorBlock* block = nullptr;
    KalvorEnvelopeAddBodyBlockMB(*response, "HelloResponse", &block);
    KalvorBlockSetNamespaceMB(block, kSalutorNamespace, "m");

    // "Hello, " + name + "!" and the terminator.
    size_t size = strlen(name) + 9;
    char* reply = static_cast<char*>(malloc(size));
    if (reply) {
        snprintf(reply, size, "Hello, %s!", name);
        WriteEscapedLine(stderr, "Salutor", (std::string("reply = ") + reply).c_str());
        KalvorString* text = nullptr;
        if (KalvorStringCreateWithMB(reply, &text) == 0) {
            KalvorBlockSetChildValueMB(block, "Reply", "string", &text);
            KalvorStringRelease(text);
        }
    }
    free(reply);
    free(name);
    return 0;
}
