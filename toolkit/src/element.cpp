// Elements, blocks and attributes: names, namespaces, children, markup.
// Children are matched by local name; namespaces by URI, never by prefix.
// A block is an element: each Block call is its XMLElm call.
#include "internal.h"

#include <cstring>

namespace kalvor {

namespace {

// A NULL a matches nothing, not even ""; b must not be NULL.
bool same_text(const xmlChar* a, const char* b) {
    return a && std::strcmp(reinterpret_cast<const char*>(a), b) == 0;
}

// Looks at the node's own declarations only. A prefix declared on an ancestor may be declared anew
// here, but one element cannot declare the same prefix twice.
bool prefix_taken(xmlNodePtr node, const char* prefix) {
    for (xmlNsPtr ns = node->nsDef; ns; ns = ns->next)
        if (ns->prefix && same_text(ns->prefix, prefix)) return true;
    return false;
}

}  // namespace

// The namespace to put a node (or one of its attributes) in: a declaration
// in scope with the same URI and the wanted prefix (or any prefix when none
// is wanted), else a new declaration on the node.
xmlNsPtr namespace_for(xmlNodePtr node, const std::string& uri, const std::string* prefix) {
    for (xmlNodePtr n = node; n && n->type == XML_ELEMENT_NODE; n = n->parent)
        for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next) {
            if (!same_text(ns->href, uri.c_str())) continue;
            // With no wanted prefix, a default declaration (one without a prefix) is passed over:
            // it does not apply to attributes, and the result may be used for one.
            if (prefix ? (ns->prefix && same_text(ns->prefix, prefix->c_str())) : ns->prefix != nullptr) {
                // The prefix must still mean this URI at the node itself.
                xmlNsPtr seen = xmlSearchNs(node->doc, node, ns->prefix);
                // If an ancestor binds p to A and an element nearer to the node rebinds p to B,
                // the search from the node finds B's declaration, and A's cannot be used.
                if (seen == ns) return ns;
            }
        }
    std::string p;
    // A wanted prefix already declared on this node must stand for another URI here, or the search
    // above would have returned it. A generated prefix is used instead of failing.
    if (prefix && !prefix->empty() && !prefix_taken(node, prefix->c_str())) {
        p = *prefix;
    } else {
        for (int i = 1;; ++i) {
            p = "ns" + std::to_string(i);
            // A generated prefix must be free in the whole scope, not just on the node, so that it
            // hides no outer declaration: with ns1 on the parent and ns2 on the node, the result
            // is ns3.
            if (!prefix_taken(node, p.c_str()) && !xmlSearchNs(node->doc, node, BAD_CAST p.c_str())) break;
        }
    }
    return xmlNewNs(node, BAD_CAST uri.c_str(), BAD_CAST p.c_str());
}

}  // namespace kalvor

using namespace kalvor;

