// Byte arrays: growable buffers of raw bytes.
#include "internal.h"

using namespace kalvor;

extern "C" {

int KalvorByteArrayCreate(KalvorByteArray** out) { return create_handle(out); }

int KalvorByteArrayAppend(KalvorByteArray* b, const void* data, size_t size) {
    return guarded([&] {
        // Null data is accepted only together with size 0, which appends nothing; other null
        // arguments are refused before the array is touched.
        if (!b || (!data && size)) return KALVOR_E_NULL_ARGUMENT;
        b->bytes.append(static_cast<const char*>(data), size);
        return KALVOR_OK;
    });
}

// The pointer is borrowed from the array's own storage, so a later append or the release can leave
// it dangling.
int KalvorByteArrayGetBeginSizeConst(KalvorByteArray* b, const void** begin, size_t* size) {
    return guarded([&] {
        if (!b || !begin || !size) return KALVOR_E_NULL_ARGUMENT;
        *begin = b->bytes.data();
        *size = b->bytes.size();
        return KALVOR_OK;
    });
}

int KalvorByteArrayRelease(KalvorByteArray* b) { return release_handle(b); }

}  // extern "C"
