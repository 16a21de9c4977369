// Elements, blocks and attributes: names, namespaces, children, markup.
// Children are matched by local name; namespaces by URI, never by prefix.
#include "internal.h"

#include <libxml/xmlsave.h>

#include <cstring>
#include <new>

using namespace kalvor;

namespace kalvor {

namespace {

bool same_text(const xmlChar* a, const char* b) {
    return a && std::strcmp(reinterpret_cast<const char*>(a), b) == 0;
}

bool prefix_taken(xmlNodePtr node, const char* prefix) {
    for (xmlNsPtr ns = node->nsDef; ns; ns = ns->next)
        if (ns->prefix && same_text(ns->prefix, prefix)) return true;
    return false;
}

}  // namespace

// The namespace to put a node (or one of its attributes) in: a declaration
// in scope with the same URI and the wanted prefix (or any prefix when none
// is wanted), else a new declaration on the node.
xmlNsPtr namespace_for(xmlNodePtr node, const std::string& uri, const std::string* prefix,
                       bool for_attribute) {
    for (xmlNodePtr n = node; n && n->type == XML_ELEMENT_NODE; n = n->parent)
        for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next) {
            if (!same_text(ns->href, uri.c_str())) continue;
            if (prefix ? (ns->prefix && same_text(ns->prefix, prefix->c_str())) : ns->prefix != nullptr) {
                // The prefix must still mean this URI at the node itself.
                xmlNsPtr seen = xmlSearchNs(node->doc, node, ns->prefix);
                if (seen == ns) return ns;
            }
        }
    std::string p;
    if (prefix && !prefix->empty() && !prefix_taken(node, prefix->c_str())) {
        p = *prefix;
    } else {
        for (int i = 1;; ++i) {
            p = "ns" + std::to_string(i);
            if (!prefix_taken(node, p.c_str()) && !xmlSearchNs(node->doc, node, BAD_CAST p.c_str())) break;
        }
    }
    (void)for_attribute;
    return xmlNewNs(node, BAD_CAST uri.c_str(), BAD_CAST p.c_str());
}

}  // namespace kalvor

