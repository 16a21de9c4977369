// Parsing envelopes from outside. Documents come from the network, so:
// no DOCTYPE (the parser is stopped at the declaration, before any entity is
// read), no network access, caps of our own on size, depth and markup
// (counted before libxml2 sees the document: markup_scan.h), and the parser
// halted at its first fatal error, namespace errors included.
#include "error.h"
#include "internal.h"
#include "limit_settings.h"
#include "markup_scan.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/SAX2.h>

#include <string>

namespace kalvor {

namespace {

// libxml2's first error that ends the parse, as the detail quotes it.
struct FirstError {
    bool seen = false;
    int domain = 0;
    int code = 0;
    std::string where_and_why;
};

struct ParseGuard {
    int depth = 0;
    bool doctype = false;
    bool too_deep = false;
    FirstError error;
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

// libxml2's message on the failed document, with where it failed. The
// message may quote the document's bytes, which need not be valid text.
std::string where_and_why(const xmlError& e) {
    std::string msg = e.message ? e.message : "";
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    // For parser errors int2 is the column.
    return "line " + std::to_string(e.line) + ", column " + std::to_string(e.int2) + ": " +
           printable_text(msg, 300);
}

// A fatal error, or a namespace error (an undeclared prefix, say): the
// document is refused, so the parser stops there. Warnings and libxml2's
// notes on namespace names that are not URIs pass.
bool ends_the_parse(const xmlError& e) {
    if (e.level == XML_ERR_FATAL) return true;
    return e.domain == XML_FROM_NAMESPACE && e.code >= XML_NS_ERR_XML_NAMESPACE && e.code <= XML_NS_ERR_COLON;
}

// Parse errors are kept as detail text, never printed by libxml2 itself;
// the first that ends the parse is what the detail names (libxml2's last
// one is often a consequence of it).
void on_structured_error(void* data, xmlErrorPtr e) {
    ParseGuard* g = static_cast<ParseGuard*>(data);
    if (!g || !e || !ends_the_parse(*e) || g->error.seen) return;
    g->error.seen = true;
    g->error.domain = e->domain;
    g->error.code = e->code;
    // No exception may cross libxml2's C frames.
    try {
        g->error.where_and_why = where_and_why(*e);
    } catch (...) {
        g->error.code = XML_ERR_NO_MEMORY;
    }
    if (e->ctxt) xmlStopParser(static_cast<xmlParserCtxtPtr>(e->ctxt));
}

// A parser context with our error handler installed for its life.
struct ParserContext {
    xmlParserCtxtPtr p = xmlNewParserCtxt();
    ParserContext() = default;
    ParserContext(const ParserContext&) = delete;
    ParserContext& operator=(const ParserContext&) = delete;
    ~ParserContext() {
        xmlSetStructuredErrorFunc(nullptr, nullptr);
        if (!p) return;
        p->_private = nullptr;
        xmlFreeParserCtxt(p);
    }
};

}  // namespace

int parse_envelope(const char* charset, const std::string& bytes, KalvorEnvelope** out) {
    point_error_detail("");
    size_t max_bytes;
    if (int rc = max_document_bytes(max_bytes)) return rc;
    if (bytes.empty()) return fail(KALVOR_E_MALFORMED_XML, "the document is empty");
    // libxml2 takes the length as an int.
    if (bytes.size() > max_bytes || bytes.size() > static_cast<size_t>(INT32_MAX))
        return fail(KALVOR_E_DOCUMENT_TOO_LARGE,
                    "the document is larger than " + std::to_string(max_bytes) + " bytes");
    if (charset && *charset) {
        xmlCharEncodingHandlerPtr h = xmlFindCharEncodingHandler(charset);
        if (!h)
            return fail(KALVOR_E_ENCODING,
                        "unknown character encoding \"" + printable_text(charset, 40) + "\"");
        xmlCharEncCloseFunc(h);
    }
    size_t max_nodes;
    if (int rc = max_document_nodes(max_nodes)) return rc;
    if (int rc = check_markup(charset, bytes, max_nodes)) return rc;

    ParseGuard guard;  // outlives the context, whose handler points at it
    ParserContext ctxt;
    if (!ctxt.p) return KALVOR_E_NO_MEMORY;
    guard.start = ctxt.p->sax->startElementNs;
    guard.end = ctxt.p->sax->endElementNs;
    ctxt.p->sax->internalSubset = on_internal_subset;
    ctxt.p->sax->externalSubset = nullptr;
    ctxt.p->sax->startElementNs = on_start;
    ctxt.p->sax->endElementNs = on_end;
    ctxt.p->_private = &guard;
    xmlSetStructuredErrorFunc(&guard, on_structured_error);

    // HUGE lifts libxml2's 10 MB text-node limit (large strings are normal
    // here); our own size and depth caps stand in for it.
    const int options =
        XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    Document doc(xmlCtxtReadMemory(ctxt.p, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                   charset && *charset ? charset : nullptr, options));
    if (guard.doctype) return fail(KALVOR_E_DOCTYPE_REFUSED, "the document has a DOCTYPE declaration");
    if (guard.too_deep)
        return fail(KALVOR_E_DOCUMENT_TOO_DEEP,
                    "elements are nested deeper than " + std::to_string(kMaxDepth));
    if (!doc || !ctxt.p->wellFormed || guard.error.seen) {
        FirstError e = guard.error;
        if (!e.seen) {
            xmlErrorPtr last = xmlCtxtGetLastError(ctxt.p);
            if (!last || !last->message) return KALVOR_E_MALFORMED_XML;
            e = {true, last->domain, last->code, where_and_why(*last)};
        }
        if (e.code == XML_ERR_NO_MEMORY) return fail(KALVOR_E_NO_MEMORY, e.where_and_why);
        bool encoding = e.domain == XML_FROM_IO || e.code == XML_ERR_UNSUPPORTED_ENCODING ||
                        e.code == XML_ERR_INVALID_ENCODING || e.code == XML_I18N_CONV_FAILED;
        return fail(encoding ? KALVOR_E_ENCODING : KALVOR_E_MALFORMED_XML, e.where_and_why);
    }
    if (doc->intSubset || doc->extSubset)
        return fail(KALVOR_E_DOCTYPE_REFUSED, "the document has a DOCTYPE declaration");

    if (!decode_namespace_ampersands(xmlDocGetRootElement(doc.get()))) return KALVOR_E_NO_MEMORY;
    xmlNodePtr envelope, body;
    if (int rc = find_body_parts(doc.get(), &envelope, &body))
        return fail(rc, "the document element is not a SOAP 1.1 Envelope with a Body");
    KalvorEnvelope* env = wrap_document(doc.release(), envelope, body);
    if (!env) return KALVOR_E_NO_MEMORY;
    *out = env;
    return KALVOR_OK;
}

}  // namespace kalvor
