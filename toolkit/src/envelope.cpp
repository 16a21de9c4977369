// Envelopes: a libxml2 document holding one SOAP 1.1 Envelope.
#include "envelope_headers.h"
#include "internal.h"

#include <cstring>
#include <new>

namespace kalvor {

namespace {

// Matches by namespace URI and local name, never by prefix, so an Envelope written with another
// prefix bound to the same URI is still found. A null node or one without a namespace gives false,
// which lets find_body_parts pass on the root of an empty document unchecked.
bool is_soap(xmlNodePtr n, const char* local) {
    return n && n->type == XML_ELEMENT_NODE && n->ns && n->ns->href &&
           std::strcmp(reinterpret_cast<const char*>(n->ns->href), kSoapEnvNs) == 0 &&
           std::strcmp(reinterpret_cast<const char*>(n->name), local) == 0;
}

// Looks at direct children only and takes the first match in document order; a later element of
// the same name is passed over.
xmlNodePtr soap_child(xmlNodePtr parent, const char* local) {
    for (xmlNodePtr c = first_element(parent); c; c = next_element(c))
        if (is_soap(c, local)) return c;
    return nullptr;
}

// The handle kept in node->_private (an element or an attribute), made on
// first use and listed in the envelope, which frees it.
template <typename Handle, typename Node>
Handle* handle_of(KalvorEnvelope* env, Node* node, std::vector<Handle*>& list) {
    if (!node) return nullptr;
    // The node itself is the cache: asking twice for one node gives the same handle, so the list
    // holds one entry per node. The cast relies on elements being given element handles only, and
    // attributes attribute handles only.
    if (node->_private) return static_cast<Handle*>(node->_private);
    std::unique_ptr<Handle> h(new Handle{node, env});
    // The order matters when memory runs out: if push_back throws, h still owns the handle and
    // frees it, and node->_private has not yet been set to a pointer that would dangle. Once
    // listed, the handle belongs to the envelope, and release() just ends the temporary ownership.
    list.push_back(h.get());
    node->_private = h.get();
    return h.release();
}

int add_block(KalvorEnvelope* env, xmlNodePtr parent, const char* name, KalvorBlock** block) {
    std::string n;
    // The name is checked before the node is made, so a refused name adds no block to the tree.
    if (int rc = xml_name(name, n)) return rc;
    xmlNodePtr node = new_child(parent, n.c_str());
    if (!node) return KALVOR_E_NO_MEMORY;
    *block = elm_handle(env, node);
    return KALVOR_OK;
}

// A block that is not there is no error: the result is KALVOR_OK with *block null. The same holds
// for a null parent, which is how an envelope without a Header arrives here.
int get_block(KalvorEnvelope* env, xmlNodePtr parent, const char* name, KalvorBlock** block) {
    std::string n;
    if (int rc = local_name(name, n)) return rc;
    *block = elm_handle(env, parent ? child_element(parent, n.c_str()) : nullptr);
    return KALVOR_OK;
}

int create_envelope(const char* version, const char* prefix, KalvorEnvelope** out) {
    if (!out) return KALVOR_E_NULL_ARGUMENT;
    // A null version is taken as 1.1; any other string than "1.1" is refused.
    if (version && std::strcmp(version, "1.1") != 0) return KALVOR_E_UNSUPPORTED_VERSION;
    std::string pfx = "SOAP-ENV";
    if (prefix && *prefix) {
        // new_envelope declares xsi and xsd on the same root element, and one element cannot
        // declare a prefix twice. Whatever xml_name reports, the caller sees
        // KALVOR_E_INVALID_NAME.
        if (xml_name(prefix, pfx) != KALVOR_OK || pfx == "xsi" || pfx == "xsd") return KALVOR_E_INVALID_NAME;
    }
    KalvorEnvelope* env = new_envelope(pfx);
    if (!env) return KALVOR_E_NO_MEMORY;
    *out = env;
    return KALVOR_OK;
}

// The envelope's Header, made before the Body when there is none yet.
xmlNodePtr header_or_new(KalvorEnvelope* env) {
    xmlNodePtr header = envelope_header(env);
    if (header) return header;
    // The Header takes the Envelope's own namespace, so soap_child finds it on the next call and
    // no second one is made. SOAP 1.1 wants it ahead of the Body, hence the insertion as previous
    // sibling instead of an append.
    header = xmlNewDocNode(env->doc, env->envelope->ns, BAD_CAST "Header", nullptr);
    if (header) xmlAddPrevSibling(env->body, header);
    return header;
}

bool add_text_child(xmlNodePtr parent, const char* name, const std::string& text) {
    xmlNodePtr child = new_child(parent, name);
    // xmlNodeAddContent takes raw text, so "a & b" goes in as it is and needs no escaping
    // beforehand.
    if (child) xmlNodeAddContent(child, BAD_CAST text.c_str());
    return child != nullptr;
}

// A null faultactor leaves actor empty, which make_fault reads as no faultactor element at all; ""
// has the same effect. The faultcode is given without a prefix: "Server" ends up as
// "SOAP-ENV:Server".
int create_fault(const char* faultcode, const char* faultstring, const char* faultactor,
                 KalvorEnvelope** out) {
    if (!faultcode || !faultstring || !out) return KALVOR_E_NULL_ARGUMENT;
    std::string code, text, actor;
    if (int rc = xml_name(faultcode, code)) return rc;
    if (mb_to_utf8(faultstring, text) != KALVOR_OK) return KALVOR_E_ENCODING;
    if (faultactor && mb_to_utf8(faultactor, actor) != KALVOR_OK) return KALVOR_E_ENCODING;
    EnvelopeRef env = make_fault(code.c_str(), text, actor);
    if (!env) return KALVOR_E_NO_MEMORY;
    *out = env.release();
    // release() hands the envelope's single reference to the caller instead of dropping it here.
    return KALVOR_OK;
}

// *block is the cursor, read and then overwritten. With blocks A and B in the Body, successive
// calls turn null into A, A into B and B into null, each with KALVOR_OK. A further call with that
// null starts again at A, so a loop must stop there.
int next_body_block(KalvorEnvelope* env, KalvorBlock** block) {
    xmlNodePtr next;
    if (!*block) {
        next = first_element(env->body);
    } else {
        // Only a direct child of this envelope's Body can be the cursor. Without the test a Header
        // entry or a nested element would lead the walk through siblings that are not body blocks.
        if ((*block)->env != env || (*block)->node->parent != env->body) return KALVOR_E_INVALID_ARGUMENT;
        next = next_element((*block)->node);
    }
    *block = elm_handle(env, next);
    return KALVOR_OK;
}

}  // namespace

xmlNodePtr envelope_header(KalvorEnvelope* env) { return soap_child(env->envelope, "Header"); }

KalvorXMLElm* elm_handle(KalvorEnvelope* env, xmlNodePtr node) { return handle_of(env, node, env->elms); }

KalvorXMLAttr* attr_handle(KalvorEnvelope* env, xmlAttrPtr attr) { return handle_of(env, attr, env->attrs); }

// Owns doc from the call on, even when it fails: the document is then freed here, so a caller must
// not free it after a null result. The nothrow form of new makes that cleanup reachable.
KalvorEnvelope* wrap_document(xmlDocPtr doc, xmlNodePtr envelope, xmlNodePtr body) {
    KalvorEnvelope* env = new (std::nothrow) KalvorEnvelope;
    if (!env) {
        xmlFreeDoc(doc);
        return nullptr;
    }
    env->doc = doc;
    env->envelope = envelope;
    env->body = body;
    return env;
}

KalvorEnvelope* new_envelope(const std::string& prefix) {
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    if (!doc) return nullptr;
    // The root starts without a namespace because the declaration has to hang on the root itself;
    // it can be made, and then set, only once the element exists.
    xmlNodePtr root = xmlNewDocNode(doc, nullptr, BAD_CAST "Envelope", nullptr);
    xmlDocSetRootElement(doc, root);
    xmlNsPtr ns = xmlNewNs(root, BAD_CAST kSoapEnvNs, BAD_CAST prefix.c_str());
    xmlSetNs(root, ns);
    // Declared once on the Envelope, for the xsi:type of every typed value.
    xmlNewNs(root, BAD_CAST kXsiNs, BAD_CAST "xsi");
    xmlNewNs(root, BAD_CAST kXsdNs, BAD_CAST "xsd");
    xmlNodePtr body = xmlNewChild(root, ns, BAD_CAST "Body", nullptr);
    return wrap_document(doc, root, body);
}

void retain_envelope(KalvorEnvelope* env) { ++env->refs; }

// An envelope starts with one reference, so create, retain, release, release counts 1, 2, 1, 0 and
// frees on the last. Every element and attribute handle goes with it, including those a caller
// still holds.
void release_envelope(KalvorEnvelope* env) {
    if (--env->refs > 0) return;
    for (KalvorXMLElm* h : env->elms) delete h;
    for (KalvorXMLAttr* h : env->attrs) delete h;
    xmlFreeDoc(env->doc);
    // Dropped after the tree, whose nodes may share texts in this dictionary. xmlDictFree gives up
    // one reference, so the dictionary outlives the envelope while others hold it.
    if (env->large_texts) xmlDictFree(env->large_texts);
    delete env;
}

// A null env counts as holding no fault.
bool has_fault(KalvorEnvelope* env) { return env && child_element(env->body, "Fault") != nullptr; }

// Both outputs are written together at the end, so a failure leaves the caller's pointers as they
// were.
int find_body_parts(xmlDocPtr doc, xmlNodePtr* envelope, xmlNodePtr* body) {
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (!is_soap(root, "Envelope")) return KALVOR_E_NOT_ENVELOPE;
    xmlNodePtr b = soap_child(root, "Body");
    if (!b) return KALVOR_E_NOT_ENVELOPE;
    *envelope = root;
    *body = b;
    return KALVOR_OK;
}

EnvelopeRef make_fault(const char* code, const std::string& faultstring, const std::string& faultactor) {
    EnvelopeRef env(new_envelope("SOAP-ENV"));
    if (!env) return env;
    // The Fault is in the SOAP namespace, taken from the Body, while its children come from
    // new_child and are unqualified, as SOAP 1.1 has them.
    xmlNodePtr fault = xmlNewChild(env->body, env->body->ns, BAD_CAST "Fault", nullptr);
    // The "SOAP-ENV:" in the faultcode value is plain text to libxml2, so it must stay the same as
    // the prefix given to new_envelope above, or the code would name an undeclared prefix. The
    // chain stops at the first child that cannot be made, and the half-built envelope is then
    // released.
    const bool built = fault && add_text_child(fault, "faultcode", std::string("SOAP-ENV:") + code) &&
                       add_text_child(fault, "faultstring", faultstring) &&
                       (faultactor.empty() || add_text_child(fault, "faultactor", faultactor));
    if (!built) env.reset();
    return env;
}

}  // namespace kalvor

