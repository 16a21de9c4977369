// Envelopes written to and read from streams.
#include "internal.h"

using sample_helpers::client;
using sample_helpers::report;

int WriteMessage(KalvorEnvelope* envelope, const char* charset, FILE* out) {
    static const char* const kName = "WriteMessage";
    if (!envelope) {
        report(kName, "find envelope", SAMPLE_E_GENERIC);
        return SAMPLE_E_GENERIC;
    }
    if (!out) {
        report(kName, "find output file pointer", SAMPLE_E_GENERIC);
        return SAMPLE_E_GENERIC;
    }
    KalvorByteArray* bytes = NULL;
    int ret = KalvorByteArrayCreate(&bytes);
    if (ret) {
        report(kName, "create byte array", ret);
        return ret;
    }
    ret = KalvorEnvelopeGetCharEncodingString(envelope, charset, bytes);
    if (ret) report(kName, "get character encoding string", ret);
    const void* begin = NULL;
    size_t size = 0;
    if (!ret) {
        ret = KalvorByteArrayGetBeginSizeConst(bytes, &begin, &size);
        if (ret) report(kName, "get begin&size of byte array", ret);
    }
    // A saved answer that did not reach its file (a full disk, a closed
    // pipe) must not pass for a saved one.
    if (!ret && ((size > 0 && fwrite(begin, 1, size, out) != size) || fflush(out) != 0)) {
        ret = SAMPLE_E_GENERIC;
        report(kName, "write envelope to output file", ret);
    }
    int rel = KalvorByteArrayRelease(bytes);
    if (rel) {
        report(kName, "release byte array", rel);
        if (!ret) ret = rel;
    }
    return ret;
}

int WriteLabeledMessage(KalvorEnvelope* envelope, const char* charset, const char* label,
                        FILE* out) {
    const char* text = label ? label : "";
    if (out) fprintf(out, "\n===== begin %s soap message =====\n", text);
    int ret = WriteMessage(envelope, charset, out);
    if (ret) {
        report("WriteLabeledMessage", "release byte array", ret);
        return ret;
    }
    if (client().dump_end_on_new_line)
        fprintf(out, "\n===== end %s soap message =====\n", text);
    else
        fprintf(out, "===== end %s soap message =====\n", text);
    return 0;
}

int ReadMessage(FILE* in, const char* charset, KalvorEnvelope** envelope) {
    static const char* const kName = "ReadMessage";
    if (!in) {
        report(kName, "find input file pointer", SAMPLE_E_GENERIC);
        return SAMPLE_E_GENERIC;
    }
    KalvorByteArray* bytes = NULL;
    int ret = KalvorByteArrayCreate(&bytes);
    if (ret) {
        report(kName, "create byte array", ret);
        return ret;
    }
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) {
        ret = KalvorByteArrayAppend(bytes, buf, n);
        if (ret) {
            report(kName, "complete reading text as byte array", ret);
            break;
        }
    }
    if (!ret) {
        ret = KalvorEnvelopeCreateCharEncoding(charset, bytes, envelope);
        if (ret) report(kName, "create envelope from byte array", ret);
    }
    int rel = KalvorByteArrayRelease(bytes);
    if (rel) {
        report(kName, "release byte array", rel);
        if (!ret) ret = rel;
    }
    return ret;
}
