// Toolkit strings: UTF-8 inside, the process code page at the MB calls.
#include "internal.h"

#include <cstdlib>
#include <cstring>
#include <new>

using kalvor::mb_to_utf8;

extern "C" {

int KalvorStringCreate(KalvorString** out) {
    if (!out) return KALVOR_E_NULL_ARGUMENT;
    KalvorString* s = new (std::nothrow) KalvorString;
    if (!s) return KALVOR_E_NO_MEMORY;
    *out = s;
    return KALVOR_OK;
}

int KalvorStringCreateWithMB(const char* text, KalvorString** out) {
    if (!out) return KALVOR_E_NULL_ARGUMENT;
    std::string utf8;
    int rc = mb_to_utf8(text, utf8);
    if (rc != KALVOR_OK) return rc;
    KalvorString* s = new (std::nothrow) KalvorString;
    if (!s) return KALVOR_E_NO_MEMORY;
    s->utf8.swap(utf8);
    *out = s;
    return KALVOR_OK;
}

int KalvorStringSetStringMB(KalvorString* s, const char* text) {
    if (!s) return KALVOR_E_NULL_ARGUMENT;
    std::string utf8;
    int rc = mb_to_utf8(text, utf8);
    if (rc == KALVOR_OK) s->utf8.swap(utf8);
    return rc;
}

int KalvorStringGetLengthMB(KalvorString* s, size_t* length) {
    if (!s || !length) return KALVOR_E_NULL_ARGUMENT;
    std::string scratch;
    const std::string* mb = kalvor::as_mb(s->utf8, scratch);
    if (!mb) return KALVOR_E_ENCODING;
    *length = mb->size();
    return KALVOR_OK;
}

int KalvorStringGetStringMB(KalvorString* s, size_t* length, char* buf) {
    if (!s || !length || !buf) return KALVOR_E_NULL_ARGUMENT;
    std::string scratch;
    const std::string* mb = kalvor::as_mb(s->utf8, scratch);
    if (!mb) return KALVOR_E_ENCODING;
    if (mb->size() > *length) {
        *length = mb->size();
        return KALVOR_E_BUFFER_TOO_SMALL;
    }
    std::memcpy(buf, mb->data(), mb->size());
    buf[mb->size()] = '\0';
    *length = mb->size();
    return KALVOR_OK;
}

int KalvorStringGetStringMBWithAllocator(KalvorString* s, void* (*alloc)(size_t), size_t* length,
                                         char** text) {
    if (!s || !text) return KALVOR_E_NULL_ARGUMENT;
    std::string scratch;
    const std::string* mb = kalvor::as_mb(s->utf8, scratch);
    if (!mb) return KALVOR_E_ENCODING;
    char* p = static_cast<char*>((alloc ? alloc : std::malloc)(mb->size() + 1));
    if (!p) return KALVOR_E_NO_MEMORY;
    std::memcpy(p, mb->data(), mb->size());
    p[mb->size()] = '\0';
    *text = p;
    if (length) *length = mb->size();
    return KALVOR_OK;
}

int KalvorStringCompareMB(KalvorString* s, const char* text, int* cmp) {
    if (!s || !text || !cmp) return KALVOR_E_NULL_ARGUMENT;
    std::string utf8;
    int rc = mb_to_utf8(text, utf8);
    if (rc != KALVOR_OK) return rc;
    int c = s->utf8.compare(utf8);
    *cmp = c < 0 ? -1 : c > 0 ? 1 : 0;
    return KALVOR_OK;
}

int KalvorStringDuplicate(KalvorString* s, KalvorString** out) {
    if (!s || !out) return KALVOR_E_NULL_ARGUMENT;
    KalvorString* d = new (std::nothrow) KalvorString;
    if (!d) return KALVOR_E_NO_MEMORY;
    try {
        d->utf8 = s->utf8;
    } catch (const std::bad_alloc&) {
        delete d;
        return KALVOR_E_NO_MEMORY;
    }
    *out = d;
    return KALVOR_OK;
}

int KalvorStringRelease(KalvorString* s) {
    if (!s) return KALVOR_E_NULL_ARGUMENT;
    delete s;
    return KALVOR_OK;
}

}  // extern "C"