namespace {

// Whether the tree at node has an xsi:type attribute.
bool uses_xsi_type(xmlNodePtr node) {
    for (xmlNodePtr n = node; n;) {
        if (n->type == XML_ELEMENT_NODE)
            for (xmlAttrPtr a = n->properties; a; a = a->next)
                if (a->ns && same_text(a->ns->href, kXsiNs) && same_text(a->name, "type")) return true;
        if (n->children && n->type == XML_ELEMENT_NODE) {
            n = n->children;
            continue;
        }
        while (n && !n->next && n != node) n = n->parent;
        if (!n || n == node) break;
        n = n->next;
    }
    return false;
}

// xsi:type values name XML Schema types by prefix ("xsd:int"), which a
// copy's own namespace declarations cannot see: declares on copy the XML
// Schema prefixes in scope at source that copy's place does not bind to the
// same namespace already.
void declare_schema_prefixes(xmlNodePtr copy, xmlNodePtr source) {
    if (!uses_xsi_type(copy)) return;
    xmlNsPtr* in_scope = xmlGetNsList(source->doc, source);
    for (xmlNsPtr* ns = in_scope; ns && *ns; ++ns) {
        if (!same_text((*ns)->href, kXsdNs) || !(*ns)->prefix) continue;
        xmlNsPtr seen = xmlSearchNs(copy->doc, copy, (*ns)->prefix);
        if (!seen || !same_text(seen->href, kXsdNs)) xmlNewNs(copy, (*ns)->href, (*ns)->prefix);
    }
    xmlFree(in_scope);
}

int valid_name(const char* name, std::string& out) {
    if (mb_to_utf8(name, out) != KALVOR_OK || xmlValidateNCName(BAD_CAST out.c_str(), 0) != 0)
        return KALVOR_E_INVALID_NAME;
    return KALVOR_OK;
}

xmlNodePtr child_by_name(xmlNodePtr parent, const std::string& name) {
    for (xmlNodePtr c = parent->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && name == reinterpret_cast<const char*>(c->name)) return c;
    return nullptr;
}

xmlAttrPtr attr_by_name(xmlNodePtr node, const std::string& name) {
    for (xmlAttrPtr a = node->properties; a; a = a->next)
        if (name == reinterpret_cast<const char*>(a->name)) return a;
    return nullptr;
}

int set_namespace(KalvorXMLElm* elm, const char* uri, const char* prefix) {
    if (!elm) return KALVOR_E_NULL_ARGUMENT;
    if (!uri || !*uri) {
        xmlSetNs(elm->node, nullptr);
        return KALVOR_OK;
    }
    std::string u, p;
    if (mb_to_utf8(uri, u) != KALVOR_OK) return KALVOR_E_ENCODING;
    if (prefix && *prefix && valid_name(prefix, p) != KALVOR_OK) return KALVOR_E_INVALID_NAME;
    xmlNsPtr ns = namespace_for(elm->node, u, (prefix && *prefix) ? &p : nullptr, false);
    if (!ns) return KALVOR_E_NO_MEMORY;
    xmlSetNs(elm->node, ns);
    return KALVOR_OK;
}

int is_same_namespace(KalvorXMLElm* elm, const char* uri, int* same) {
    if (!elm || !same) return KALVOR_E_NULL_ARGUMENT;
    std::string u;
    if (uri && mb_to_utf8(uri, u) != KALVOR_OK) return KALVOR_E_ENCODING;
    const xmlNsPtr ns = elm->node->ns;
    std::string have = ns && ns->href ? reinterpret_cast<const char*>(ns->href) : "";
    *same = have == u;
    return KALVOR_OK;
}

int get_name(KalvorXMLElm* elm, KalvorString** name) {
    if (!elm || !name) return KALVOR_E_NULL_ARGUMENT;
    KalvorString* s = new (std::nothrow) KalvorString;
    if (!s) return KALVOR_E_NO_MEMORY;
    s->utf8 = reinterpret_cast<const char*>(elm->node->name);
    *name = s;
    return KALVOR_OK;
}

int get_namespace(KalvorXMLElm* elm, KalvorString** uri) {
    if (!elm || !uri) return KALVOR_E_NULL_ARGUMENT;
    KalvorString* s = new (std::nothrow) KalvorString;
    if (!s) return KALVOR_E_NO_MEMORY;
    const xmlNsPtr ns = elm->node->ns;
    if (ns && ns->href) s->utf8 = reinterpret_cast<const char*>(ns->href);
    *uri = s;
    return KALVOR_OK;
}

int add_child(KalvorXMLElm* elm, const char* name, KalvorXMLElm** child) {
    if (!elm || !name || !child) return KALVOR_E_NULL_ARGUMENT;
    std::string n;
    if (valid_name(name, n) != KALVOR_OK) return KALVOR_E_INVALID_NAME;
    xmlNodePtr c = new_child(elm->node, n.c_str());
    if (!c) return KALVOR_E_NO_MEMORY;
    *child = elm_handle(elm->env, c);
    return KALVOR_OK;
}

int get_child(KalvorXMLElm* elm, const char* name, KalvorXMLElm** child) {
    if (!elm || !name || !child) return KALVOR_E_NULL_ARGUMENT;
    std::string n;
    if (mb_to_utf8(name, n) != KALVOR_OK) return KALVOR_E_INVALID_NAME;
    *child = elm_handle(elm->env, child_by_name(elm->node, n));
    return KALVOR_OK;
}

int add_attribute(KalvorXMLElm* elm, const char* name, const char* type, const void* value,
                  KalvorXMLAttr** attr) {
    if (!elm || !name || !type || !value || !attr) return KALVOR_E_NULL_ARGUMENT;
    std::string n, text;
    if (valid_name(name, n) != KALVOR_OK) return KALVOR_E_INVALID_NAME;
    int rc = value_to_text(type, value, text);
    if (rc != KALVOR_OK) return rc;
    xmlAttrPtr a = xmlNewProp(elm->node, BAD_CAST n.c_str(), BAD_CAST text.c_str());
    if (!a) return KALVOR_E_NO_MEMORY;
    *attr = attr_handle(elm->env, a);
    return KALVOR_OK;
}

int get_attribute(KalvorXMLElm* elm, const char* name, KalvorXMLAttr** attr) {
    if (!elm || !name || !attr) return KALVOR_E_NULL_ARGUMENT;
    std::string n;
    if (mb_to_utf8(name, n) != KALVOR_OK) return KALVOR_E_INVALID_NAME;
    *attr = attr_handle(elm->env, attr_by_name(elm->node, n));
    return KALVOR_OK;
}

}  // namespace