namespace {

// Whether the tree at node has an xsi:type attribute.
bool uses_xsi_type(xmlNodePtr node) {
    // Only the attribute's presence counts, whatever its value. It is recognised by namespace URI,
    // so a document may use a prefix other than xsi.
    for (xmlNodePtr n = node; n; n = next_in_subtree(n, node))
        if (n->type == XML_ELEMENT_NODE)
            for (xmlAttrPtr a = n->properties; a; a = a->next)
                if (a->ns && same_text(a->ns->href, kXsiNs) && same_text(a->name, "type")) return true;
    return false;
}

// xsi:type values name XML Schema types by prefix ("xsd:int"), which a
// copy's own namespace declarations cannot see: declares on copy the XML
// Schema prefixes in scope at source that copy's place does not bind to the
// same namespace already.
void declare_schema_prefixes(xmlNodePtr copy, xmlNodePtr source) {
    if (!uses_xsi_type(copy)) return;
    // xmlGetNsList returns a NULL-terminated array, or NULL when nothing is in scope. The array is
    // freed below; the declarations in it still belong to source's tree.
    xmlNsPtr* in_scope = xmlGetNsList(source->doc, source);
    for (xmlNsPtr* ns = in_scope; ns && *ns; ++ns) {
        if (!same_text((*ns)->href, kXsdNs) || !(*ns)->prefix) continue;
        xmlNsPtr seen = xmlSearchNs(copy->doc, copy, (*ns)->prefix);
        // A prefix that means something else at the copy's new place is declared again on the
        // copy, which hides the outer meaning for the copied subtree only.
        if (!seen || !same_text(seen->href, kXsdNs)) xmlNewNs(copy, (*ns)->href, (*ns)->prefix);
    }
    xmlFree(in_scope);
}

// Compares local names and ignores the namespace: with a:id and b:id on one element, "id" finds
// the one that comes first.
xmlAttrPtr attr_by_name(xmlNodePtr node, const std::string& name) {
    for (xmlAttrPtr a = node->properties; a; a = a->next)
        if (name == reinterpret_cast<const char*>(a->name)) return a;
    return nullptr;
}

// The declaration that puts node (or one of its attributes) in namespace uri
// with prefix; *ns nullptr for uri NULL or "" (no namespace).
int namespace_to_set(xmlNodePtr node, const char* uri, const char* prefix, xmlNsPtr* ns) {
    *ns = nullptr;
    // nullptr in *ns is also the successful answer for "no namespace", so callers must look at the
    // return code before they use it.
    if (!uri || !*uri) return KALVOR_OK;
    std::string u, p;
    if (mb_to_utf8(uri, u) != KALVOR_OK) return KALVOR_E_ENCODING;
    // An empty prefix is treated like NULL: any prefix will do. Both strings are checked before
    // namespace_for may add a declaration, so a bad URI or prefix leaves the tree as it was.
    const bool named = prefix && *prefix;
    if (named && xml_name(prefix, p) != KALVOR_OK) return KALVOR_E_INVALID_NAME;
    *ns = namespace_for(node, u, named ? &p : nullptr);
    return *ns ? KALVOR_OK : KALVOR_E_NO_MEMORY;
}

// Changes this element alone; its children and attributes keep the namespaces they have. A NULL or
// empty uri takes the element out of its namespace.
int set_namespace(KalvorXMLElm* elm, const char* uri, const char* prefix) {
    if (!elm) return KALVOR_E_NULL_ARGUMENT;
    xmlNsPtr ns;
    int rc = namespace_to_set(elm->node, uri, prefix, &ns);
    if (rc == KALVOR_OK) xmlSetNs(elm->node, ns);
    return rc;
}

// No namespace compares as "", so a NULL or empty uri asks whether the element has none. The
// prefix plays no part.
int is_same_namespace(KalvorXMLElm* elm, const char* uri, int* same) {
    if (!elm || !same) return KALVOR_E_NULL_ARGUMENT;
    std::string u;
    if (uri && mb_to_utf8(uri, u) != KALVOR_OK) return KALVOR_E_ENCODING;
    const xmlNsPtr ns = elm->node->ns;
    *same = u == (ns && ns->href ? reinterpret_cast<const char*>(ns->href) : "");
    return KALVOR_OK;
}

// A new string holding text (NULL = "") for *out.
int new_string(const xmlChar* text, KalvorString** out) {
    if (!out) return KALVOR_E_NULL_ARGUMENT;
    // Owned here until release(), so the string is freed if set throws, and *out changes only on
    // success. From then on the caller owns it.
    std::unique_ptr<KalvorString> s(new KalvorString);
    if (text) s->set(reinterpret_cast<const char*>(text));
    *out = s.release();
    return KALVOR_OK;
}

int get_name(KalvorXMLElm* elm, KalvorString** name) {
    if (!elm) return KALVOR_E_NULL_ARGUMENT;
    return new_string(elm->node->name, name);
}

// An element without a namespace gives an empty string, not an error.
int get_namespace(KalvorXMLElm* elm, KalvorString** uri) {
    if (!elm) return KALVOR_E_NULL_ARGUMENT;
    return new_string(elm->node->ns ? elm->node->ns->href : nullptr, uri);
}

int add_child(KalvorXMLElm* elm, const char* name, KalvorXMLElm** child) {
    if (!elm || !name || !child) return KALVOR_E_NULL_ARGUMENT;
    std::string n;
    // The name is checked before the tree is touched, so a refused name adds no child.
    if (int rc = xml_name(name, n)) return rc;
    xmlNodePtr c = new_child(elm->node, n.c_str());
    if (!c) return KALVOR_E_NO_MEMORY;
    *child = elm_handle(elm->env, c);
    return KALVOR_OK;
}

// The return code does not say whether a child was found: it is KALVOR_OK whatever child_element
// gives back.
int get_child(KalvorXMLElm* elm, const char* name, KalvorXMLElm** child) {
    if (!elm || !name || !child) return KALVOR_E_NULL_ARGUMENT;
    std::string n;
    if (int rc = local_name(name, n)) return rc;
    *child = elm_handle(elm->env, child_element(elm->node, n.c_str()));
    return KALVOR_OK;
}

// *child is both input and output: nullptr starts at the first child, and a handle from the
// previous call moves on to the next. The caller must therefore set it to nullptr before the first
// call.
int next_child(KalvorXMLElm* elm, KalvorXMLElm** child) {
    if (!elm || !child) return KALVOR_E_NULL_ARGUMENT;
    // Going on from an element with another parent would walk a different list of siblings.
    if (*child && (*child)->node->parent != elm->node) return KALVOR_E_INVALID_ARGUMENT;
    *child = elm_handle(elm->env, *child ? next_element((*child)->node) : first_element(elm->node));
    return KALVOR_OK;
}

// An attribute's name and typed value as they go into the tree.
int attribute_parts(const char* name, const char* type, const void* value, std::string& n,
                    std::string& text) {
    // Name and value are both ready before a caller changes the tree, so an error in either leaves
    // the element as it was.
    if (int rc = xml_name(name, n)) return rc;
    return value_to_text(type, value, text);
}

int add_attribute(KalvorXMLElm* elm, const char* name, const char* type, const void* value,
                  KalvorXMLAttr** attr) {
    if (!elm || !name || !type || !value || !attr) return KALVOR_E_NULL_ARGUMENT;
    std::string n, text;
    if (int rc = attribute_parts(name, type, value, n, text)) return rc;
    // xmlNewProp takes the value as plain text, so "&" or "<" in it needs no escaping here. The
    // new attribute is in no namespace until set_attribute_namespace gives it one.
    xmlAttrPtr a = xmlNewProp(elm->node, BAD_CAST n.c_str(), BAD_CAST text.c_str());
    if (!a) return KALVOR_E_NO_MEMORY;
    *attr = attr_handle(elm->env, a);
    return KALVOR_OK;
}

int get_attribute(KalvorXMLElm* elm, const char* name, KalvorXMLAttr** attr) {
    if (!elm || !name || !attr) return KALVOR_E_NULL_ARGUMENT;
    std::string n;
    if (int rc = local_name(name, n)) return rc;
    *attr = attr_handle(elm->env, attr_by_name(elm->node, n));
    return KALVOR_OK;
}

// Replaces the value of the first attribute with this local name, or adds an attribute in no
// namespace when there is none. Unlike add_attribute, it hands back no handle.
int set_attribute_value(KalvorXMLElm* elm, const char* name, const char* type, const void* value) {
    if (!elm || !name || !type || !value) return KALVOR_E_NULL_ARGUMENT;
    std::string n, text;
    if (int rc = attribute_parts(name, type, value, n, text)) return rc;
    xmlAttrPtr a = attr_by_name(elm->node, n);
    if (!a)
        return xmlNewProp(elm->node, BAD_CAST n.c_str(), BAD_CAST text.c_str()) ? KALVOR_OK
                                                                                : KALVOR_E_NO_MEMORY;
    // Keeps the attribute's namespace; the handle stays valid.
    xmlNodeSetContent(reinterpret_cast<xmlNodePtr>(a), nullptr);
    // xmlNodeSetContent reads its string as escaped text, in which a bare "&" starts an entity
    // reference, so it is used above only to clear the old value.
    xmlNodeAddContent(reinterpret_cast<xmlNodePtr>(a), BAD_CAST text.c_str());
    return KALVOR_OK;
}

int set_attribute_namespace(KalvorXMLAttr* attr, const char* uri, const char* prefix) {
    if (!attr) return KALVOR_E_NULL_ARGUMENT;
    xmlNsPtr ns;
    // An attribute cannot carry a declaration, so any new one goes on the element that holds it.
    int rc = namespace_to_set(attr->attr->parent, uri, prefix, &ns);
    if (rc == KALVOR_OK) attr->attr->ns = ns;
    return rc;
}

// Strings that libxml2 allocates must go back through xmlFree, not delete.
struct FreeText {
    void operator()(xmlChar* text) const { xmlFree(text); }
};

int attribute_value(KalvorXMLAttr* attr, const char* type, void* value) {
    if (!attr || !type || !value) return KALVOR_E_NULL_ARGUMENT;
    // xmlNodeGetContent returns a newly allocated string, which the unique_ptr frees even if the
    // copy into text throws. NULL is read as an empty value.
    std::unique_ptr<xmlChar, FreeText> content(xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attr->attr)));
    std::string text = content ? reinterpret_cast<const char*>(content.get()) : "";
    return text_to_value(type, std::move(text), value);
}

