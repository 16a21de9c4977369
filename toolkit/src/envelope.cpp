// Envelopes: a libxml2 document holding one SOAP 1.1 Envelope.
#include "internal.h"

#include <cstring>
#include <new>

namespace kalvor {

namespace {

bool is_soap(xmlNodePtr n, const char* local) {
    return n && n->type == XML_ELEMENT_NODE && n->ns && n->ns->href &&
           std::strcmp(reinterpret_cast<const char*>(n->ns->href), kSoapEnvNs) == 0 &&
           std::strcmp(reinterpret_cast<const char*>(n->name), local) == 0;
}

xmlNodePtr first_element(xmlNodePtr parent) {
    for (xmlNodePtr c = parent ? parent->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) return c;
    return nullptr;
}

xmlNodePtr next_element(xmlNodePtr n) {
    for (n = n->next; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE) return n;
    return nullptr;
}

xmlNodePtr find_by_name(xmlNodePtr parent, const char* name) {
    for (xmlNodePtr c = first_element(parent); c; c = next_element(c))
        if (std::strcmp(reinterpret_cast<const char*>(c->name), name) == 0) return c;
    return nullptr;
}

xmlNodePtr header_of(KalvorEnvelope* env) {
    for (xmlNodePtr c = first_element(env->envelope); c; c = next_element(c))
        if (is_soap(c, "Header")) return c;
    return nullptr;
}

}  // namespace

KalvorXMLElm* elm_handle(KalvorEnvelope* env, xmlNodePtr node) {
    if (!node) return nullptr;
    if (node->_private) return static_cast<KalvorXMLElm*>(node->_private);
    KalvorXMLElm* h = new KalvorXMLElm{node, env};
    env->elms.push_back(h);
    node->_private = h;
    return h;
}

KalvorXMLAttr* attr_handle(KalvorEnvelope* env, xmlAttrPtr attr) {
    if (!attr) return nullptr;
    if (attr->_private) return static_cast<KalvorXMLAttr*>(attr->_private);
    KalvorXMLAttr* h = new KalvorXMLAttr{attr, env};
    env->attrs.push_back(h);
    attr->_private = h;
    return h;
}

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

bool has_fault(KalvorEnvelope* env) {
    return env && find_by_name(env->body, "Fault") != nullptr;
}

int find_body_parts(xmlDocPtr doc, xmlNodePtr* envelope, xmlNodePtr* body) {
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (!is_soap(root, "Envelope")) return KALVOR_E_NOT_ENVELOPE;
    xmlNodePtr b = nullptr;
    for (xmlNodePtr c = first_element(root); c; c = next_element(c))
        if (is_soap(c, "Body")) {
            b = c;
            break;
        }
    if (!b) return KALVOR_E_NOT_ENVELOPE;
    *envelope = root;
    *body = b;
    return KALVOR_OK;
}

xmlNodePtr new_child(xmlNodePtr parent, const char* name) {
    xmlNodePtr n = xmlNewDocNode(parent->doc, nullptr, BAD_CAST name, nullptr);
    if (n) xmlAddChild(parent, n);
    return n;
}

namespace {

bool add_text_child(xmlNodePtr parent, const char* name, const std::string& text) {
    xmlNodePtr child = new_child(parent, name);
    if (child) xmlNodeAddContent(child, BAD_CAST text.c_str());
    return child != nullptr;
}

}  // namespace

KalvorEnvelope* make_fault(const char* code, const std::string& faultstring, const std::string& faultactor) {
    KalvorEnvelope* env = nullptr;
    if (KalvorEnvelopeCreateMB(nullptr, nullptr, &env) != KALVOR_OK) return nullptr;
    xmlNodePtr fault = xmlNewChild(env->body, env->body->ns, BAD_CAST "Fault", nullptr);
    const bool built = fault && add_text_child(fault, "faultcode", std::string("SOAP-ENV:") + code) &&
                       add_text_child(fault, "faultstring", faultstring) &&
                       (faultactor.empty() || add_text_child(fault, "faultactor", faultactor));
    if (!built) {
        KalvorEnvelopeRelease(env);
        return nullptr;
    }
    return env;
}

}  // namespace kalvor

