// Received SOAP faults, printed on standard error.
#include <stdlib.h>
#include <string.h>

#include "internal.h"

using sample_helpers::ClientSettings;
using sample_helpers::Failed;

namespace {

// The parts of a fault, in the order they are printed; a part's report
// phrase is "get " and its name.
const char* const kFaultParts[] = {"faultcode", "faultstring", "faultactor", "detail"};

}  // namespace

// With fault_through_elements set, the five-argument form does the printing and, given no
// out-parameters, frees each text itself. Otherwise the parts are read one by one here, and the
// first that cannot be read ends the output.
int ParseFaultMessage(KalvorBlock* fault) {
    if (ClientSettings().fault_through_elements) return ParseFaultMessage(fault, NULL, NULL, NULL, NULL);
    fprintf(stderr, "Fault message:\n");
    for (const char* part : kFaultParts) {
        char* text = NULL;
        int ret = GetStringParameter(fault, part, &text);
        if (ret) {
            // The longest phrase, "get faultstring", takes 15 characters and the terminator, so 32
            // bytes hold every entry of kFaultParts.
            char phrase[32];
            snprintf(phrase, sizeof phrase, "get %s", part);
            ReportHelperError("ParseFaultMessage", phrase, ret);
            free(text);
            return ret;
        }
        fprintf(stderr, "    %s: %s\n", part, text ? text : "(null)");
        free(text);
    }
    return 0;
}

// The phrase is built on the heap because name can have any length; for "detail" it takes 4 + 6 +
// 1 = 11 bytes. If that allocation fails, the part is still read and only the report wording
// changes.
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
    // An absent part becomes a heap copy of "(null)", so the caller can free it like any other
    // text. *out ends up NULL only if this copy cannot be allocated.
    if (!text) text = strdup("(null)");
    fprintf(stderr, "    %s: %s\n", name, text ? text : "(null)");
    if (out) {
        // *out must be NULL or a malloc'ed text on entry; an uninitialised pointer would be freed
        // here.
        free(*out);
        *out = text;
    } else {
        free(text);
    }
    return 0;
}

int ParseFaultMessage(KalvorBlock* fault, char** faultcode, char** faultstring, char** faultactor,
                      char** detail) {
    char** texts[] = {faultcode, faultstring, faultactor, detail};
    fprintf(stderr, "Fault message:\n");
    int ret = 0;
    // texts and kFaultParts are matched by index and must keep the same order. Texts stored before
    // a failure stay with the caller.
    for (int i = 0; i < 4 && !ret; ++i) ret = ParseFaultElement(fault, kFaultParts[i], texts[i]);
    return ret;
}
