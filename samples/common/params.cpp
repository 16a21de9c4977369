// Attributes, string parameters and the printing of received faults.
#include <stdlib.h>
#include <string.h>

#include "internal.h"

using sample_helpers::client;
using sample_helpers::report;

int AddAttribute(KalvorBlock* block, const char* element_name, const char* attr_name,
                 const char* attr_type, const void* value, KalvorXMLAttr** attr) {
    static const char* const kName = "AddAttribute";
    KalvorXMLElm* element = NULL;
    int ret = KalvorBlockGetChildMB(block, element_name, &element);
    if (ret) {
        report(kName, "get specifed element", ret);
        return ret;
    }
    ret = KalvorXMLElmAddAttributeMB(element, attr_name, attr_type, value, attr);
    if (ret) report(kName, "add attribute to element", ret);
    return ret;
}

int AddAttributeWithNamespace(KalvorBlock* block, const char* element_name,
                              const char* attr_name, const char* attr_type, const void* value,
                              const char* ns_uri, const char* prefix) {
    static const char* const kName = "AddAttributeWithNamespace";
    KalvorXMLAttr* attr = NULL;
    int ret = AddAttribute(block, element_name, attr_name, attr_type, value, &attr);
    if (ret) {
        report(kName, "add attribute to element", ret);
        return ret;
    }
    ret = KalvorXMLAttrSetNamespaceMB(attr, ns_uri, prefix);
    if (ret) report(kName, "set namespace to attribute", ret);
    return ret;
}

namespace {

// The toolkit string's text into *text, a malloc'ed copy.
int copy_text(KalvorString* value, char** text) {
    static const char* const kName = "GetStringParameter";
    const ClientHelperSettings& s = client();
    int ret;
    if (s.param_copy_by_allocator) {
        ret = KalvorStringGetStringMBWithAllocator(value, NULL, NULL, text);
        if (ret) report(kName, "get string from parameter", ret);
        return ret;
    }
    size_t length = 0;
    ret = KalvorStringGetLengthMB(value, &length);
    if (ret) {
        report(kName, "get string length of parameter", ret);
        return ret;
    }
    *text = static_cast<char*>(malloc(length + 1));
    if (!*text) {
        report(kName, "allocate memory", s.param_memory_code);
        return s.param_memory_code;
    }
    ret = KalvorStringGetStringMB(value, &length, *text);
    if (ret) report(kName, "get string from parameter", ret);
    return ret;
}

}  // namespace

int GetStringParameter(KalvorBlock* block, const char* name, char** text) {
    static const char* const kName = "GetStringParameter";
    const ClientHelperSettings& s = client();
    if (!text) return SAMPLE_E_GENERIC;
    *text = NULL;
    int ret;
    if (s.param_checks_presence) {
        KalvorXMLElm* child = NULL;
        ret = KalvorBlockGetChildMB(block, name, &child);
        if (!child) return ret;  // an absent optional element is no error
    }
    KalvorString* value = NULL;
    if (s.param_string_phrase) {
        ret = KalvorStringCreate(&value);
        if (ret) {
            report(kName, s.param_string_phrase, ret);
            return ret;
        }
    }
    ret = KalvorBlockGetChildValueMB(block, name, "string", &value);
    if (ret)
        report(kName, "get value of parameter", ret);
    else
        ret = copy_text(value, text);
    if (value) KalvorStringRelease(value);
    return ret;
}

int ParseFaultMessage(KalvorBlock* fault) {
    if (client().fault_through_elements) return ParseFaultMessage(fault, NULL, NULL, NULL, NULL);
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
        if (ret) {
            report("ParseFaultMessage", part.phrase, ret);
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
    if (ret) {
        report("ParseFaultElement", phrase ? phrase : "get unknow element", ret);
        free(text);
        free(phrase);
        return ret;
    }
    free(phrase);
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
