// Serialising envelopes to text in any encoding libxml2 (iconv) knows.
#include "internal.h"

#include <libxml/xmlsave.h>

namespace kalvor {

int serialize_envelope(KalvorEnvelope* env, const char* charset, std::string& out) {
    const char* enc = charset && *charset ? charset : "UTF-8";
    xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(enc);
    if (!handler) return KALVOR_E_ENCODING;
    xmlCharEncCloseFunc(handler);
    xmlChar* mem = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(env->doc, &mem, &size, enc);
    if (!mem) return KALVOR_E_ENCODING;
    try {
        out.assign(reinterpret_cast<const char*>(mem), static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        xmlFree(mem);
        return KALVOR_E_NO_MEMORY;
    }
    xmlFree(mem);
    return KALVOR_OK;
}

}  // namespace kalvor