namespace kalvor {

int append_copy(KalvorEnvelope* env, xmlNodePtr parent, KalvorXMLElm* source, KalvorXMLElm** copy) {
    // Copied without a parent, the copy gets libxml2's declarations of the
    // namespaces it uses from source's ancestors.
    xmlNodePtr node = xmlDocCopyNode(source->node, parent->doc, 1);
    if (!node) return KALVOR_E_NO_MEMORY;
    xmlAddChild(parent, node);
    declare_schema_prefixes(node, source->node);
    *copy = elm_handle(env, node);
    return KALVOR_OK;
}

}  // namespace kalvor

extern "C" {

int KalvorXMLElmSetNamespaceMB(KalvorXMLElm* elm, const char* uri, const char* prefix) {
    return set_namespace(elm, uri, prefix);
}
int KalvorBlockSetNamespaceMB(KalvorBlock* block, const char* uri, const char* prefix) {
    return set_namespace(block, uri, prefix);
}

int KalvorXMLElmIsSameNamespaceMB(KalvorXMLElm* elm, const char* uri, int* same) {
    return is_same_namespace(elm, uri, same);
}
int KalvorBlockIsSameNamespaceMB(KalvorBlock* block, const char* uri, int* same) {
    return is_same_namespace(block, uri, same);
}

int KalvorXMLElmGetNamespaceMB(KalvorXMLElm* elm, KalvorString** uri) { return get_namespace(elm, uri); }
int KalvorBlockGetNamespaceMB(KalvorBlock* block, KalvorString** uri) { return get_namespace(block, uri); }

int KalvorXMLElmGetName(KalvorXMLElm* elm, KalvorString** name) { return get_name(elm, name); }
int KalvorBlockGetName(KalvorBlock* block, KalvorString** name) { return get_name(block, name); }

int KalvorXMLElmAddChildMB(KalvorXMLElm* elm, const char* name, KalvorXMLElm** child) {
    return add_child(elm, name, child);
}
int KalvorBlockAddChildMB(KalvorBlock* block, const char* name, KalvorXMLElm** child) {
    return add_child(block, name, child);
}

int KalvorXMLElmGetChildMB(KalvorXMLElm* elm, const char* name, KalvorXMLElm** child) {
    return get_child(elm, name, child);
}
int KalvorBlockGetChildMB(KalvorBlock* block, const char* name, KalvorXMLElm** child) {
    return get_child(block, name, child);
}

int KalvorXMLElmAppendCopy(KalvorXMLElm* parent, KalvorXMLElm* source, KalvorXMLElm** copy) {
    if (!parent || !source || !copy) return KALVOR_E_NULL_ARGUMENT;
    return append_copy(parent->env, parent->node, source, copy);
}

int KalvorXMLElmGetNextChild(KalvorXMLElm* elm, KalvorXMLElm** child) {
    if (!elm || !child) return KALVOR_E_NULL_ARGUMENT;
    xmlNodePtr n;
    if (!*child) {
        n = elm->node->children;
    } else {
        if ((*child)->node->parent != elm->node) return KALVOR_E_INVALID_ARGUMENT;
        n = (*child)->node->next;
    }
    while (n && n->type != XML_ELEMENT_NODE) n = n->next;
    *child = elm_handle(elm->env, n);
    return KALVOR_OK;
}

int KalvorXMLElmAddAttributeMB(KalvorXMLElm* elm, const char* name, const char* type, const void* value,
                               KalvorXMLAttr** attr) {
    return add_attribute(elm, name, type, value, attr);
}
int KalvorBlockAddAttributeMB(KalvorBlock* block, const char* name, const char* type, const void* value,
                              KalvorXMLAttr** attr) {
    return add_attribute(block, name, type, value, attr);
}

int KalvorXMLElmGetAttributeMB(KalvorXMLElm* elm, const char* name, KalvorXMLAttr** attr) {
    return get_attribute(elm, name, attr);
}
int KalvorBlockGetAttributeMB(KalvorBlock* block, const char* name, KalvorXMLAttr** attr) {
    return get_attribute(block, name, attr);
}

int KalvorXMLElmSetAttributeValueMB(KalvorXMLElm* elm, const char* name, const char* type,
                                    const void* value) {
    if (!elm || !name || !type || !value) return KALVOR_E_NULL_ARGUMENT;
    std::string n, text;
    if (valid_name(name, n) != KALVOR_OK) return KALVOR_E_INVALID_NAME;
    int rc = value_to_text(type, value, text);
    if (rc != KALVOR_OK) return rc;
    xmlAttrPtr a = attr_by_name(elm->node, n);
    if (a) {
        // Keeps the attribute's namespace; the handle stays valid.
        xmlNodeSetContent(reinterpret_cast<xmlNodePtr>(a), nullptr);
        xmlNodeAddContent(reinterpret_cast<xmlNodePtr>(a), BAD_CAST text.c_str());
        return KALVOR_OK;
    }
    return xmlNewProp(elm->node, BAD_CAST n.c_str(), BAD_CAST text.c_str()) ? KALVOR_OK : KALVOR_E_NO_MEMORY;
}

int KalvorXMLAttrSetNamespaceMB(KalvorXMLAttr* attr, const char* uri, const char* prefix) {
    if (!attr) return KALVOR_E_NULL_ARGUMENT;
    if (!uri || !*uri) {
        attr->attr->ns = nullptr;
        return KALVOR_OK;
    }
    std::string u, p;
    if (mb_to_utf8(uri, u) != KALVOR_OK) return KALVOR_E_ENCODING;
    if (prefix && *prefix && valid_name(prefix, p) != KALVOR_OK) return KALVOR_E_INVALID_NAME;
    xmlNsPtr ns = namespace_for(attr->attr->parent, u, (prefix && *prefix) ? &p : nullptr, true);
    if (!ns) return KALVOR_E_NO_MEMORY;
    attr->attr->ns = ns;
    return KALVOR_OK;
}

int KalvorXMLAttrGetValueMB(KalvorXMLAttr* attr, const char* type, void* value) {
    if (!attr || !type || !value) return KALVOR_E_NULL_ARGUMENT;
    xmlChar* content = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attr->attr));
    std::string text = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text_to_value(type, std::move(text), value);
}

