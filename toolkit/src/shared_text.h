// Large texts held once. A text of at least kSharedTextFrom bytes that the
// parser takes whole from the document's bytes is kept in a libxml2
// dictionary of that parse's own (read-only bytes that live as long as the
// last document or string holding the dictionary). A string read from such
// a text, and a tree it is then written into, hold the same bytes rather
// than copies of them: an echoed megabyte costs one copy, not three, and
// its pages are touched once.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstddef>
#include <string_view>

namespace kalvor {

constexpr size_t kSharedTextFrom = 64 * 1024;

// One large text of a parse's dictionary of large texts, and a reference
// to that dictionary, which keeps the bytes alive. Only the parse writes
// into that dictionary: once it is over, documents and strings (in any
// thread) only read it.
class SharedText {
public:
    SharedText() = default;
    ~SharedText() { reset(); }
    SharedText(const SharedText& other);
    SharedText& operator=(const SharedText&) = delete;
    SharedText(SharedText&& other) noexcept;
    SharedText& operator=(SharedText&& other) noexcept;

    // The text of element, when its one child is a large text held in
    // texts (its envelope's large_texts); else an empty SharedText.
    static SharedText of_element(xmlNodePtr element, xmlDictPtr texts);

    bool empty() const { return !text_; }
    std::string_view view() const;
    // A new text node of doc holding these bytes, where doc_texts is the
    // large-text dictionary of doc's envelope (updated). A document with
    // no dictionary of its own gets one beneath this text's, and that as
    // its large texts. NULL when doc's strings live elsewhere (its texts
    // are then copied) or there is no memory.
    xmlNodePtr new_node(xmlDocPtr doc, xmlDictPtr& doc_texts) const;
    void reset();

private:
    xmlDictPtr dict_ = nullptr;
    const xmlChar* text_ = nullptr;
    // The text's length, found at the first view (a large text is scanned
    // once, however often it is read).
    mutable size_t size_ = kUnknownSize;
    static constexpr size_t kUnknownSize = static_cast<size_t>(-1);
};

// Gives ctxt a dictionary whose large texts go into a dictionary beneath
// it, the one returned (held by ctxt's, which its documents share; a
// caller that keeps it takes a reference of its own).
// Large texts are in a dictionary of their own so that interning one
// never hashes it whole: libxml2 keys strings by their ends while a
// dictionary is small, and a document's names would make it grow. NULL
// when there is no memory (ctxt keeps its own dictionary).
xmlDictPtr share_large_texts(xmlParserCtxtPtr ctxt);

// Adds a new text node holding text (len bytes, the whole of the text the
// parser is reading for ctxt's current element) in texts, from
// share_large_texts. False, with nothing done, when the element's last
// child is a text already (libxml2 appends to that itself) or there is no
// memory.
bool add_shared_text(xmlParserCtxtPtr ctxt, xmlDictPtr texts, const xmlChar* text, int len);

}  // namespace kalvor