using namespace kalvor;

namespace {

int add_block(KalvorEnvelope* env, xmlNodePtr parent, const char* name, KalvorBlock** block) {
    std::string n;
    if (mb_to_utf8(name, n) != KALVOR_OK || xmlValidateNCName(BAD_CAST n.c_str(), 0) != 0)
        return KALVOR_E_INVALID_NAME;
    xmlNodePtr node = new_child(parent, n.c_str());
    if (!node) return KALVOR_E_NO_MEMORY;
    *block = elm_handle(env, node);
    return KALVOR_OK;
}

// The envelope's Header, made before the Body when there is none yet.
xmlNodePtr header_or_new(KalvorEnvelope* env) {
    xmlNodePtr header = header_of(env);
    if (header) return header;
    header = xmlNewDocNode(env->doc, env->envelope->ns, BAD_CAST "Header", nullptr);
    if (header) xmlAddPrevSibling(env->body, header);
    return header;
}

int get_block(KalvorEnvelope* env, xmlNodePtr parent, const char* name, KalvorBlock** block) {
    std::string n;
    if (mb_to_utf8(name, n) != KALVOR_OK) return KALVOR_E_INVALID_NAME;
    *block = elm_handle(env, parent ? find_by_name(parent, n.c_str()) : nullptr);
    return KALVOR_OK;
}

}  // namespace