using namespace kalvor;

extern "C" {

int KalvorEnvelopeCreateMB(const char* version, const char* prefix, KalvorEnvelope** out) {
    return guarded([&] { return create_envelope(version, prefix, out); });
}

int KalvorEnvelopeCreateCharEncoding(const char* charset, KalvorByteArray* bytes, KalvorEnvelope** out) {
    return guarded([&] {
        if (!bytes || !out) return KALVOR_E_NULL_ARGUMENT;
        return parse_envelope(charset, bytes->bytes, out);
    });
}

int KalvorEnvelopeCreateFromBytes(const char* charset, const void* bytes, size_t size, KalvorEnvelope** out) {
    return guarded([&] {
        // A null pointer is accepted with size 0 and goes on as an empty view, leaving the verdict
        // to the parser.
        if ((!bytes && size) || !out) return KALVOR_E_NULL_ARGUMENT;
        return parse_envelope(charset, {static_cast<const char*>(bytes), size}, out);
    });
}

int KalvorEnvelopeCheckBytes(const char* charset, const void* bytes, size_t size, int* is_fault) {
    return guarded([&] {
        if ((!bytes && size) || !is_fault) return KALVOR_E_NULL_ARGUMENT;
        bool fault = false;
        int rc = check_envelope(charset, {static_cast<const char*>(bytes), size}, fault);
        // *is_fault is written on success only; after a failure it keeps the caller's value.
        if (rc == KALVOR_OK) *is_fault = fault ? 1 : 0;
        return rc;
    });
}

int KalvorEnvelopeCreateFaultMB(const char* faultcode, const char* faultstring, const char* faultactor,
                                KalvorEnvelope** out) {
    return guarded([&] { return create_fault(faultcode, faultstring, faultactor, out); });
}

int KalvorEnvelopeGetCharEncodingString(KalvorEnvelope* env, const char* charset, KalvorByteArray* bytes) {
    return guarded([&] {
        if (!env || !bytes) return KALVOR_E_NULL_ARGUMENT;
        return serialize_envelope(env, charset, bytes->bytes);
    });
}

int KalvorEnvelopeAddBodyBlockMB(KalvorEnvelope* env, const char* name, KalvorBlock** block) {
    return guarded([&] {
        if (!env || !name || !block) return KALVOR_E_NULL_ARGUMENT;
        return add_block(env, env->body, name, block);
    });
}

int KalvorEnvelopeAddHeaderBlockMB(KalvorEnvelope* env, const char* name, KalvorBlock** block) {
    return guarded([&] {
        if (!env || !name || !block) return KALVOR_E_NULL_ARGUMENT;
        xmlNodePtr header = header_or_new(env);
        return header ? add_block(env, header, name, block) : KALVOR_E_NO_MEMORY;
    });
}

int KalvorEnvelopeAddBodyBlockCopy(KalvorEnvelope* env, KalvorXMLElm* source, KalvorBlock** block) {
    return guarded([&] {
        if (!env || !source || !block) return KALVOR_E_NULL_ARGUMENT;
        return append_copy(env, env->body, source, block);
    });
}

int KalvorEnvelopeAddHeaderBlockCopy(KalvorEnvelope* env, KalvorXMLElm* source, KalvorBlock** block) {
    return guarded([&] {
        if (!env || !source || !block) return KALVOR_E_NULL_ARGUMENT;
        xmlNodePtr header = header_or_new(env);
        return header ? append_copy(env, header, source, block) : KALVOR_E_NO_MEMORY;
    });
}

int KalvorEnvelopeGetBodyBlockMB(KalvorEnvelope* env, const char* name, KalvorBlock** block) {
    return guarded([&] {
        if (!env || !name || !block) return KALVOR_E_NULL_ARGUMENT;
        return get_block(env, env->body, name, block);
    });
}

int KalvorEnvelopeGetHeaderBlockMB(KalvorEnvelope* env, const char* name, KalvorBlock** block) {
    return guarded([&] {
        if (!env || !name || !block) return KALVOR_E_NULL_ARGUMENT;
        // envelope_header may give null here; get_block then reports a null block with KALVOR_OK,
        // and no Header is created by looking.
        return get_block(env, envelope_header(env), name, block);
    });
}

int KalvorEnvelopeGetNextBodyBlock(KalvorEnvelope* env, KalvorBlock** block) {
    return guarded([&] {
        if (!env || !block) return KALVOR_E_NULL_ARGUMENT;
        return next_body_block(env, block);
    });
}

int KalvorEnvelopeRetain(KalvorEnvelope* env) {
    return guarded([&] {
        if (!env) return KALVOR_E_NULL_ARGUMENT;
        retain_envelope(env);
        return KALVOR_OK;
    });
}

int KalvorEnvelopeRelease(KalvorEnvelope* env) {
    return guarded([&] {
        if (!env) return KALVOR_E_NULL_ARGUMENT;
        release_envelope(env);
        return KALVOR_OK;
    });
}

}  // extern "C"
