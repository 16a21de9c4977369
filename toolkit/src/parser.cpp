// Parsing envelopes from outside. Documents come from the network, so:
// no DOCTYPE (the parser is stopped at the declaration, before any entity is
// read), no network access, a size cap and a depth cap of our own.
#include "internal.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/SAX2.h>

#include <cstdlib>
#include <cstring>

namespace kalvor {

namespace {

// Deep enough for any SOAP message; shallow enough that recursive walks over
// the tree (ours and libxml2's) stay far from the stack's end.
constexpr int kMaxDepth = 512;
constexpr size_t kDefaultMaxBytes = 64u << 20;

thread_local std::string t_detail;

size_t max_document_bytes() {
    const char* v = std::getenv("KALVOR_MAX_DOCUMENT_BYTES");
    if (v && *v) {
        char* end;
        unsigned long long n = std::strtoull(v, &end, 10);
        if (*end == '\0' && n > 0) return static_cast<size_t>(n);
    }
    return kDefaultMaxBytes;
}

struct ParseGuard {
    int depth = 0;
    bool doctype = false;
    bool too_deep = false;
    startElementNsSAX2Func start = nullptr;
    endElementNsSAX2Func end = nullptr;
};

void on_internal_subset(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    static_cast<ParseGuard*>(ctxt->_private)->doctype = true;
    xmlStopParser(ctxt);
}

void on_start(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri, int nb_ns,
              const xmlChar** nss, int nb_attr, int nb_def, const xmlChar** attrs) {
    xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    ParseGuard* g = static_cast<ParseGuard*>(ctxt->_private);
    if (++g->depth > kMaxDepth) {
        g->too_deep = true;
        xmlStopParser(ctxt);
        return;
    }
    g->start(ctx, localname, prefix, uri, nb_ns, nss, nb_attr, nb_def, attrs);
}

void on_end(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
    xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    ParseGuard* g = static_cast<ParseGuard*>(ctxt->_private);
    --g->depth;
    g->end(ctx, localname, prefix, uri);
}

// Parse errors are kept as detail text, never printed by libxml2 itself.
void on_structured_error(void*, xmlErrorPtr) {}

}  // namespace

const std::string& last_parse_detail() { return t_detail; }

int parse_envelope(const char* charset, const std::string& bytes, KalvorEnvelope** out) {
    t_detail.clear();
    if (bytes.empty()) {
        t_detail = "the document is empty";
        return KALVOR_E_MALFORMED_XML;
    }
    if (bytes.size() > max_document_bytes()) {
        t_detail = "the document is larger than " + std::to_string(max_document_bytes()) + " bytes";
        return KALVOR_E_DOCUMENT_TOO_LARGE;
    }
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) return KALVOR_E_DOCUMENT_TOO_LARGE;
    if (charset && *charset) {
        xmlCharEncodingHandlerPtr h = xmlFindCharEncodingHandler(charset);
        if (!h) {
            t_detail = std::string("unknown character encoding \"") + charset + "\"";
            return KALVOR_E_ENCODING;
        }
        xmlCharEncCloseFunc(h);
    }

    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) return KALVOR_E_NO_MEMORY;
    ParseGuard guard;
    guard.start = ctxt->sax->startElementNs;
    guard.end = ctxt->sax->endElementNs;
    ctxt->sax->internalSubset = on_internal_subset;
    ctxt->sax->externalSubset = nullptr;
    ctxt->sax->startElementNs = on_start;
    ctxt->sax->endElementNs = on_end;
    ctxt->_private = &guard;
    xmlSetStructuredErrorFunc(nullptr, on_structured_error);

    // HUGE lifts libxml2's 10 MB text-node limit (large strings are normal
    // here); our own size and depth caps stand in for it.
    const int options = XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                        XML_PARSE_NOCDATA;
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                      charset && *charset ? charset : nullptr, options);
    int rc = KALVOR_OK;
    if (guard.doctype) {
        t_detail = "the document has a DOCTYPE declaration";
        rc = KALVOR_E_DOCTYPE_REFUSED;
    } else if (guard.too_deep) {
        t_detail = "elements are nested deeper than " + std::to_string(kMaxDepth);
        rc = KALVOR_E_DOCUMENT_TOO_DEEP;
    } else if (!doc || !ctxt->wellFormed) {
        xmlErrorPtr e = xmlCtxtGetLastError(ctxt);
        if (e && e->message) {
            std::string msg = e->message;
            while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
            t_detail = "line " + std::to_string(e->line) + ": " + msg;
            rc = (e->domain == XML_FROM_IO || e->code == XML_ERR_UNSUPPORTED_ENCODING ||
                  e->code == XML_ERR_INVALID_ENCODING || e->code == XML_I18N_CONV_FAILED)
                     ? KALVOR_E_ENCODING
                     : KALVOR_E_MALFORMED_XML;
        } else {
            rc = KALVOR_E_MALFORMED_XML;
        }
    } else if (doc->intSubset || doc->extSubset) {
        t_detail = "the document has a DOCTYPE declaration";
        rc = KALVOR_E_DOCTYPE_REFUSED;
    }
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    ctxt->_private = nullptr;
    xmlFreeParserCtxt(ctxt);
    if (rc != KALVOR_OK) {
        if (doc) xmlFreeDoc(doc);
        return rc;
    }

    xmlNodePtr envelope, body;
    rc = find_body_parts(doc, &envelope, &body);
    if (rc != KALVOR_OK) {
        t_detail = "the document element is not a SOAP 1.1 Envelope with a Body";
        xmlFreeDoc(doc);
        return rc;
    }
    KalvorEnvelope* env = wrap_document(doc, envelope, body);
    if (!env) return KALVOR_E_NO_MEMORY;
    *out = env;
    return KALVOR_OK;
}

}  // namespace kalvor
