// Received SOAP faults, printed on standard error.
#include <stdlib.h>
#include <string.h>

#include "internal.h"

using sample_helpers::ClientSettings;
using sample_helpers::Failed;

int ParseFaultMessage(KalvorBlock* fault) {
    if (ClientSettings().fault_through_elements)
        return ParseFaultMessage(fault, NULL, NULL, NULL, NULL);
    static const struct {
        const char* name;
        const char* phrase;
    } kParts[] = {
        {"faultcode", "get faultcode"},
        {"faultstring", "get faultstring"},
        {"faultactor", "get faultactor"},
        {"detail", "get detail"},
    };
    fprintf(stderr, "Fault message:\n");
    for (const auto& part : kParts) {
        char* text = NULL;
        int ret = GetStringParameter(fault, part.name, &text);
        if (Failed("ParseFaultMessage", ret, part.phrase)) {
            free(text);
            return ret;
        }
        fprintf(stderr, "    %s: %s\n", part.name, text ? text : "(null)");
        free(text);
    }
    return 0;
}

int ParseFaultElement(KalvorBlock* fault, const char* name, char** out) {
    if (!name) name = "";
    size_t size = strlen("get ") + strlen(name) + 1;
    char* phrase = static_cast<char*>(malloc(size));
    if (phrase) snprintf(phrase, size, "get %s", name);
    char* text = NULL;
    int ret = GetStringParameter(fault, name, &text);
    Failed("ParseFaultElement", ret, phrase ? phrase : "get unknow element");
    free(phrase);
    if (ret) {
        free(text);
        return ret;
    }
    if (!text) text = strdup("(null)");
    fprintf(stderr, "    %s: %s\n", name, text ? text : "(null)");
    if (out) {
        free(*out);
        *out = text;
    } else {
        free(text);
    }
    return 0;
}

int ParseFaultMessage(KalvorBlock* fault, char** faultcode, char** faultstring,
                      char** faultactor, char** detail) {
    fprintf(stderr, "Fault message:\n");
    int ret = ParseFaultElement(fault, "faultcode", faultcode);
    if (!ret) ret = ParseFaultElement(fault, "faultstring", faultstring);
    if (!ret) ret = ParseFaultElement(fault, "faultactor", faultactor);
    if (!ret) ret = ParseFaultElement(fault, "detail", detail);
    return ret;
}