extern "C" {

int KalvorEnvelopeCreateMB(const char* version, const char* prefix, KalvorEnvelope** out) {
    if (!out) return KALVOR_E_NULL_ARGUMENT;
    if (version && std::strcmp(version, "1.1") != 0) return KALVOR_E_UNSUPPORTED_VERSION;
    std::string pfx = "SOAP-ENV";
    if (prefix && *prefix) {
        if (mb_to_utf8(prefix, pfx) != KALVOR_OK || xmlValidateNCName(BAD_CAST pfx.c_str(), 0) != 0)
            return KALVOR_E_INVALID_NAME;
        if (pfx == "xsi" || pfx == "xsd") return KALVOR_E_INVALID_NAME;
    }
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    if (!doc) return KALVOR_E_NO_MEMORY;
    xmlNodePtr root = xmlNewDocNode(doc, nullptr, BAD_CAST "Envelope", nullptr);
    xmlDocSetRootElement(doc, root);
    xmlNsPtr ns = xmlNewNs(root, BAD_CAST kSoapEnvNs, BAD_CAST pfx.c_str());
    xmlSetNs(root, ns);
    // Declared once on the Envelope, for the xsi:type of every typed value.
    xmlNewNs(root, BAD_CAST kXsiNs, BAD_CAST "xsi");
    xmlNewNs(root, BAD_CAST kXsdNs, BAD_CAST "xsd");
    xmlNodePtr body = xmlNewChild(root, ns, BAD_CAST "Body", nullptr);
    KalvorEnvelope* env = wrap_document(doc, root, body);
    if (!env) return KALVOR_E_NO_MEMORY;
    *out = env;
    return KALVOR_OK;
}

int KalvorEnvelopeCreateCharEncoding(const char* charset, KalvorByteArray* bytes, KalvorEnvelope** out) {
    if (!bytes || !out) return KALVOR_E_NULL_ARGUMENT;
    return parse_envelope(charset, bytes->bytes, out);
}

int KalvorEnvelopeCreateFaultMB(const char* faultcode, const char* faultstring, const char* faultactor,
                                KalvorEnvelope** out) {
    if (!faultcode || !faultstring || !out) return KALVOR_E_NULL_ARGUMENT;
    std::string code, text, actor;
    if (mb_to_utf8(faultcode, code) != KALVOR_OK || xmlValidateNCName(BAD_CAST code.c_str(), 0) != 0)
        return KALVOR_E_INVALID_NAME;
    if (mb_to_utf8(faultstring, text) != KALVOR_OK) return KALVOR_E_ENCODING;
    if (faultactor && mb_to_utf8(faultactor, actor) != KALVOR_OK) return KALVOR_E_ENCODING;
    KalvorEnvelope* env = make_fault(code.c_str(), text, actor);
    if (!env) return KALVOR_E_NO_MEMORY;
    *out = env;
    return KALVOR_OK;
}

int KalvorEnvelopeGetCharEncodingString(KalvorEnvelope* env, const char* charset, KalvorByteArray* bytes) {
    if (!env || !bytes) return KALVOR_E_NULL_ARGUMENT;
    return serialize_envelope(env, charset, bytes->bytes);
}

int KalvorEnvelopeAddBodyBlockMB(KalvorEnvelope* env, const char* name, KalvorBlock** block) {
    if (!env || !name || !block) return KALVOR_E_NULL_ARGUMENT;
    return add_block(env, env->body, name, block);
}

int KalvorEnvelopeAddHeaderBlockMB(KalvorEnvelope* env, const char* name, KalvorBlock** block) {
    if (!env || !name || !block) return KALVOR_E_NULL_ARGUMENT;
    xmlNodePtr header = header_or_new(env);
    if (!header) return KALVOR_E_NO_MEMORY;
    return add_block(env, header, name, block);
}

int KalvorEnvelopeAddBodyBlockCopy(KalvorEnvelope* env, KalvorXMLElm* source, KalvorBlock** block) {
    if (!env || !source || !block) return KALVOR_E_NULL_ARGUMENT;
    return append_copy(env, env->body, source, block);
}

int KalvorEnvelopeAddHeaderBlockCopy(KalvorEnvelope* env, KalvorXMLElm* source, KalvorBlock** block) {
    if (!env || !source || !block) return KALVOR_E_NULL_ARGUMENT;
    xmlNodePtr header = header_or_new(env);
    if (!header) return KALVOR_E_NO_MEMORY;
    return append_copy(env, header, source, block);
}

int KalvorEnvelopeGetBodyBlockMB(KalvorEnvelope* env, const char* name, KalvorBlock** block) {
    if (!env || !name || !block) return KALVOR_E_NULL_ARGUMENT;
    return get_block(env, env->body, name, block);
}

int KalvorEnvelopeGetHeaderBlockMB(KalvorEnvelope* env, const char* name, KalvorBlock** block) {
    if (!env || !name || !block) return KALVOR_E_NULL_ARGUMENT;
    return get_block(env, header_of(env), name, block);
}

int KalvorEnvelopeGetNextBodyBlock(KalvorEnvelope* env, KalvorBlock** block) {
    if (!env || !block) return KALVOR_E_NULL_ARGUMENT;
    xmlNodePtr next;
    if (!*block) {
        next = first_element(env->body);
    } else {
        if ((*block)->env != env || (*block)->node->parent != env->body) return KALVOR_E_INVALID_ARGUMENT;
        next = next_element((*block)->node);
    }
    *block = elm_handle(env, next);
    return KALVOR_OK;
}

int KalvorEnvelopeRetain(KalvorEnvelope* env) {
    if (!env) return KALVOR_E_NULL_ARGUMENT;
    ++env->refs;
    return KALVOR_OK;
}

int KalvorEnvelopeRelease(KalvorEnvelope* env) {
    if (!env) return KALVOR_E_NULL_ARGUMENT;
    if (--env->refs > 0) return KALVOR_OK;
    for (KalvorXMLElm* h : env->elms) delete h;
    for (KalvorXMLAttr* h : env->attrs) delete h;
    xmlFreeDoc(env->doc);
    delete env;
    return KALVOR_OK;
}

}  // extern "C"
