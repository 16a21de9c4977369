// Byte arrays: growable buffers of raw bytes.
#include "internal.h"

#include <new>

extern "C" {

int KalvorByteArrayCreate(KalvorByteArray** out) {
    if (!out) return KALVOR_E_NULL_ARGUMENT;
    KalvorByteArray* b = new (std::nothrow) KalvorByteArray;
    if (!b) return KALVOR_E_NO_MEMORY;
    *out = b;
    return KALVOR_OK;
}

int KalvorByteArrayAppend(KalvorByteArray* b, const void* data, size_t size) {
    if (!b || (!data && size)) return KALVOR_E_NULL_ARGUMENT;
    try {
        b->bytes.append(static_cast<const char*>(data), size);
    } catch (const std::bad_alloc&) {
        return KALVOR_E_NO_MEMORY;
    }
    return KALVOR_OK;
}

int KalvorByteArrayGetBeginSizeConst(KalvorByteArray* b, const void** begin, size_t* size) {
    if (!b || !begin || !size) return KALVOR_E_NULL_ARGUMENT;
    *begin = b->bytes.data();
    *size = b->bytes.size();
    return KALVOR_OK;
}

int KalvorByteArrayRelease(KalvorByteArray* b) {
    if (!b) return KALVOR_E_NULL_ARGUMENT;
    delete b;
    return KALVOR_OK;
}

}  // extern "C"
