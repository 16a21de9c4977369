/*
 * Passes large XML texts from a parsed document to other documents without copying, by keeping the
 * bytes in a reference-counted libxml2 dictionary. share_large_texts prepares a parser before it
 * parses, add_shared_text stores character data in that dictionary, of_element takes hold of a
 * text found there, and new_node puts the same bytes into another document. The bytes live only
 * while some reference to the dictionary remains.
 */
#include "shared_text.h"

#include <libxml/dict.h>
#include <libxml/parserInternals.h>

#include <cstring>
#include <utility>

namespace kalvor {

SharedText::SharedText(const SharedText& other) : dict_(other.dict_), text_(other.text_), size_(other.size_) {
    if (dict_) xmlDictReference(dict_);
}

SharedText::SharedText(SharedText&& other) noexcept
    : dict_(std::exchange(other.dict_, nullptr)),
      text_(std::exchange(other.text_, nullptr)),
      size_(std::exchange(other.size_, kUnknownSize)) {}

SharedText& SharedText::operator=(SharedText&& other) noexcept {
    // Moving onto itself would otherwise release the text in reset() before taking it.
    if (this != &other) {
        reset();
        dict_ = std::exchange(other.dict_, nullptr);
        text_ = std::exchange(other.text_, nullptr);
        size_ = std::exchange(other.size_, kUnknownSize);
    }
    return *this;
}

void SharedText::reset() {
    if (dict_) xmlDictFree(dict_);
    dict_ = nullptr;
    text_ = nullptr;
    size_ = kUnknownSize;
}

std::string_view SharedText::view() const {
    if (!text_) return {};
    // Measured on first use and kept, so later calls and copies skip the scan.
    if (size_ == kUnknownSize) size_ = std::strlen(reinterpret_cast<const char*>(text_));
    return {reinterpret_cast<const char*>(text_), size_};
}

SharedText SharedText::of_element(xmlNodePtr element, xmlDictPtr texts) {
    SharedText shared;
    xmlNodePtr child = element ? element->children : nullptr;
    if (!texts || !child || child->next || child->type != XML_TEXT_NODE || child->name != xmlStringText ||
        !child->content)
        return shared;
    if (xmlDictOwns(texts, child->content) != 1) return shared;
    // strnlen stops at the threshold, so a huge text is not scanned to its end here.
    if (strnlen(reinterpret_cast<const char*>(child->content), kSharedTextFrom) < kSharedTextFrom)
        return shared;
    if (xmlDictReference(texts) != 0) return shared;
    shared.dict_ = texts;
    shared.text_ = child->content;
    return shared;
}

xmlNodePtr SharedText::new_node(xmlDocPtr doc, xmlDictPtr& doc_texts) const {
    if (!doc || !text_) return nullptr;
    if (doc_texts != dict_) {
        // A document has one dictionary, so one that already has another cannot take this text;
        // nullptr leaves it unchanged.
        if (doc->dict || doc_texts) return nullptr;
        xmlDictPtr names = xmlDictCreateSub(dict_);  // holds dict_
        if (!names) return nullptr;
        // This second reference belongs to doc_texts, apart from the one names holds.
        if (xmlDictReference(dict_) != 0) {
            xmlDictFree(names);
            return nullptr;
        }
        doc->dict = names;  // freed with doc
        doc_texts = dict_;
    }
    xmlNodePtr node = xmlNewDocText(doc, nullptr);
    // Set directly to avoid a copy; libxml2 does not free content that the document's dictionary
    // owns, and names covers its parent dict_.
    if (node) node->content = const_cast<xmlChar*>(text_);
    return node;
}

xmlDictPtr share_large_texts(xmlParserCtxtPtr ctxt) {
    xmlDictPtr texts = xmlDictCreate();
    if (!texts) return nullptr;
    xmlDictPtr names = xmlDictCreateSub(texts);  // holds texts
    // The returned pointer is borrowed: from here only names keeps texts alive.
    xmlDictFree(texts);
    if (!names) return nullptr;
    // The parser compares these names by pointer with the ones it interns.
    const xmlChar* xml = xmlDictLookup(names, BAD_CAST "xml", 3);
    const xmlChar* xmlns = xmlDictLookup(names, BAD_CAST "xmlns", 5);
    const xmlChar* xml_ns = xmlDictLookup(names, XML_XML_NAMESPACE, -1);
    if (!xml || !xmlns || !xml_ns) {
        xmlDictFree(names);
        return nullptr;
    }
    // Replaced only once every lookup has succeeded, so a failure leaves the parser as it was.
    xmlDictFree(ctxt->dict);
    ctxt->dict = names;
    ctxt->str_xml = xml;
    ctxt->str_xmlns = xmlns;
    ctxt->str_xml_ns = xml_ns;
    return texts;
}

bool add_shared_text(xmlParserCtxtPtr ctxt, xmlDictPtr texts, const xmlChar* text_bytes, int len) {
    xmlNodePtr parent = ctxt->node;
    // xmlAddChild would merge adjacent text nodes and free the new one, so false leaves such text
    // to the caller.
    if (!parent || !ctxt->myDoc || (parent->last && parent->last->type == XML_TEXT_NODE)) return false;
    const xmlChar* text = xmlDictLookup(texts, text_bytes, len);
    if (!text) return false;
    xmlNodePtr node = xmlNewDocText(ctxt->myDoc, nullptr);
    if (!node) return false;
    node->content = const_cast<xmlChar*>(text);
    if (ctxt->linenumbers && ctxt->input)
        node->line = static_cast<unsigned short>(ctxt->input->line < 65535 ? ctxt->input->line : 65535);
    xmlAddChild(parent, node);
    // As libxml2 leaves them after a text node it made: more characters for
    // this element copy the text out of the dictionary and append to it.
    ctxt->nodelen = len;
    ctxt->nodemem = len + 1;
    return true;
}

}  // namespace kalvor
