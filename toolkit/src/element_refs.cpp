// Multi-reference values: every href="#ID" accessor of a Body given the
// value of its id="ID" element, within the document's limits.
#include "element_refs.h"

#include "internal.h"
#include "limit_settings.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace kalvor {

namespace {

constexpr const char* kSoapEncNs = "http://schemas.xmlsoap.org/soap/encoding/";

// The value of the unqualified attribute name, as the parser left it (one
// text child); nullptr when there is none.
const char* plain_attribute(xmlNodePtr n, const char* name) {
    for (xmlAttrPtr a = n->properties; a; a = a->next)
        if (!a->ns && std::strcmp(reinterpret_cast<const char*>(a->name), name) == 0)
            return a->children && a->children->content ? reinterpret_cast<const char*>(a->children->content)
                                                       : "";
    return nullptr;
}

// An accessor that refers to its value: an href="#..." and no content but
// white space. (An element with content and an href is something else,
// such as an HTML link in markup a value carries.)
const char* reference_of(xmlNodePtr n) {
    const char* href = n->properties ? plain_attribute(n, "href") : nullptr;
    if (!href || href[0] != '#') return nullptr;
    for (xmlNodePtr c = n->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) return nullptr;
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && !xmlIsBlankNode(c))
            return nullptr;
    }
    return href + 1;
}

// What a subtree costs as markup_scan counts a document: elements and texts
// once, attributes twice; and its text in bytes.
struct Cost {
    size_t nodes = 0;
    size_t text_bytes = 0;
};

void add_cost(xmlNodePtr n, Cost& cost) {
    ++cost.nodes;
    if (n->type == XML_ELEMENT_NODE)
        for (xmlAttrPtr a = n->properties; a; a = a->next) cost.nodes += 2;
    else if (n->content)
        cost.text_bytes += std::strlen(reinterpret_cast<const char*>(n->content));
}

// The number of elements from the document element down to n, n included.
int depth_of(xmlNodePtr n) {
    int depth = 0;
    for (; n && n->type == XML_ELEMENT_NODE; n = n->parent) ++depth;
    return depth;
}

// Calls visit(node, depth) for every node below root in document order,
// depth 1 for root's children. visit may change the content of an element
// it is given, not its place: the walk goes on into what the element holds
// then.
template <typename Visit>
void for_each_below(xmlNodePtr root, Visit&& visit) {
    int depth = 1;
    for (xmlNodePtr n = root->children; n;) {
        visit(n, depth);
        if (n->type == XML_ELEMENT_NODE && n->children) {
            n = n->children;
            ++depth;
            continue;
        }
        while (!n->next) {
            n = n->parent;
            if (--depth == 0) return;
        }
        n = n->next;
    }
}

std::string shown(const char* id) { return printable_text(id, 64); }

class Resolver {
public:
    explicit Resolver(xmlNodePtr body) : body_(body) {}
    ~Resolver() {
        for (xmlNodePtr n : emptied_) xmlFreeNode(n);
    }
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;

    int run() {
        std::vector<xmlNodePtr> accessors;
        for_each_below(body_, [&](xmlNodePtr n, int) {
            if (n->type != XML_ELEMENT_NODE) return;
            if (const char* id = n->properties ? plain_attribute(n, "id") : nullptr) {
                auto [it, added] = targets_.try_emplace(id);
                if (!added) it->second.twice = true;
                it->second.node = n;
            }
            if (reference_of(n)) accessors.push_back(n);
        });
        if (accessors.empty()) return KALVOR_OK;

        for_each_below(body_, [&](xmlNodePtr n, int) { add_cost(n, size_); });
        if (int rc = max_document_nodes(max_nodes_)) return rc;
        if (int rc = max_document_bytes(max_text_bytes_)) return rc;
        for (xmlNodePtr a : accessors) {
            auto it = targets_.find(reference_of(a));
            if (it != targets_.end()) ++it->second.references;
        }
        // An accessor inside a value gets its own value when that value is
        // first needed; fill() then passes over it here.
        for (xmlNodePtr a : accessors)
            if (int rc = fill(a, 0)) return rc;
        return KALVOR_OK;
    }

private:
    enum class State { Unread, Reading, Read };
    struct Target {
        xmlNodePtr node = nullptr;
        bool twice = false;  // the id is on more than one element
        int references = 0;  // accessors still to be given this value
        State state = State::Unread;
        Cost content;    // of its children, once read
        int height = 0;  // levels of elements below it, once read
    };

