/*
 * Wraps the toolkit's C calls so that callers deal in std::string and owning handles. Text leaves
 * the toolkit through string_text or ByteArray, and both copy it out before the buffer behind it
 * is freed. Parsing, serializing and setting return the toolkit's code, while the readers report
 * failure as false, null or an empty string.
 */
#include "toolkit_util.h"

#include <cstdlib>

namespace messaging {

namespace {

bool string_text(KalvorString* s, std::string& out) {
    char* text = nullptr;
    size_t length = 0;
    if (KalvorStringGetStringMBWithAllocator(s, nullptr, &length, &text) != KALVOR_OK) return false;
    // Copied by length, not up to a terminator; the buffer belongs to this function, which frees
    // it once copied.
    out.assign(text, length);
    std::free(text);
    return true;
}

// Releases the array on every return path. The constructor cannot report a failed creation, so
// each function using it tests bytes for null first.
struct ByteArray {
    KalvorByteArray* bytes = nullptr;
    ByteArray() { KalvorByteArrayCreate(&bytes); }
    ~ByteArray() { KalvorByteArrayRelease(bytes); }
    int text(std::string& out) {
        const void* begin = nullptr;
        size_t size = 0;
        int rc = KalvorByteArrayGetBeginSizeConst(bytes, &begin, &size);
        if (rc == KALVOR_OK) out.assign(static_cast<const char*>(begin), size);
        return rc;
    }
};

}  // namespace

int parse_envelope(const std::string& bytes, const char* charset, Envelope& out) {
    ByteArray array;
    if (!array.bytes) return KALVOR_E_NO_MEMORY;
    int rc = KalvorByteArrayAppend(array.bytes, bytes.data(), bytes.size());
    KalvorEnvelope* env = nullptr;
    if (rc == KALVOR_OK) rc = KalvorEnvelopeCreateCharEncoding(charset, array.bytes, &env);
    // Reached only when both steps succeeded, so a failed parse leaves the caller's envelope as it
    // was.
    if (rc == KALVOR_OK) out.reset(env);
    return rc;
}

int serialize_envelope(KalvorEnvelope* env, std::string& out) {
    ByteArray array;
    if (!array.bytes) return KALVOR_E_NO_MEMORY;
    int rc = KalvorEnvelopeGetCharEncodingString(env, "UTF-8", array.bytes);
    return rc == KALVOR_OK ? array.text(out) : rc;
}

int serialize_element(KalvorXMLElm* elm, std::string& out) {
    ByteArray array;
    if (!array.bytes) return KALVOR_E_NO_MEMORY;
    int rc = KalvorXMLElmGetCharEncodingString(elm, "UTF-8", array.bytes);
    return rc == KALVOR_OK ? array.text(out) : rc;
}

bool element_text(KalvorXMLElm* elm, std::string& out) {
    KalvorString* s = nullptr;
    int rc = KalvorXMLElmGetValueMB(elm, "string", &s);
    // Takes ownership before rc is looked at, so the string is released on each way out; a null s
    // is fine, as unique_ptr skips its deleter then.
    String owned(s);
    if (rc == KALVOR_E_NO_VALUE) {
        // An empty element reads as no value; one with child elements too.
        KalvorXMLElm* child = nullptr;
        // A null child asks for the first one. Finding none means an empty element, which reads as
        // ""; finding one means markup instead of text, which is refused.
        if (KalvorXMLElmGetNextChild(elm, &child) != KALVOR_OK || child) return false;
        out.clear();
        return true;
    }
    return rc == KALVOR_OK && string_text(s, out);
}

bool child_text(KalvorXMLElm* elm, const char* name, std::string& out) {
    KalvorXMLElm* child = nullptr;
    if (KalvorXMLElmGetChildMB(elm, name, &child) != KALVOR_OK || !child) return false;
    return element_text(child, out);
}

bool attribute_text(KalvorXMLElm* elm, const char* name, std::string& out) {
    KalvorXMLAttr* attr = nullptr;
    if (KalvorXMLElmGetAttributeMB(elm, name, &attr) != KALVOR_OK || !attr) return false;
    KalvorString* s = nullptr;
    int rc = KalvorXMLAttrGetValueMB(attr, "string", &s);
    String owned(s);
    return rc == KALVOR_OK && string_text(s, out);
}

std::string local_name(KalvorXMLElm* elm) {
    KalvorString* s = nullptr;
    std::string name;
    if (KalvorXMLElmGetName(elm, &s) == KALVOR_OK) {
        String owned(s);
        // The result can be ignored: on failure string_text leaves name untouched, so it stays
        // empty.
        string_text(s, name);
    }
    return name;
}

std::string namespace_uri(KalvorXMLElm* elm) {
    KalvorString* s = nullptr;
    std::string uri;
    if (KalvorXMLElmGetNamespaceMB(elm, &s) == KALVOR_OK) {
        String owned(s);
        string_text(s, uri);
    }
    return uri;
}

bool in_namespace(KalvorXMLElm* elm, const char* uri) {
    int same = 0;
    return KalvorXMLElmIsSameNamespaceMB(elm, uri, &same) == KALVOR_OK && same;
}

KalvorBlock* first_body_block(KalvorEnvelope* env) {
    KalvorBlock* block = nullptr;
    if (KalvorEnvelopeGetNextBodyBlock(env, &block) != KALVOR_OK) return nullptr;
    return block;
}

bool is_fault(KalvorEnvelope* env) {
    KalvorBlock* fault = nullptr;
    // An OK code alone is not enough: a null block counts as no fault.
    return KalvorEnvelopeGetBodyBlockMB(env, "Fault", &fault) == KALVOR_OK && fault;
}

int set_child_text(KalvorXMLElm* elm, const char* name, const std::string& text) {
    KalvorString* s = nullptr;
    int rc = KalvorStringCreateWithMB(text.c_str(), &s);
    if (rc != KALVOR_OK) return rc;
    String owned(s);
    // owned outlives this call, so the string passed by address stays valid while the toolkit
    // reads it.
    return KalvorXMLElmSetChildValueMB(elm, name, "string", &s);
}

std::string error_text(int code) { return KalvorGetErrorString(code); }

}  // namespace messaging
