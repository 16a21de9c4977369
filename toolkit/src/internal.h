// The handle structs behind the opaque types of <kalvor/KalvorClient.h>,
// and the helpers the toolkit's source files share. Not installed.
#pragma once

#include "error.h"
#include "shared_text.h"

#include <kalvor/KalvorClient.h>
#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// Always UTF-8 inside; converted at the MB boundary. A large text read
// out of a tree is held in common with the tree (shared_text.h) until the
// string is first read or changed, and a tree it is written into holds
// the same bytes again.
struct KalvorString {
    KalvorString() = default;
    explicit KalvorString(std::string text) : utf8_(std::move(text)) {}
    // The text, copied out of the tree first when it is shared.
    const std::string& utf8() {
        if (!shared.empty()) {
            utf8_.assign(shared.view());
            shared.reset();
        }
        return utf8_;
    }
    void set(std::string&& text) {
        shared.reset();
        utf8_.swap(text);
    }
    // The text as it stands, shared or not: read in place, never copied.
    std::string_view view() const { return shared.empty() ? std::string_view(utf8_) : shared.view(); }
    void share(kalvor::SharedText&& text) {
        utf8_.clear();
        shared = std::move(text);
    }
    kalvor::SharedText shared;

private:
    std::string utf8_;
};

struct KalvorByteArray {
    std::string bytes;
};

struct KalvorXMLElm;
struct KalvorXMLAttr;

struct KalvorEnvelope {
    xmlDocPtr doc = nullptr;
    xmlNodePtr envelope = nullptr;  // document element
    xmlNodePtr body = nullptr;
    int refs = 1;
    // The dictionary of the large texts the tree shares (shared_text.h),
    // referenced; NULL when it shares none.
    xmlDictPtr large_texts = nullptr;
    // Every element and attribute handle given out for this document; they
    // are freed with it, so a handle stays valid as long as its envelope.
    std::vector<KalvorXMLElm*> elms;
    std::vector<KalvorXMLAttr*> attrs;
};

// An element handle is created once per node, kept in node->_private and
// freed with the document (see the deregister callback in envelope.cpp).
struct KalvorXMLElm {
    xmlNodePtr node;
    KalvorEnvelope* env;
};

struct KalvorXMLAttr {
    xmlAttrPtr attr;
    KalvorEnvelope* env;
};

