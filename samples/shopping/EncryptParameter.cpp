#include "EncryptParameter.h"

#include <SampleHelpers.h>

#include "ShoppingSettings.h"

namespace {

// The client reports in the client format; the shop's copy in its own.
void report(const char* phrase, int code) {
    if (GetClientHelperSettings()->report_as_service)
        ReportServiceError("EncryptParameter", phrase, code);
    else
        ReportClientError("EncryptParameter", phrase, code);
}

}  // namespace

int EncryptParameter(KalvorEnvelope* envelope, const char* block_name,
                     const char* parameter_name) {
    KalvorBlock* block = NULL;
    int ret = KalvorEnvelopeGetBodyBlockMB(envelope, block_name, &block);
    if (ret) {
        report("get body block", ret);
        return ret;
    }
    int yes = 1;
    ret = AddAttributeWithNamespace(block, parameter_name, "encrypt", "boolean", &yes,
                                    SHOPPING_SECURITY_NS, SHOPPING_SECURITY_PREFIX);
    if (ret) report("add encrypt attr to parameter", ret);
    return ret;
}
