// Toolkit strings: UTF-8 inside, the process code page at the MB calls.
#include "internal.h"

#include <cstdlib>
#include <cstring>
#include <memory>

using namespace kalvor;

namespace {

// A null text is not refused here but left to mb_to_utf8, whose code is returned as it is. *out is
// written only after the conversion succeeds, so a failure leaves the caller's handle untouched.
int create_with(const char* text, KalvorString** out) {
    if (!out) return KALVOR_E_NULL_ARGUMENT;
    std::string utf8;
    if (int rc = mb_to_utf8(text, utf8)) return rc;
    *out = new KalvorString(std::move(utf8));
    return KALVOR_OK;
}

int set_text(KalvorString* s, const char* text) {
    if (!s) return KALVOR_E_NULL_ARGUMENT;
    std::string utf8;
    int rc = mb_to_utf8(text, utf8);
    // The new text is converted in a local first, so a failed conversion leaves s with its old
    // text.
    if (rc == KALVOR_OK) s->set(std::move(utf8));
    return rc;
}

// Counts bytes in the process code page, not characters or UTF-8 bytes, and leaves out the
// terminator.
int length_of(KalvorString* s, size_t* length) {
    if (!s || !length) return KALVOR_E_NULL_ARGUMENT;
    std::string scratch;
    std::string_view mb;
    if (!as_mb(s->view(), scratch, mb)) return KALVOR_E_ENCODING;
    *length = mb.size();
    return KALVOR_OK;
}

int copy_into(KalvorString* s, size_t* length, char* buf) {
    if (!s || !length || !buf) return KALVOR_E_NULL_ARGUMENT;
    std::string scratch;
    std::string_view mb;
    if (!as_mb(s->view(), scratch, mb)) return KALVOR_E_ENCODING;
    if (mb.size() > *length) {
        *length = mb.size();
        return KALVOR_E_BUFFER_TOO_SMALL;
    }
    // Copied by size, since the view carries its own length and the terminator is added
    // separately.
    std::memcpy(buf, mb.data(), mb.size());
    buf[mb.size()] = '\0';
    *length = mb.size();
    return KALVOR_OK;
}

int copy_allocated(KalvorString* s, void* (*alloc)(size_t), size_t* length, char** text) {
    if (!s || !text) return KALVOR_E_NULL_ARGUMENT;
    std::string scratch;
    std::string_view mb;
    if (!as_mb(s->view(), scratch, mb)) return KALVOR_E_ENCODING;
    // One byte more than the text for the terminator: a 5-byte text asks for 6 and reports a
    // length of 5. The block passes to the caller, who frees it to match alloc, or with free when
    // alloc is null.
    char* p = static_cast<char*>((alloc ? alloc : std::malloc)(mb.size() + 1));
    if (!p) return KALVOR_E_NO_MEMORY;
    std::memcpy(p, mb.data(), mb.size());
    p[mb.size()] = '\0';
    *text = p;
    if (length) *length = mb.size();
    return KALVOR_OK;
}

int compare(KalvorString* s, const char* text, int* cmp) {
    if (!s || !text || !cmp) return KALVOR_E_NULL_ARGUMENT;
    std::string utf8;
    if (int rc = mb_to_utf8(text, utf8)) return rc;
    // Both sides are compared as UTF-8 bytes, not by locale rules: "Z" (0x5A) against "a" (0x61)
    // gives -1. The sign is that of s relative to text.
    int c = s->utf8().compare(utf8);
    *cmp = c < 0 ? -1 : c > 0 ? 1 : 0;
    return KALVOR_OK;
}

int duplicate(KalvorString* s, KalvorString** out) {
    if (!s || !out) return KALVOR_E_NULL_ARGUMENT;
    // Owned here until release(), so an exception while the text is copied frees the new string
    // and leaves *out unset.
    std::unique_ptr<KalvorString> copy(new KalvorString);
    // A large shared text is duplicated by taking another reference to its dictionary, not by
    // copying its bytes; other text gets its own copy.
    if (s->shared.empty())
        copy->set(std::string(s->utf8()));
    else
        copy->share(kalvor::SharedText(s->shared));
    *out = copy.release();
    return KALVOR_OK;
}

}  // namespace

extern "C" {

int KalvorStringCreate(KalvorString** out) { return create_handle(out); }

int KalvorStringCreateWithMB(const char* text, KalvorString** out) {
    return guarded([&] { return create_with(text, out); });
}

int KalvorStringSetStringMB(KalvorString* s, const char* text) {
    return guarded([&] { return set_text(s, text); });
}

int KalvorStringGetLengthMB(KalvorString* s, size_t* length) {
    return guarded([&] { return length_of(s, length); });
}

int KalvorStringGetStringMB(KalvorString* s, size_t* length, char* buf) {
    return guarded([&] { return copy_into(s, length, buf); });
}

int KalvorStringGetStringMBWithAllocator(KalvorString* s, void* (*alloc)(size_t), size_t* length,
                                         char** text) {
    return guarded([&] { return copy_allocated(s, alloc, length, text); });
}

int KalvorStringCompareMB(KalvorString* s, const char* text, int* cmp) {
    return guarded([&] { return compare(s, text, cmp); });
}

int KalvorStringDuplicate(KalvorString* s, KalvorString** out) {
    return guarded([&] { return duplicate(s, out); });
}

int KalvorStringRelease(KalvorString* s) { return release_handle(s); }

}  // extern "C"
