// Parsing envelopes from outside. Documents come from the network, so:
// one encoding decided for them before anything reads them
// (document_encoding.h), no DOCTYPE (the parser is stopped at the declaration, before any entity is
// read), no network access, caps of our own on size, depth and markup
// (counted before libxml2 sees the document: markup_scan.h), and the parser
// halted at its first fatal error, namespace errors included.
#include "document_encoding.h"
#include "element_refs.h"
#include "error.h"
#include "internal.h"
#include "limit_settings.h"
#include "markup_scan.h"
#include "shared_text.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/SAX2.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace kalvor {

namespace {

// libxml2's first error that ends the parse, as the detail quotes it.
struct FirstError {
    bool seen = false;
    int domain = 0;
    int code = 0;
    std::string where_and_why;
};

// What a check without a tree learns of the document's elements: whether
// it is an Envelope holding a Body, and whether that holds a Fault (by its
// local name, as is_fault finds it in a tree).
struct Shape {
    bool envelope = false;
    bool in_body = false;
    bool body = false;
    bool fault = false;
};

bool is_soap(const xmlChar* localname, const xmlChar* uri, const char* name) {
    return uri && std::strcmp(reinterpret_cast<const char*>(uri), KALVOR_SOAP_ENVELOPE_NS) == 0 &&
           std::strcmp(reinterpret_cast<const char*>(localname), name) == 0;
}

void note_start(Shape& s, int depth, const xmlChar* localname, const xmlChar* uri) {
    if (depth == 1) s.envelope = is_soap(localname, uri, "Envelope");
    if (depth == 2 && s.envelope && !s.body && is_soap(localname, uri, "Body")) s.body = s.in_body = true;
    if (depth == 3 && s.in_body && std::strcmp(reinterpret_cast<const char*>(localname), "Fault") == 0)
        s.fault = true;
}

// A large text that goes into the tree whole, from the document's own
// bytes (shared_text.h), while libxml2 still reads and checks it a chunk
// at a time: its chunks are compared with the bytes taken and dropped.
struct LargeText {
    std::string_view source;     // the document, as libxml2 reads it
    xmlDictPtr texts = nullptr;  // where large texts go; NULL: none are taken
    size_t next = 0;             // where the text taken continues in source
    size_t left = 0;             // the bytes of it libxml2 has still to deliver
    bool lost = false;           // a chunk was not the bytes taken
};

struct ParseGuard {
    Shape* shape = nullptr;  // set: the elements are only noted, no tree is built
    int depth = 0;
    bool doctype = false;
    bool too_deep = false;
    FirstError error;
    startElementNsSAX2Func start = nullptr;
    endElementNsSAX2Func end = nullptr;
    charactersSAXFunc characters = nullptr;
    LargeText large;
};

void lose_track(xmlParserCtxtPtr ctxt, LargeText& t) {
    t.lost = true;
    xmlStopParser(ctxt);
}

void on_internal_subset(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    static_cast<ParseGuard*>(ctxt->_private)->doctype = true;
    xmlStopParser(ctxt);
}

void on_start(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri, int nb_ns,
              const xmlChar** nss, int nb_attr, int nb_def, const xmlChar** attrs) {
    xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    ParseGuard* g = static_cast<ParseGuard*>(ctxt->_private);
    if (g->large.left) return lose_track(ctxt, g->large);
    if (++g->depth > kMaxDepth) {
        g->too_deep = true;
        xmlStopParser(ctxt);
        return;
    }
    if (g->shape) return note_start(*g->shape, g->depth, localname, uri);
    g->start(ctx, localname, prefix, uri, nb_ns, nss, nb_attr, nb_def, attrs);
}

void on_end(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
    xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    ParseGuard* g = static_cast<ParseGuard*>(ctxt->_private);
    if (g->shape) {
        if (g->depth-- == 2) g->shape->in_body = false;
        return;
    }
    if (g->large.left) return lose_track(ctxt, g->large);
    --g->depth;
    g->end(ctx, localname, prefix, uri);
}

// Whether the characters at ch, the first libxml2 delivers of a text,
// start a large text of the document's bytes as they stand (no entity
// reference, no CR, which the parser turns into other characters); it then
// goes into the tree whole.
bool take_large_text(xmlParserCtxtPtr ctxt, LargeText& t, const xmlChar* ch, size_t n) {
    xmlParserInputPtr in = ctxt->input;
    // Only in libxml2's own input buffer, unconverted, is ch's place in the
    // document known.
    if (!in || !in->buf || in->buf->encoder || !in->base || ch < in->base || ch + n > in->end) return false;
    const size_t at = static_cast<size_t>(in->consumed) + static_cast<size_t>(ch - in->base);
    const std::string_view s = t.source;
    if (at == 0 || at + n > s.size() || s[at - 1] != '>' || std::memcmp(ch, s.data() + at, n) != 0)
        return false;
    const char* begin = s.data() + at;
    const char* end = static_cast<const char*>(std::memchr(begin, '<', s.size() - at));
    if (!end) return false;
    const size_t size = static_cast<size_t>(end - begin);
    if (size < kSharedTextFrom || size < n || size > static_cast<size_t>(INT_MAX) ||
        std::memchr(begin, '&', size) || std::memchr(begin, '\r', size))
        return false;
    if (!add_shared_text(ctxt, t.texts, reinterpret_cast<const xmlChar*>(begin), static_cast<int>(size)))
        return false;
    t.next = at + n;
    t.left = size - n;
    return true;
}

void on_characters(void* ctx, const xmlChar* ch, int len) {
    xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    ParseGuard* g = static_cast<ParseGuard*>(ctxt->_private);
    LargeText& t = g->large;
    const size_t n = static_cast<size_t>(len);
    if (t.left) {
        if (n > t.left || std::memcmp(ch, t.source.data() + t.next, n) != 0) return lose_track(ctxt, t);
        t.next += n;
        t.left -= n;
        return;
    }
    if (n && take_large_text(ctxt, t, ch, n)) return;
    g->characters(ctx, ch, len);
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

// The caller's bytes as libxml2 reads them: a chunk at a time into its
// input buffer, which drops what it has parsed, so that the document is
// never copied whole.
struct InPlace {
    const char* next;
    size_t left;
};

int read_chunk(void* context, char* buffer, int size) {
    InPlace* in = static_cast<InPlace*>(context);
    const size_t n = std::min(in->left, static_cast<size_t>(size));
    std::memcpy(buffer, in->next, n);
    in->next += n;
    in->left -= n;
    return static_cast<int>(n);
}

// libxml2's document read from a document's UTF-8 text as it stands: no
// converter, and an encoding its XML declaration names ignored, since the
// text is in the encoding the one rule decided (document_encoding.h).
xmlDocPtr read_document(xmlParserCtxtPtr ctxt, std::string_view utf8, int options) {
    InPlace in{utf8.data(), utf8.size()};
    return xmlCtxtReadIO(ctxt, read_chunk, nullptr, &in, nullptr, nullptr, options | XML_PARSE_IGNORE_ENC);
}

// The caps that hold before libxml2 sees the document, and its text as
// libxml2 then reads it.
int check_before_parse(const char* charset, std::string_view bytes, DocumentText& text) {
    size_t max_bytes;
    if (int rc = max_document_bytes(max_bytes)) return rc;
    if (bytes.empty()) return fail(KALVOR_E_MALFORMED_XML, "the document is empty");
    // libxml2 takes the length as an int.
    if (bytes.size() > max_bytes || bytes.size() > static_cast<size_t>(INT32_MAX))
        return fail(KALVOR_E_DOCUMENT_TOO_LARGE,
                    "the document is larger than " + std::to_string(max_bytes) + " bytes");
    if (int rc = read_document_text(charset, bytes, text)) return rc;
    if (text.utf8().size() > static_cast<size_t>(INT32_MAX))
        return fail(KALVOR_E_DOCUMENT_TOO_LARGE, "the document's text is larger than 2 GiB");
    size_t max_nodes;
    if (int rc = max_document_nodes(max_nodes)) return rc;
    return check_markup(text.utf8(), max_nodes);
}

// Parses bytes under the caps: into doc, or with shape set only noting
// its elements in shape (doc is then libxml2's empty document). With
// large_texts given, it gets a reference to the dictionary of the large
// texts the tree holds, or NULL.
int parse_document(const char* charset, std::string_view bytes, Shape* shape, Document& doc,
                   xmlDictPtr* large_texts = nullptr) {
    DocumentText text;
    if (int rc = check_before_parse(charset, bytes, text)) return rc;
    const std::string_view utf8 = text.utf8();
    ParseGuard guard;  // outlives the context, whose handler points at it
    ParserContext ctxt;
    if (!ctxt.p) return KALVOR_E_NO_MEMORY;
    guard.shape = shape;
    guard.start = ctxt.p->sax->startElementNs;
    guard.end = ctxt.p->sax->endElementNs;
    ctxt.p->sax->internalSubset = on_internal_subset;
    ctxt.p->sax->externalSubset = nullptr;
    ctxt.p->sax->startElementNs = on_start;
    ctxt.p->sax->endElementNs = on_end;
    // Only a document as large as a large text can hold one.
    if (!shape && ctxt.p->sax->characters && utf8.size() >= kSharedTextFrom) {
        guard.large.source = utf8;
        guard.large.texts = share_large_texts(ctxt.p);
        guard.characters = ctxt.p->sax->characters;
        if (guard.large.texts) {
            // Both, while they are the same: libxml2 then never asks which
            // blanks it could drop.
            if (ctxt.p->sax->ignorableWhitespace == ctxt.p->sax->characters)
                ctxt.p->sax->ignorableWhitespace = on_characters;
            ctxt.p->sax->characters = on_characters;
        }
    }
    if (shape) {
        // Nothing of the content is kept.
        ctxt.p->sax->characters = nullptr;
        ctxt.p->sax->ignorableWhitespace = nullptr;
        ctxt.p->sax->cdataBlock = nullptr;
        ctxt.p->sax->comment = nullptr;
        ctxt.p->sax->processingInstruction = nullptr;
        ctxt.p->sax->reference = nullptr;
    }
    ctxt.p->_private = &guard;
    xmlSetStructuredErrorFunc(&guard, on_structured_error);

    // HUGE lifts libxml2's 10 MB text-node limit (large strings are normal
    // here); our own size and depth caps stand in for it.
    const int options =
        XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    doc.reset(read_document(ctxt.p, utf8, options));
    // A large text taken whole that libxml2 did not read as those bytes; a
    // text it stopped in (at an error of the document) is reported below.
    const char* const kLostTrack = "the parser's text of a large element did not match the document";
    if (guard.large.lost) {
        doc.reset();
        return fail(KALVOR_E_INTERNAL, kLostTrack);
    }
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
    if (guard.large.left) {
        doc.reset();
        return fail(KALVOR_E_INTERNAL, kLostTrack);
    }
    if (large_texts && guard.large.texts && xmlDictReference(guard.large.texts) == 0)
        *large_texts = guard.large.texts;
    return KALVOR_OK;
}

struct FreeDictionary {
    void operator()(xmlDictPtr dict) const { xmlDictFree(dict); }
};

const char* const kNotAnEnvelope = "the document element is not a SOAP 1.1 Envelope with a Body";

}  // namespace

int parse_envelope(const char* charset, std::string_view bytes, KalvorEnvelope** out) {
    point_error_detail("");
    Document doc;
    xmlDictPtr large_texts = nullptr;
    int rc = parse_document(charset, bytes, nullptr, doc, &large_texts);
    std::unique_ptr<xmlDict, FreeDictionary> texts(large_texts);
    if (rc) return rc;
    if (!decode_namespace_ampersands(xmlDocGetRootElement(doc.get()))) return KALVOR_E_NO_MEMORY;
    xmlNodePtr envelope, body;
    if (int found = find_body_parts(doc.get(), &envelope, &body)) return fail(found, kNotAnEnvelope);
    if (int rc = resolve_references(body)) return rc;
    KalvorEnvelope* env = wrap_document(doc.release(), envelope, body);
    if (!env) return KALVOR_E_NO_MEMORY;
    env->large_texts = texts.release();
    *out = env;
    return KALVOR_OK;
}

int check_envelope(const char* charset, std::string_view bytes, bool& is_fault) {
    point_error_detail("");
    Shape shape;
    Document doc;
    if (int rc = parse_document(charset, bytes, &shape, doc)) return rc;
    if (!shape.body) return fail(KALVOR_E_NOT_ENVELOPE, kNotAnEnvelope);
    is_fault = shape.fault;
    return KALVOR_OK;
}

}  // namespace kalvor
