// String parameters: the text of a child element, copied out.
#include <stdlib.h>

#include "internal.h"

using sample_helpers::ClientSettings;
using sample_helpers::Failed;

namespace {

// Copies the text of a named child element into memory that the caller frees. The settings choose
// whether absence is tested first, who creates the toolkit string and which of two ways CopyText
// fills the buffer. *text is NULL until a copy is made, so status 0 with NULL means the element is
// absent.
const char* const kName = "GetStringParameter";

// The toolkit string's text into *text, a malloc'ed copy.
int CopyText(KalvorString* value, char** text) {
    const ClientHelperSettings& s = ClientSettings();
    int ret;
    if (s.param_copy_by_allocator) {
        Failed(kName, ret = KalvorStringGetStringMBWithAllocator(value, NULL, NULL, text),
               "get string from parameter");
        return ret;
    }
    size_t length = 0;
    if (Failed(kName, ret = KalvorStringGetLengthMB(value, &length), "get string length of parameter"))
        return ret;
    *text = static_cast<char*>(malloc(length + 1));
    if (!*text) {
        ReportHelperError(kName, "allocate memory", s.param_memory_code);
        return s.param_memory_code;
    }
    Failed(kName, ret = KalvorStringGetStringMB(value, &length, *text), "get string from parameter");
    return ret;
}

}  // namespace

int GetStringParameter(KalvorBlock* block, const char* name, char** text) {
    const ClientHelperSettings& s = ClientSettings();
    if (!text) return SAMPLE_E_GENERIC;
    *text = NULL;
    int ret;
    if (s.param_checks_presence) {
        KalvorXMLElm* child = NULL;
        ret = KalvorBlockGetChildMB(block, name, &child);
        if (!child) return ret;  // an absent optional element is no error
    }
    KalvorString* value = NULL;
    // Without a phrase no string is created here; value goes in as NULL and the reading call makes
    // it.
    if (s.param_string_phrase && Failed(kName, ret = KalvorStringCreate(&value), s.param_string_phrase))
        return ret;
    if (!Failed(kName, ret = KalvorBlockGetChildValueMB(block, name, "string", &value),
                "get value of parameter"))
        ret = CopyText(value, text);
    // The copy in *text does not depend on value, so the string is released whether or not the
    // read succeeded.
    if (value) KalvorStringRelease(value);
    return ret;
}
