// Envelopes written to and read from streams.
#include "internal.h"

using sample_helpers::ClientSettings;
using sample_helpers::Failed;

namespace {

// A broken precondition of name: reported, and SAMPLE_E_GENERIC returned.
int Missing(const char* name, const char* phrase) {
    ReportHelperError(name, phrase, SAMPLE_E_GENERIC);
    return SAMPLE_E_GENERIC;
}

// Releases bytes. A failing release is reported, and its code returned when
// ret, the result so far, is 0.
int ReleaseBytes(const char* name, KalvorByteArray* bytes, int ret) {
    int rel = KalvorByteArrayRelease(bytes);
    if (Failed(name, rel, "release byte array") && !ret) ret = rel;
    return ret;
}

}  // namespace

namespace {

// Whole, for a file a program reads back; a full disk or a closed pipe must
// not pass for a saved answer.
int WriteWhole(const char* text, size_t size, FILE* out) {
    if ((size > 0 && fwrite(text, 1, size, out) != size) || fflush(out) != 0) return SAMPLE_E_GENERIC;
    return 0;
}

typedef int (*TextWriter)(const char* text, size_t size, FILE* out);

// The envelope's text, handed to write (reports under "WriteMessage").
int WriteSerialised(KalvorEnvelope* envelope, const char* charset, FILE* out, TextWriter write) {
    static const char* const kName = "WriteMessage";
    if (!envelope) return Missing(kName, "find envelope");
    if (!out) return Missing(kName, "find output file pointer");
    KalvorByteArray* bytes = NULL;
    int ret;
    if (Failed(kName, ret = KalvorByteArrayCreate(&bytes), "create byte array")) return ret;
    const void* begin = NULL;
    size_t size = 0;
    if (!Failed(kName, ret = KalvorEnvelopeGetCharEncodingString(envelope, charset, bytes),
                "get character encoding string"))
        Failed(kName, ret = KalvorByteArrayGetBeginSizeConst(bytes, &begin, &size),
               "get begin&size of byte array");
    if (!ret && write(static_cast<const char*>(begin), size, out) != 0) {
        ret = SAMPLE_E_GENERIC;
        ReportHelperError(kName, "write envelope to output file", ret);
    }
    return ReleaseBytes(kName, bytes, ret);
}

}  // namespace

int WriteMessage(KalvorEnvelope* envelope, const char* charset, FILE* out) {
    return WriteSerialised(envelope, charset, out, WriteWhole);
}

int WriteLabeledMessage(KalvorEnvelope* envelope, const char* charset, const char* label, FILE* out) {
    const char* text = label ? label : "";
    if (out) fprintf(out, "\n===== begin %s soap message =====\n", text);
    int ret = WriteSerialised(envelope, charset, out,
                              ClientSettings().dump_for_log ? sample_helpers::WriteLogDump : WriteWhole);
    // The inner call's failure, whatever it was, under this phrase.
    if (Failed("WriteLabeledMessage", ret, "release byte array")) return ret;
    if (ClientSettings().dump_end_on_new_line)
        fprintf(out, "\n===== end %s soap message =====\n", text);
    else
        fprintf(out, "===== end %s soap message =====\n", text);
    return 0;
}

int ReadMessage(FILE* in, const char* charset, KalvorEnvelope** envelope) {
    static const char* const kName = "ReadMessage";
    if (!in) return Missing(kName, "find input file pointer");
    KalvorByteArray* bytes = NULL;
    int ret;
    if (Failed(kName, ret = KalvorByteArrayCreate(&bytes), "create byte array")) return ret;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) {
        if (Failed(kName, ret = KalvorByteArrayAppend(bytes, buf, n), "complete reading text as byte array"))
            break;
    }
    if (!ret)
        Failed(kName, ret = KalvorEnvelopeCreateCharEncoding(charset, bytes, envelope),
               "create envelope from byte array");
    return ReleaseBytes(kName, bytes, ret);
}
