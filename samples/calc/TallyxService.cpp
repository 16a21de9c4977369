// TallyxService: a synchronous calculator, one request per process.
// Built twice; KALVOR_CONNECTION_TYPE ("cgi" or "stdio") is the only
// difference between the builds.
#include <kalvor/KalvorService.h>

#include "Tallyx.h"
#include "TallyxService.wsdl.h"

// Each of the four handlers below passes its own Operation and response name to Answer, which
// reads the operands, lets Compute do the arithmetic and builds the reply envelope. main registers
// the handlers under their method names before it runs the service, so a new operation needs an
// enumerator, a case in Compute, a handler and a registration.
enum Operation { kAdd, kSubtract, kMultiply, kDivide };

static double Compute(enum Operation op, double a, double b) {
    switch (op) {
    case kAdd: return a + b;
    case kSubtract: return a - b;
    case kMultiply: return a * b;
    // Negative zero compares equal to 0.0, so it is answered with 0 as well. A NaN divisor
    // compares unequal and goes through the division.
    case kDivide: return b != 0.0 ? a / b : 0.0; /* division by zero answers 0 */
    }
    return 0.0;
}

/* Reads A and B from the first body block (missing operands count as 0) and
 * answers "<method>Response" with Result. */
static int Answer(KalvorEnvelope* request, KalvorEnvelope** response, enum Operation op,
                  const char* response_name) {
    // The zeros matter because the results of the two reads below are not checked: an operand that
    // is not found keeps its starting value. A request with A = 7 and no B becomes 7 / 0, which
    // Compute answers with 0.
    double a = 0.0, b = 0.0;
    KalvorBlock* block = NULL;
    KalvorEnvelopeGetNextBodyBlock(request, &block);
    KalvorBlockGetChildValueMB(block, "A", "double", &a);
    KalvorBlockGetChildValueMB(block, "B", "double", &b);
    double result = Compute(op, a, b);

    KalvorBlock* out = NULL;
    KalvorEnvelopeCreateMB("1.1", NULL, response);
    KalvorEnvelopeAddBodyBlockMB(*response, response_name, &out);
    KalvorBlockSetNamespaceMB(out, TALLYX_NS, "m");
    KalvorBlockSetChildValueMB(out, "Result", "double", &result);
    return 0;
}

static int Add(KalvorEnvelope* req, KalvorEnvelope** res, void* data) {
    (void)data;
    return Answer(req, res, kAdd, "AddResponse");
}
static int Subtract(KalvorEnvelope* req, KalvorEnvelope** res, void* data) {
    (void)data;
    return Answer(req, res, kSubtract, "SubtractResponse");
}
static int Multiply(KalvorEnvelope* req, KalvorEnvelope** res, void* data) {
    (void)data;
    return Answer(req, res, kMultiply, "MultiplyResponse");
}
static int Divide(KalvorEnvelope* req, KalvorEnvelope** res, void* data) {
    (void)data;
    return Answer(req, res, kDivide, "DivideResponse");
}

int main(void) {
    KalvorService* service = NULL;
    KalvorInitialize(NULL);
    KalvorServiceCreateMB(&service, "TallyxService", KALVOR_CONNECTION_TYPE, 0);
    KalvorServiceSetWSDL(service, kServiceWsdl);
    KalvorServiceRegisterMB(service, "Add", Add, NULL);
    KalvorServiceRegisterMB(service, "Subtract", Subtract, NULL);
    KalvorServiceRegisterMB(service, "Multiply", Multiply, NULL);
    KalvorServiceRegisterMB(service, "Divide", Divide, NULL);
    KalvorServiceRun(service);
    KalvorServiceRelease(service);
    KalvorUltimate();
    return 0;
}
