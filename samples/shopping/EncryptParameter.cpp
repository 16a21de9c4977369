/*
 * Looks up the body block by name, then adds the attribute to the named child of that block; the
 * first failing step is reported, and its nonzero code goes back to the caller unchanged.
 */
#include "EncryptParameter.h"

#include <SampleHelpers.h>

#include "ShoppingSettings.h"

int EncryptParameter(KalvorEnvelope* envelope, const char* block_name, const char* parameter_name) {
    KalvorBlock* block = NULL;
    int ret = KalvorEnvelopeGetBodyBlockMB(envelope, block_name, &block);
    if (ret) {
        ReportHelperError("EncryptParameter", "get body block", ret);
        return ret;
    }
    int yes = 1;
    ret = AddAttributeWithNamespace(block, parameter_name, "encrypt", "boolean", &yes, SHOPPING_SECURITY_NS,
                                    SHOPPING_SECURITY_PREFIX);
    if (ret) ReportHelperError("EncryptParameter", "add encrypt attr to parameter", ret);
    return ret;
}