    // Gives accessor a its value. nesting counts the values being read
    // around this one: a chain of references longer than the document's
    // depth limit could not be held by it anyway.
    int fill(xmlNodePtr a, int nesting) {
        const char* id = reference_of(a);
        if (!id) return KALVOR_OK;  // given its value already
        auto it = targets_.find(id);
        if (it == targets_.end()) return KALVOR_OK;  // outside the Body, or nowhere: left as it is
        Target& t = it->second;
        if (t.twice)
            return fail(KALVOR_E_MALFORMED_XML, "the id \"" + shown(id) + "\" names more than one element");
        for (xmlNodePtr p = a; p && p != body_; p = p->parent)
            if (p == t.node) return loop(id);
        if (int rc = read(t, id, nesting)) return rc;

        if (depth_of(a) + t.height > kMaxDepth)
            return fail(KALVOR_E_DOCUMENT_TOO_DEEP,
                        "with its multi-reference values resolved, elements would "
                        "be nested deeper than " +
                            std::to_string(kMaxDepth));
        // An independent element (one the Body alone holds; never its first
        // block, the call or answer itself) moves into its last accessor.
        const bool move = --t.references == 0 && t.node->parent == body_ && t.node != first_element(body_);
        if (!move) {
            size_.nodes += t.content.nodes;
            copied_text_ += t.content.text_bytes;
            if (size_.nodes > max_nodes_)
                return fail(KALVOR_E_TOO_MANY_NODES,
                            "with its multi-reference values resolved, the document would have more than " +
                                std::to_string(max_nodes_) + " nodes");
            if (copied_text_ > max_text_bytes_)
                return fail(KALVOR_E_DOCUMENT_TOO_LARGE, "its multi-reference values would copy more than " +
                                                             std::to_string(max_text_bytes_) +
                                                             " bytes of text");
        }
        return take_value(a, t.node, move);
    }

    // Gives the accessors within t's value (and t itself, when it is one)
    // their own values first, and measures it.
    int read(Target& t, const char* id, int nesting) {
        if (t.state == State::Read) return KALVOR_OK;
        if (t.state == State::Reading) return loop(id);
        if (nesting >= kMaxDepth)
            return fail(KALVOR_E_DOCUMENT_TOO_DEEP, "multi-reference values refer to each other more than " +
                                                        std::to_string(kMaxDepth) + " deep");
        t.state = State::Reading;
        int rc = fill(t.node, nesting + 1);
        for_each_below(t.node, [&](xmlNodePtr n, int) {
            if (rc == KALVOR_OK && n->type == XML_ELEMENT_NODE) rc = fill(n, nesting + 1);
        });
        if (rc != KALVOR_OK) return rc;
        for_each_below(t.node, [&](xmlNodePtr n, int depth) {
            add_cost(n, t.content);
            if (n->type == XML_ELEMENT_NODE && depth > t.height) t.height = depth;
        });
        t.state = State::Read;
        return KALVOR_OK;
    }

    int loop(const char* id) {
        return fail(KALVOR_E_MALFORMED_XML, "the multi-reference value #" + shown(id) +
                                                " refers back to itself, which a tree cannot hold");
    }

