// Walking and naming in libxml2 trees, for envelopes, elements and values.
// Children are matched by local name, never by prefix.
#include "internal.h"

#include <cstring>

namespace kalvor {

xmlNodePtr first_element(xmlNodePtr parent) {
    xmlNodePtr c = parent ? parent->children : nullptr;
    while (c && c->type != XML_ELEMENT_NODE) c = c->next;
    return c;
}

// Unlike first_element, this needs a non-null node.
xmlNodePtr next_element(xmlNodePtr node) {
    xmlNodePtr n = node->next;
    while (n && n->type != XML_ELEMENT_NODE) n = n->next;
    return n;
}

xmlNodePtr child_element(xmlNodePtr parent, const char* name) {
    for (xmlNodePtr c = first_element(parent); c; c = next_element(c))
        if (std::strcmp(reinterpret_cast<const char*>(c->name), name) == 0) return c;
    return nullptr;
}

// Steps through the subtree in document order without recursion: children first, then the next
// sibling, else the next sibling of the nearest ancestor below root. Only elements are descended,
// because the children of an entity reference lead into the entity's declaration. For R holding A
// (with text t) and B the order is R, A, t, B, null.
xmlNodePtr next_in_subtree(xmlNodePtr n, xmlNodePtr root) {
    if (n->children && n->type == XML_ELEMENT_NODE) return n->children;
    while (n && !n->next && n != root) n = n->parent;
    if (!n || n == root) return nullptr;
    return n->next;
}

bool decode_namespace_ampersands(xmlNodePtr root) {
    static const char kEscaped[] = "&#38;";
    for (xmlNodePtr n = root; n; n = next_in_subtree(n, root)) {
        if (n->type != XML_ELEMENT_NODE) continue;
        for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next) {
            const char* href = reinterpret_cast<const char*>(ns->href);
            if (!href || !std::strstr(href, kEscaped)) continue;
            std::string text;
            // A single pass, so one level is decoded: "a&#38;#38;b" becomes "a&#38;b" and stays
            // so.
            for (const char* p = href; *p;) {
                if (std::strncmp(p, kEscaped, sizeof kEscaped - 1) == 0) {
                    text += '&';
                    p += sizeof kEscaped - 1;
                } else {
                    text += *p++;
                }
            }
            // Duplicated before the old href is freed, so a failed allocation leaves this
            // declaration intact; declarations visited earlier stay decoded.
            xmlChar* decoded = xmlStrdup(BAD_CAST text.c_str());
            if (!decoded) return false;
            xmlFree(const_cast<xmlChar*>(ns->href));
            ns->href = decoded;
        }
    }
    return true;
}

xmlNodePtr new_child(xmlNodePtr parent, const char* name) {
    xmlNodePtr n = xmlNewDocNode(parent->doc, nullptr, BAD_CAST name, nullptr);
    if (n) xmlAddChild(parent, n);
    return n;
}

int xml_name(const char* name, std::string& out) {
    // An NCName has no colon, so "m:Add" is refused, as is a name with blanks around it.
    if (mb_to_utf8(name, out) != KALVOR_OK || xmlValidateNCName(BAD_CAST out.c_str(), 0) != 0)
        return KALVOR_E_INVALID_NAME;
    return KALVOR_OK;
}

// Used for lookups: without the NCName check, an impossible name simply matches no child.
int local_name(const char* name, std::string& out) {
    return mb_to_utf8(name, out) == KALVOR_OK ? KALVOR_OK : KALVOR_E_INVALID_NAME;
}

}  // namespace kalvor