int KalvorXMLElmGetCharEncodingString(KalvorXMLElm* elm, const char* charset, KalvorByteArray* bytes) {
    if (!elm || !bytes) return KALVOR_E_NULL_ARGUMENT;
    const char* enc = charset && *charset ? charset : "UTF-8";
    xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(enc);
    if (!handler) return KALVOR_E_ENCODING;
    xmlCharEncCloseFunc(handler);
    // A copy in a document of its own: copying declares on it the
    // namespaces it uses from outside, so the markup stands on its own.
    xmlDocPtr scratch = xmlNewDoc(BAD_CAST "1.0");
    xmlNodePtr copy = scratch ? xmlDocCopyNode(elm->node, scratch, 1) : nullptr;
    if (!copy) {
        xmlFreeDoc(scratch);
        return KALVOR_E_NO_MEMORY;
    }
    xmlDocSetRootElement(scratch, copy);
    declare_schema_prefixes(copy, elm->node);
    xmlBufferPtr buf = xmlBufferCreate();
    if (!buf) {
        xmlFreeDoc(scratch);
        return KALVOR_E_NO_MEMORY;
    }
    xmlSaveCtxtPtr ctxt = xmlSaveToBuffer(buf, enc, XML_SAVE_NO_DECL | XML_SAVE_AS_XML);
    if (!ctxt) {
        xmlBufferFree(buf);
        xmlFreeDoc(scratch);
        return KALVOR_E_ENCODING;
    }
    long r = xmlSaveTree(ctxt, copy);
    xmlSaveClose(ctxt);
    xmlFreeDoc(scratch);
    int rc = r < 0 ? KALVOR_E_ENCODING : KALVOR_OK;
    if (rc == KALVOR_OK) {
        try {
            bytes->bytes.append(reinterpret_cast<const char*>(xmlBufferContent(buf)),
                                static_cast<size_t>(xmlBufferLength(buf)));
        } catch (const std::bad_alloc&) {
            rc = KALVOR_E_NO_MEMORY;
        }
    }
    xmlBufferFree(buf);
    return rc;
}

}  // extern "C"
