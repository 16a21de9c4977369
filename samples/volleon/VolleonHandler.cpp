/*
 * Answers a request by copying three values from its Volleon block into a new envelope. They start
 * out as 0, 0 and a new string and are read one by one, so an absent child leaves the others
 * alone. The envelope passes to the caller through response, while the string is released here.
 */
#include "VolleonHandler.h"

#include "Volleon.h"

namespace {

// Reads one child of the request's Volleon block; a value that cannot be
// read leaves *value as it was.
void ReadRequestValue(KalvorEnvelope* request, const char* name, const char* type, void* value) {
    // Looked up anew for each value, so a request without the block simply keeps all the defaults.
    KalvorBlock* block = nullptr;
    if (KalvorEnvelopeGetBodyBlockMB(request, "Volleon", &block) == 0 && block)
        KalvorBlockGetChildValueMB(block, name, type, value);
}

}  // namespace

int VolleonHandler(KalvorEnvelope* request, KalvorEnvelope** response, void* /*data*/) {
    int sec = 0;
    int usec = 0;
    KalvorString* text = nullptr;
    KalvorStringCreate(&text);

    ReadRequestValue(request, "TimeSec", "int", &sec);
    ReadRequestValue(request, "TimeUSec", "int", &usec);
    ReadRequestValue(request, "SendString", "string", &text);

    int rc = KalvorEnvelopeCreateMB("1.1", nullptr, response);
    if (rc == 0) {
        KalvorBlock* block = nullptr;
        KalvorEnvelopeAddBodyBlockMB(*response, "VolleonResponse", &block);
        KalvorBlockSetNamespaceMB(block, VOLLEON_NS, "m");
        KalvorBlockSetChildValueMB(block, "ReplyTimeSec", "int", &sec);
        KalvorBlockSetChildValueMB(block, "ReplyTimeUSec", "int", &usec);
        KalvorBlockSetChildValueMB(block, "ReplyString", "string", &text);
    }
    KalvorStringRelease(text);
    return rc;
}