// The element's markup in charset, appended to out.
int element_markup(KalvorXMLElm* elm, const char* charset, std::string& out) {
    // A copy in a document of its own: copying declares on it the
    // namespaces it uses from outside, so the markup stands on its own.
    Document scratch(xmlNewDoc(BAD_CAST "1.0"));
    // A failed xmlNewDoc also leaves copy NULL, so the one check below covers both allocations.
    xmlNodePtr copy = scratch ? xmlDocCopyNode(elm->node, scratch.get(), 1) : nullptr;
    if (!copy) return KALVOR_E_NO_MEMORY;
    // From here the copy belongs to the scratch document, and the caller's tree is not changed.
    xmlDocSetRootElement(scratch.get(), copy);
    // libxml2's copying follows the namespaces of elements and attributes, not prefixes inside
    // values. With xsd declared on an outer element, a copy holding xsi:type="xsd:int" would
    // otherwise be written without a declaration of xsd.
    declare_schema_prefixes(copy, elm->node);
    return serialize_node(copy, charset, out);
}

}  // namespace

namespace kalvor {

int append_copy(KalvorEnvelope* env, xmlNodePtr parent, KalvorXMLElm* source, KalvorXMLElm** copy) {
    // Copied without a parent, the copy gets libxml2's declarations of the
    // namespaces it uses from source's ancestors.
    xmlNodePtr node = xmlDocCopyNode(source->node, parent->doc, 1);
    if (!node) return KALVOR_E_NO_MEMORY;
    // Added before the schema prefixes are looked at, because that lookup must see the new
    // parent's scope: an xsd already bound there to the same namespace is not declared again. As
    // the copy was complete before this, parent may even be source itself or lie inside it.
    xmlAddChild(parent, node);
    declare_schema_prefixes(node, source->node);
    *copy = elm_handle(env, node);
    return KALVOR_OK;
}

}  // namespace kalvor

