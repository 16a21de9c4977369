// TallyxClient: sends one calculator request to TallyxService, dumps both
// envelopes and prints the result.
//
// Exit status: 0 with a result; 1 for a short command line; 2 when no
// answer, or no readable Result, came back; 3 when the answer is a fault.
#include <kalvor/KalvorClient.h>
#include "Tallyx.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Makes one synchronous call and prints its result. main builds a block named after the operation
// with children A and B, sends it, and looks in the answer for the block named operation plus
// "Response" and its Result. Two codes decide the end: that of the sending and that of reading
// Result. If either is bad, ReportNoResult works out the reason and the exit status.
static const char kDefaultEndpoint[] = "http://localhost/cgi-bin/TallyxService.cgi";

/* "\n=== label envelope begin ===\n", the envelope, "=== label envelope  end  ===\n". */
static void Dump(KalvorEnvelope* env, const char* label) {
    KalvorByteArray* bytes = NULL;
    const void* begin = NULL;
    size_t size = 0;
    fprintf(stderr, "\n=== %s envelope begin ===\n", label);
    KalvorByteArrayCreate(&bytes);
    KalvorEnvelopeGetCharEncodingString(env, NULL, bytes);
    // begin is used before bytes is released, and the size is passed along because the data is not
    // taken to end in a zero.
    if (KalvorByteArrayGetBeginSizeConst(bytes, &begin, &size) == KALVOR_OK && size > 0)
        fwrite(begin, 1, size, stderr);
    fprintf(stderr, "=== %s envelope  end  ===\n", label);
    KalvorByteArrayRelease(bytes);
}

/* A string child's text, or "(none)"; the caller frees it. */
static char* ChildText(KalvorBlock* block, const char* name) {
    KalvorString* s = NULL;
    char* text = NULL;
    // The second call runs only if the first one delivered a string. The fallback is a heap copy
    // too, so the caller can free the text in either case.
    if (KalvorBlockGetChildValueMB(block, name, "string", &s) != KALVOR_OK ||
        KalvorStringGetStringMBWithAllocator(s, NULL, NULL, &text) != KALVOR_OK)
        text = strdup("(none)");
    KalvorStringRelease(s);
    return text;
}

/* Prints why there is no result and returns the exit status for it. */
/* A time-out or a refused certificate is told by the transport's own words. */
static int ReportNoResult(int invoke_rc, const char* cause, KalvorEnvelope* response, KalvorBlock* block,
                          int read_rc, const char* response_name) {
    KalvorBlock* fault = NULL;
    // The order of the tests matters: without an answer there is no body to search, and a fault
    // also lacks the response block, so it must be recognised before that block is missed.
    if (invoke_rc != KALVOR_OK || !response) {
        // The transport's text is used only if the code is one that has such a text and the text
        // is not empty; otherwise the toolkit's general wording for the code is shown.
        const char* why =
            KalvorErrorDetailNamesCause(invoke_rc) && *cause ? cause : KalvorGetErrorString(invoke_rc);
        fprintf(stderr, "TallyxClient: no answer: %s (0x%05x)\n", why, invoke_rc);
        return 2;
    }
    KalvorEnvelopeGetBodyBlockMB(response, "Fault", &fault);
    if (fault) {
        char* code = ChildText(fault, "faultcode");
        char* string = ChildText(fault, "faultstring");
        fprintf(stderr, "TallyxClient: SOAP fault: %s: %s\n", code, string);
        free(code);
        free(string);
        return 3;
    }
    if (!block) {
        fprintf(stderr, "TallyxClient: unreadable answer: no %s block\n", response_name);
        return 2;
    }
    // The block is there, so what failed is reading its Result, and read_rc says how.
    fprintf(stderr, "TallyxClient: unreadable answer: Result: %s (0x%05x)\n", KalvorGetErrorString(read_rc),
            read_rc);
    return 2;
}

int main(int argc, char* argv[]) {
    if (argc < 4) {
        fprintf(stderr, "Usage: TallyxClient {Add|Subtract|Multiply|Divide} param1 param2 [endpoint]\n\n");
        return 1;
    }
    // The name is not checked against the four in the usage text; it is sent as given.
    const char* operation = argv[1];
    double a = atof(argv[2]);
    double b = atof(argv[3]);
    const char* endpoint = argc > 4 ? argv[4] : kDefaultEndpoint;

    printf("\nOperand: %s\n", operation);
    printf("A = %f\n", a);
    printf("B = %f\n", b);
    printf("\nEndpoint URL: %s\n", endpoint);
    // Standard output may be buffered while standard error is not. Without the flush these lines
    // could appear after the dumps when both go to one place.
    fflush(stdout);

    // For "Add" this is 3 + 8 + 1 = 12 bytes, the last one for the terminator.
    size_t name_len = strlen(operation) + strlen("Response") + 1;
    char* response_name = (char*)malloc(name_len);
    if (!response_name) return 2;
    snprintf(response_name, name_len, "%sResponse", operation);

    KalvorInitialize(NULL);

    KalvorEnvelope* request = NULL;
    KalvorBlock* block = NULL;
    KalvorEnvelopeCreateMB("1.1", NULL, &request);
    KalvorEnvelopeAddBodyBlockMB(request, operation, &block);
    KalvorBlockSetNamespaceMB(block, TALLYX_NS, "m");
    KalvorBlockSetChildValueMB(block, "A", "double", &a);
    KalvorBlockSetChildValueMB(block, "B", "double", &b);
    Dump(request, "request");

    KalvorTransport* transport = NULL;
    KalvorEnvelope* response = NULL;
    KalvorTransportCreate(&transport);
    KalvorTransportSetURL(transport, endpoint);
    int invoke_rc = KalvorTransportInvoke(transport, request, &response);
    char cause[256] = "";
    const char* detail = NULL;
    // The detail is copied before the transport is released, so ReportNoResult can still print it.
    // A longer text is cut to 255 characters.
    if (KalvorErrorDetailNamesCause(invoke_rc) &&
        KalvorTransportGetLastErrorDetail(transport, &detail) == 0 && detail)
        snprintf(cause, sizeof cause, "%s", detail);
    KalvorTransportRelease(transport);
    Dump(response, "response");

    double result = 0.0;
    KalvorBlock* answer = NULL;
    KalvorEnvelopeGetBodyBlockMB(response, response_name, &answer);
    int read_rc = KalvorBlockGetChildValueMB(answer, "Result", "double", &result);

    int status = 0;
    // Both codes are needed: an exchange can succeed and still bring a fault or an answer without
    // a readable Result.
    if (invoke_rc == KALVOR_OK && read_rc == KALVOR_OK)
        fprintf(stderr, "\nresult = %f\n\n", result);
    else
        status = ReportNoResult(invoke_rc, cause, response, answer, read_rc, response_name);

    // Freed only now, since ReportNoResult above still reads the name and the response.
    free(response_name);
    KalvorEnvelopeRelease(response);
    KalvorEnvelopeRelease(request);
    KalvorUltimate();
    return status;
}