namespace kalvor {

constexpr const char* kSoapEnvNs = KALVOR_SOAP_ENVELOPE_NS;
constexpr const char* kXsiNs = "http://www.w3.org/2001/XMLSchema-instance";
constexpr const char* kXsdNs = "http://www.w3.org/2001/XMLSchema";

// Process code page <-> UTF-8 (codepage.cpp). Both fail with
// KALVOR_E_ENCODING on text that is not valid in the source encoding.
int mb_to_utf8(const char* text, std::string& out);
int utf8_to_mb(const std::string& text, std::string& out);
// The text in the process code page, in out: text itself when that is
// UTF-8 (no copy), else its conversion in scratch. false when it cannot be
// converted.
bool as_mb(std::string_view text, std::string& scratch, std::string_view& out);
// Whether charset names UTF-8 (NULL and "" do).
bool is_utf8_name(const char* charset);
// Whether iconv knows charset as an encoding to read (codepage.cpp).
bool is_known_charset(const char* charset);
// Any iconv encoding <-> UTF-8 (codepage.cpp); charset NULL = UTF-8.
int convert_to_utf8(const char* charset, std::string_view in, std::string& out);
int convert_from_utf8(const char* charset, std::string_view in, std::string& out);

// UTF-8 text written in a charset iconv knows (codepage.cpp), through one
// converter for the whole of it: a stateful charset (ISO-2022-JP, UTF-7)
// keeps its shift state from one piece to the next, and finish() ends the
// text in the initial state. round_trips() says whether a character is
// read back as itself: iconv's best-fit mappings write some characters as
// others without an error (in Shift_JIS "\" and "~" read back as U+00A5
// and U+203E; in EUC-JP and CP932 those two become "\" and "~").
class CharsetWriter {
public:
    // Appends to out. known() is false when iconv does not know charset.
    CharsetWriter(const char* charset, std::string& out);
    ~CharsetWriter();
    CharsetWriter(const CharsetWriter&) = delete;
    CharsetWriter& operator=(const CharsetWriter&) = delete;
    bool known() const { return known_; }
    // Whether the charset is a form of Unicode that holds every character.
    bool holds_all() const { return holds_all_; }
    // Whether the one character of UTF-8 at utf8 (size bytes) converts and
    // reads back as itself.
    bool round_trips(const char* utf8, size_t size);
    // Writes size bytes of UTF-8; false when iconv refuses them.
    bool write(const char* utf8, size_t size);
    // Ends the text in the initial shift state; false on failure.
    bool finish();

private:
    bool convert(void* cd, const char* in, size_t size, std::string& to);
    std::string& out_;
    void* to_ = nullptr;     // UTF-8 to the charset: the text's own converter
    void* probe_ = nullptr;  // the same, for one character at a time
    void* back_ = nullptr;   // the charset to UTF-8
    bool known_ = false;
    bool holds_all_ = false;
    signed char ascii_[128];  // round_trips() of each ASCII character: -1 not asked yet
    // And of the others asked: by code point in the BMP (made at the first
    // one), by their bytes beyond it.
    std::vector<signed char> bmp_;
    std::unordered_map<unsigned, bool> others_;
    std::string scratch_, back_scratch_;
};

// A new handle of type H (a struct of the public API) for *out, in one
// guarded entry point: the Create calls of strings, byte arrays, ...
template <typename H>
int create_handle(H** out) {
    return guarded([&] {
        if (!out) return KALVOR_E_NULL_ARGUMENT;
        *out = new H;
        return KALVOR_OK;
    });
}

// Frees a handle that create_handle made: the Release calls.
template <typename H>
int release_handle(H* handle) {
    return guarded([&] {
        if (!handle) return KALVOR_E_NULL_ARGUMENT;
        delete handle;
        return KALVOR_OK;
    });
}

// The handle of a node, made on first use (envelope.cpp).
KalvorXMLElm* elm_handle(KalvorEnvelope* env, xmlNodePtr node);
KalvorXMLAttr* attr_handle(KalvorEnvelope* env, xmlAttrPtr attr);

// A new empty envelope (envelope.cpp); prefix is UTF-8, already checked.
KalvorEnvelope* new_envelope(const std::string& prefix);

// The envelope's reference counting (envelope.cpp).
void retain_envelope(KalvorEnvelope* env);
void release_envelope(KalvorEnvelope* env);

// Releases an envelope when it goes out of scope.
struct ReleaseEnvelope {
    void operator()(KalvorEnvelope* env) const { release_envelope(env); }
};
using EnvelopeRef = std::unique_ptr<KalvorEnvelope, ReleaseEnvelope>;

// A libxml2 document freed when it goes out of scope.
struct FreeDocument {
    void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
using Document = std::unique_ptr<xmlDoc, FreeDocument>;

// Walking libxml2 trees (tree.cpp). Element children only; names are
// local names in UTF-8.
xmlNodePtr first_element(xmlNodePtr parent);
xmlNodePtr next_element(xmlNodePtr node);
xmlNodePtr child_element(xmlNodePtr parent, const char* name);
// The node after n in document order, descending into element children,
// without leaving the subtree of root; nullptr after its last node.
xmlNodePtr next_in_subtree(xmlNodePtr n, xmlNodePtr root);

// A name from the caller (process code page) as a UTF-8 XML name without a
// colon: KALVOR_OK, or KALVOR_E_INVALID_NAME (tree.cpp).
int xml_name(const char* name, std::string& out);
// The same for a name that is only looked up: converted, not checked.
int local_name(const char* name, std::string& out);

// Parses a SOAP 1.1 envelope from bytes with the toolkit's safety rules
// (parser.cpp), in the encoding document_encoding.h decides (charset NULL:
// none named beside the bytes). On
// failure the thread's error detail says why (for malformed XML libxml2's
// message with its line and column). The bytes are read where they are
// when they need no conversion.
int parse_envelope(const char* charset, std::string_view bytes, KalvorEnvelope** out);

// Checks bytes as parse_envelope parses them, under the same caps and with
// the same errors, without building a tree: KALVOR_OK when they are a SOAP
// 1.1 envelope, is_fault then telling whether its Body holds a Fault.
int check_envelope(const char* charset, std::string_view bytes, bool& is_fault);

// A new envelope around an existing document (envelope.cpp); takes the doc.
KalvorEnvelope* wrap_document(xmlDocPtr doc, xmlNodePtr envelope, xmlNodePtr body);

// A fault envelope with faultcode "SOAP-ENV:<code>", faultstring text and,
// when it is not empty, faultactor; all UTF-8. NULL when memory runs out.
EnvelopeRef make_fault(const char* code, const std::string& faultstring,
                       const std::string& faultactor = std::string());

// Appends to parent, a node of env's document, a deep copy of source that
// stands on its own there (element.cpp); *copy gets its handle.
int append_copy(KalvorEnvelope* env, xmlNodePtr parent, KalvorXMLElm* source, KalvorXMLElm** copy);

// The Envelope and Body elements of a parsed document (envelope.cpp).
int find_body_parts(xmlDocPtr doc, xmlNodePtr* envelope, xmlNodePtr* body);

// Appends the serialised text of an envelope in charset to out; on failure
// out is as it was (serialize.cpp).
int serialize_envelope(KalvorEnvelope* env, const char* charset, std::string& out);
// Appends the markup of node, a subtree that declares every namespace it
// uses, in charset without an XML declaration (serialize.cpp).
int serialize_node(xmlNodePtr node, const char* charset, std::string& out);

// True when the envelope's Body holds a Fault block (in any namespace).
bool has_fault(KalvorEnvelope* env);

// Typed values <-> their XML text (value.cpp). type is "string", "int",
// "double", "boolean" or "float"; value points as the public header says.
int value_to_text(const char* type, const void* value, std::string& text);
int text_to_value(const char* type, std::string text, void* value);

// A namespace declaration usable on node for uri (element.cpp); prefix
// NULL = any prefix already in scope, or a generated one.
xmlNsPtr namespace_for(xmlNodePtr node, const std::string& uri, const std::string* prefix);

// libxml2's parser keeps each "&" of a namespace declaration's value (read
// from "&amp;" or "&#38;") as the text "&#38;", which it decodes in other
// attribute values only. Gives the declarations under root their real
// URIs; false when memory runs out (tree.cpp).
bool decode_namespace_ampersands(xmlNodePtr root);

// A new unqualified element appended to parent. (xmlNewChild would put it
// in the parent's namespace.)
xmlNodePtr new_child(xmlNodePtr parent, const char* name);

// The text content of a node's direct text and CDATA children (value.cpp).
// Returns false when the node holds element children and no text.
bool direct_text(xmlNodePtr node, std::string& out);

}  // namespace kalvor