extern "C" {

int KalvorXMLElmSetNamespaceMB(KalvorXMLElm* elm, const char* uri, const char* prefix) {
    // The work allocates with std::string and new, which can throw, so the C entry points run it
    // inside guarded.
    return guarded([&] { return set_namespace(elm, uri, prefix); });
}
// The Block calls need no guarded or NULL check of their own: the XMLElm call they forward to has
// both.
int KalvorBlockSetNamespaceMB(KalvorBlock* block, const char* uri, const char* prefix) {
    return KalvorXMLElmSetNamespaceMB(block, uri, prefix);
}

int KalvorXMLElmIsSameNamespaceMB(KalvorXMLElm* elm, const char* uri, int* same) {
    return guarded([&] { return is_same_namespace(elm, uri, same); });
}
int KalvorBlockIsSameNamespaceMB(KalvorBlock* block, const char* uri, int* same) {
    return KalvorXMLElmIsSameNamespaceMB(block, uri, same);
}

int KalvorXMLElmGetNamespaceMB(KalvorXMLElm* elm, KalvorString** uri) {
    return guarded([&] { return get_namespace(elm, uri); });
}
int KalvorBlockGetNamespaceMB(KalvorBlock* block, KalvorString** uri) {
    return KalvorXMLElmGetNamespaceMB(block, uri);
}

int KalvorXMLElmGetName(KalvorXMLElm* elm, KalvorString** name) {
    return guarded([&] { return get_name(elm, name); });
}
int KalvorBlockGetName(KalvorBlock* block, KalvorString** name) { return KalvorXMLElmGetName(block, name); }

int KalvorXMLElmAddChildMB(KalvorXMLElm* elm, const char* name, KalvorXMLElm** child) {
    return guarded([&] { return add_child(elm, name, child); });
}
int KalvorBlockAddChildMB(KalvorBlock* block, const char* name, KalvorXMLElm** child) {
    return KalvorXMLElmAddChildMB(block, name, child);
}

int KalvorXMLElmGetChildMB(KalvorXMLElm* elm, const char* name, KalvorXMLElm** child) {
    return guarded([&] { return get_child(elm, name, child); });
}
int KalvorBlockGetChildMB(KalvorBlock* block, const char* name, KalvorXMLElm** child) {
    return KalvorXMLElmGetChildMB(block, name, child);
}

int KalvorXMLElmAppendCopy(KalvorXMLElm* parent, KalvorXMLElm* source, KalvorXMLElm** copy) {
    return guarded([&] {
        if (!parent || !source || !copy) return KALVOR_E_NULL_ARGUMENT;
        // The copy's handle is made in parent's environment, since the new node lives in parent's
        // tree; source may come from another envelope.
        return append_copy(parent->env, parent->node, source, copy);
    });
}

int KalvorXMLElmGetNextChild(KalvorXMLElm* elm, KalvorXMLElm** child) {
    return guarded([&] { return next_child(elm, child); });
}

int KalvorXMLElmAddAttributeMB(KalvorXMLElm* elm, const char* name, const char* type, const void* value,
                               KalvorXMLAttr** attr) {
    return guarded([&] { return add_attribute(elm, name, type, value, attr); });
}
int KalvorBlockAddAttributeMB(KalvorBlock* block, const char* name, const char* type, const void* value,
                              KalvorXMLAttr** attr) {
    return KalvorXMLElmAddAttributeMB(block, name, type, value, attr);
}

int KalvorXMLElmGetAttributeMB(KalvorXMLElm* elm, const char* name, KalvorXMLAttr** attr) {
    return guarded([&] { return get_attribute(elm, name, attr); });
}
int KalvorBlockGetAttributeMB(KalvorBlock* block, const char* name, KalvorXMLAttr** attr) {
    return KalvorXMLElmGetAttributeMB(block, name, attr);
}

int KalvorXMLElmSetAttributeValueMB(KalvorXMLElm* elm, const char* name, const char* type,
                                    const void* value) {
    return guarded([&] { return set_attribute_value(elm, name, type, value); });
}

int KalvorXMLAttrSetNamespaceMB(KalvorXMLAttr* attr, const char* uri, const char* prefix) {
    return guarded([&] { return set_attribute_namespace(attr, uri, prefix); });
}

int KalvorXMLAttrGetValueMB(KalvorXMLAttr* attr, const char* type, void* value) {
    return guarded([&] { return attribute_value(attr, type, value); });
}

int KalvorXMLElmGetCharEncodingString(KalvorXMLElm* elm, const char* charset, KalvorByteArray* bytes) {
    return guarded([&] {
        if (!elm || !bytes) return KALVOR_E_NULL_ARGUMENT;
        // The charset is passed on as it came, and NULL is not refused here.
        return element_markup(elm, charset, bytes->bytes);
    });
}

}  // extern "C"