    // Sets on a the attribute attr of target with its value. A value that
    // is a QName (xsi:type="ns2:ArrayOfDicInfo", SOAP-ENC:arrayType) names
    // its prefix from target's place: declared on a too when a does not
    // see it bound the same way.
    static int copy_attribute(xmlNodePtr a, xmlNodePtr target, xmlAttrPtr attr, const char* value) {
        xmlNsPtr ns = nullptr;
        if (attr->ns) {
            const std::string prefix =
                attr->ns->prefix ? reinterpret_cast<const char*>(attr->ns->prefix) : "";
            ns = namespace_for(a, reinterpret_cast<const char*>(attr->ns->href), &prefix);
            if (!ns) return KALVOR_E_NO_MEMORY;
        }
        if (const char* colon = std::strchr(value, ':')) {
            const std::string prefix(value, colon);
            xmlNsPtr there = xmlSearchNs(target->doc, target, BAD_CAST prefix.c_str());
            xmlNsPtr here = xmlSearchNs(a->doc, a, BAD_CAST prefix.c_str());
            bool declared_on_a = false;
            for (xmlNsPtr d = a->nsDef; d; d = d->next)
                declared_on_a = declared_on_a || xmlStrEqual(d->prefix, BAD_CAST prefix.c_str());
            if (there && !prefix.empty() && (!here || !xmlStrEqual(here->href, there->href)) &&
                !declared_on_a && !xmlNewNs(a, there->href, there->prefix))
                return KALVOR_E_NO_MEMORY;
        }
        return xmlSetNsProp(a, ns, attr->name, BAD_CAST value) ? KALVOR_OK : KALVOR_E_NO_MEMORY;
    }

    // Puts the value of target into accessor a: its content (moved, or a
    // copy) and its attributes but the id and SOAP-ENC:root.
    int take_value(xmlNodePtr a, xmlNodePtr target, bool move) {
        xmlNodeSetContent(a, nullptr);
        if (xmlAttrPtr href = xmlHasNsProp(a, BAD_CAST "href", nullptr)) xmlRemoveProp(href);
        for (xmlAttrPtr attr = target->properties; attr; attr = attr->next) {
            const xmlChar* uri = attr->ns ? attr->ns->href : nullptr;
            const bool own =
                uri ? xmlStrEqual(uri, BAD_CAST kSoapEncNs) && xmlStrEqual(attr->name, BAD_CAST "root")
                    : xmlStrEqual(attr->name, BAD_CAST "id");
            if (own || xmlHasNsProp(a, attr->name, uri)) continue;
            xmlChar* value = xmlNodeListGetString(target->doc, attr->children, 1);
            int rc = copy_attribute(a, target, attr, value ? reinterpret_cast<const char*>(value) : "");
            xmlFree(value);
            if (rc != KALVOR_OK) return rc;
        }
        if (move) {
            // Its children keep their nodes (a large text stays shared);
            // the element itself goes once resolving is over.
            while (xmlNodePtr c = target->children) {
                xmlUnlinkNode(c);
                xmlAddChild(a, c);
            }
            xmlUnlinkNode(target);
            emptied_.push_back(target);
        } else if (target->children) {
            xmlNodePtr copies = xmlDocCopyNodeList(a->doc, target->children);
            if (!copies) return KALVOR_E_NO_MEMORY;
            xmlAddChildList(a, copies);
        }
        // Names of the moved or copied nodes whose declarations stayed
        // behind get declarations in scope at a.
        return xmlReconciliateNs(a->doc, a) < 0 ? KALVOR_E_NO_MEMORY : KALVOR_OK;
    }

    xmlNodePtr body_;
    std::unordered_map<std::string, Target> targets_;
    std::vector<xmlNodePtr> emptied_;  // independent elements whose value moved
    Cost size_;                        // of the Body, with the copies made so far
    size_t copied_text_ = 0;
    size_t max_nodes_ = 0, max_text_bytes_ = 0;
};

}  // namespace

int resolve_references(xmlNodePtr body) {
    Resolver resolver(body);
    return resolver.run();
}

}  // namespace kalvor
