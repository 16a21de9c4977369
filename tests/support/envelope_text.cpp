#include "envelope_text.h"

namespace kalvor_test {

namespace {

// Runs write(bytes) on a fresh byte array and returns what it appended.
template <typename Write>
std::string text_from(Write write, int* rc) {
    KalvorByteArray* bytes = nullptr;
    int code = KalvorByteArrayCreate(&bytes);
    std::string text;
    if (code == KALVOR_OK) code = write(bytes);
    if (code == KALVOR_OK) {
        const void* begin = nullptr;
        size_t size = 0;
        code = KalvorByteArrayGetBeginSizeConst(bytes, &begin, &size);
        if (code == KALVOR_OK && size) text.assign(static_cast<const char*>(begin), size);
    }
    if (bytes) KalvorByteArrayRelease(bytes);
    if (rc) *rc = code;
    return text;
}

}  // namespace

std::string envelope_text(KalvorEnvelope* env, const char* charset, int* rc) {
    return text_from([&](KalvorByteArray* b) { return KalvorEnvelopeGetCharEncodingString(env, charset, b); }, rc);
}

std::string element_text(KalvorXMLElm* elm, const char* charset, int* rc) {
    return text_from([&](KalvorByteArray* b) { return KalvorXMLElmGetCharEncodingString(elm, charset, b); }, rc);
}

int parse_envelope_text(const std::string& text, KalvorEnvelope** out, const char* charset) {
    KalvorByteArray* bytes = nullptr;
    int code = KalvorByteArrayCreate(&bytes);
    if (code == KALVOR_OK) code = KalvorByteArrayAppend(bytes, text.data(), text.size());
    // out goes to the toolkit as it is, so that tests of what the parser
    // leaves in it on failure still test the parser.
    if (code == KALVOR_OK) code = KalvorEnvelopeCreateCharEncoding(charset, bytes, out);
    if (bytes) KalvorByteArrayRelease(bytes);
    return code;
}

}  // namespace kalvor_test
