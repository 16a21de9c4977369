// Serialising envelopes to text in any encoding libxml2 (iconv) knows.
#include "internal.h"

#include <libxml/parserInternals.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlsave.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace kalvor {

namespace {

// Where libxml2 writes the text: straight onto the end of out, with no
// intermediate copy of large documents and no doubling reallocs of our own.
struct Sink {
    std::string& out;
    bool no_memory = false;
};

// No exception may cross libxml2's C frames: a failure is its -1.
int append_to_sink(void* context, const char* data, int len) {
    Sink* sink = static_cast<Sink*>(context);
    try {
        sink->out.append(data, static_cast<size_t>(len));
    } catch (...) {
        sink->no_memory = true;
        return -1;
    }
    return len;
}

// About how long the document's text will be: its text content plus a
// generous allowance for markup. Reserving it up front spares a large
// envelope the copies (and fresh pages) of a doubling buffer.
size_t estimated_size(xmlNodePtr root) {
    size_t total = 256;
    for (xmlNodePtr n = root; n; n = next_in_subtree(n, root)) {
        if (n->type == XML_TEXT_NODE && n->content) {
            total += xmlStrlen(n->content) + 16;
        } else {
            total += 96;
            for (xmlAttrPtr a = n->type == XML_ELEMENT_NODE ? n->properties : nullptr; a; a = a->next)
                total += 48;
        }
    }
    return total + total / 16;
}

// Text nodes at least this long are escaped by us before libxml2 writes
// them: its escaper goes byte by byte through its output buffer, which
// makes it the largest cost of sending a large string.
constexpr size_t kPreEscapeFrom = 16 * 1024;

// The characters libxml2 escapes in element content: &, <, > and CR.
inline bool is_special(unsigned char c) { return c == '&' || c == '<' || c == '>' || c == '\r'; }

// Sixteen bytes at a time (GCC and Clang vector extensions, which become
// the target's SIMD compares): a block with none of them, the common case,
// costs a few instructions.
typedef unsigned char Bytes16 __attribute__((vector_size(16)));

// How many characters of text need escaping.
size_t count_special(const unsigned char* p, size_t n) {
    size_t count = 0, i = 0;
    for (; i + 16 <= n; i += 16) {
        Bytes16 w;
        std::memcpy(&w, p + i, 16);
        auto hits = (w == '&') | (w == '<') | (w == '>') | (w == '\r');
        uint64_t halves[2];
        static_assert(sizeof hits == sizeof halves, "sixteen one-byte lanes");
        std::memcpy(halves, &hits, sizeof halves);
        if (!(halves[0] | halves[1])) continue;
        for (size_t j = i; j < i + 16; ++j) count += is_special(p[j]);
    }
    for (; i < n; ++i) count += is_special(p[i]);
    return count;
}

// text escaped as libxml2 escapes element content, into out (which has room).
void escape_into(const unsigned char* p, size_t n, xmlChar* out) {
    for (size_t i = 0; i < n; ++i) {
        const char* rep;
        switch (p[i]) {
        case '&': rep = "&amp;"; break;
        case '<': rep = "&lt;"; break;
        case '>': rep = "&gt;"; break;
        case '\r': rep = "&#13;"; break;
        default: *out++ = p[i]; continue;
        }
        size_t len = std::strlen(rep);
        std::memcpy(out, rep, len);
        out += len;
    }
    *out = '\0';
}

// While the document is written, large text nodes are marked as needing no
// escaping: as they are when they hold no special character (the common
// case: no copy at all), else holding an escaped copy of their text. Their
// own text and mark are put back after.
class PreEscaped {
public:
    explicit PreEscaped(xmlNodePtr root) {
        for (xmlNodePtr n = root; n; n = next_in_subtree(n, root))
            if (n->type == XML_TEXT_NODE && n->content && n->name == xmlStringText) prepare(n);
    }
    ~PreEscaped() {
        for (Saved& s : saved_) {
            if (s.content) {
                xmlFree(s.node->content);
                s.node->content = s.content;
            }
            s.node->name = xmlStringText;
        }
    }
    PreEscaped(const PreEscaped&) = delete;
    PreEscaped& operator=(const PreEscaped&) = delete;

private:
    struct Saved {
        xmlNodePtr node;
        xmlChar* content;  // the node's own text while it holds a copy
    };
    void prepare(xmlNodePtr n) {
        size_t len = std::strlen(reinterpret_cast<const char*>(n->content));
        if (len < kPreEscapeFrom) return;
        const unsigned char* text = n->content;
        size_t specials = count_special(text, len);
        xmlChar* copy = nullptr;
        if (specials) {
            copy = static_cast<xmlChar*>(xmlMalloc(len + specials * 4 + 1));
            if (!copy) return;  // libxml2 escapes this one itself
            escape_into(text, len, copy);
        }
        try {
            saved_.push_back({n, copy ? n->content : nullptr});
        } catch (const std::bad_alloc&) {
            xmlFree(copy);
            return;
        }
        if (copy) n->content = copy;
        n->name = xmlStringTextNoenc;
    }
    std::vector<Saved> saved_;
};

// Namespace values as attribute values: libxml2's writer puts a
// declaration's URI out as it is, so a "<" or "&" in it (read from
// "&lt;" and "&amp;") would make the document unreadable, and a tab, line
// feed or CR would come back as a space. While the document is written, the
// URIs that need it hold their escaped text; their own is put back after.
class EscapedNamespaces {
public:
    explicit EscapedNamespaces(xmlNodePtr root) {
        for (xmlNodePtr n = root; n; n = next_in_subtree(n, root))
            if (n->type == XML_ELEMENT_NODE)
                for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next) escape(ns);
    }
    ~EscapedNamespaces() {
        for (Saved& s : saved_) {
            xmlFree(const_cast<xmlChar*>(s.ns->href));
            s.ns->href = s.href;
        }
    }
    EscapedNamespaces(const EscapedNamespaces&) = delete;
    EscapedNamespaces& operator=(const EscapedNamespaces&) = delete;
    bool complete() const { return complete_; }

private:
    struct Saved {
        xmlNsPtr ns;
        const xmlChar* href;
    };
    static const char* replacement(unsigned char c) {
        switch (c) {
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '"': return "&quot;";
        case '\t': return "&#9;";
        case '\n': return "&#10;";
        case '\r': return "&#13;";
        default: return nullptr;
        }
    }
    void escape(xmlNsPtr ns) {
        const char* href = reinterpret_cast<const char*>(ns->href);
        if (!href) return;
        std::string text;
        bool changed = false;
        for (const char* p = href; *p; ++p) {
            const char* rep = replacement(static_cast<unsigned char>(*p));
            changed = changed || rep;
            if (rep)
                text += rep;
            else
                text += *p;
        }
        if (!changed) return;
        xmlChar* copy = xmlStrdup(BAD_CAST text.c_str());
        if (!copy) {
            complete_ = false;
            return;
        }
        saved_.push_back({ns, ns->href});
        ns->href = copy;
    }
    std::vector<Saved> saved_;
    bool complete_ = true;
};

// Whether every name, comment and processing instruction of the tree can be
// written in the charset: libxml2 writes a character reference for what the
// charset cannot hold, which inside a name or a comment is no XML (or other
// text). Text and attribute values may hold references.
bool writable(xmlNodePtr root, const char* charset) {
    CharsetProbe probe(charset);
    if (probe.holds_all()) return true;
    auto holds = [&](const xmlChar* text) {
        return !text || probe.holds(reinterpret_cast<const char*>(text));
    };
    for (xmlNodePtr n = root; n; n = next_in_subtree(n, root)) {
        switch (n->type) {
        case XML_ELEMENT_NODE:
            if (!holds(n->name) || (n->ns && !holds(n->ns->prefix))) return false;
            for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next)
                if (!holds(ns->prefix)) return false;
            for (xmlAttrPtr a = n->properties; a; a = a->next)
                if (!holds(a->name) || (a->ns && !holds(a->ns->prefix))) return false;
            break;
        case XML_COMMENT_NODE:
        case XML_CDATA_SECTION_NODE:
            if (!holds(n->content)) return false;
            break;
        case XML_PI_NODE:
            if (!holds(n->name) || !holds(n->content)) return false;
            break;
        default: break;
        }
    }
    return true;
}

struct CloseEncoder {
    void operator()(xmlCharEncodingHandlerPtr handler) const { xmlCharEncCloseFunc(handler); }
};

struct FreeBuffer {
    void operator()(xmlBufferPtr buf) const { xmlBufferFree(buf); }
};

}  // namespace

int serialize_envelope(KalvorEnvelope* env, const char* charset, std::string& out) {
    const char* enc = charset && *charset ? charset : "UTF-8";
    std::unique_ptr<xmlCharEncodingHandler, CloseEncoder> handler(xmlFindCharEncodingHandler(enc));
    if (!handler) return KALVOR_E_ENCODING;
    // UTF-8 is the tree's own encoding: no converter at all. (libxml2's
    // converter shifts its buffer after every chunk, which is quadratic on a
    // large text node.)
    if (xmlParseCharEncoding(enc) == XML_CHAR_ENCODING_UTF8) handler.reset();
    xmlNodePtr root = xmlDocGetRootElement(env->doc);
    if (!writable(root, enc)) return KALVOR_E_ENCODING;
    EscapedNamespaces escaped(root);
    if (!escaped.complete()) return KALVOR_E_NO_MEMORY;
    size_t start = out.size();
    out.reserve(start + estimated_size(root));
    Sink sink{out};
    xmlOutputBufferPtr buf = xmlOutputBufferCreateIO(append_to_sink, nullptr, &sink, handler.get());
    if (!buf) return KALVOR_E_NO_MEMORY;
    handler.release();  // the buffer closes it
    int written;
    {
        PreEscaped pre(root);
        // Closes the buffer (and the handler) itself.
        written = xmlSaveFileTo(buf, env->doc, enc);
    }
    if (written < 0) {
        out.resize(start);
        return sink.no_memory ? KALVOR_E_NO_MEMORY : KALVOR_E_ENCODING;
    }
    return KALVOR_OK;
}

int serialize_node(xmlNodePtr node, const char* charset, std::string& out) {
    const char* enc = charset && *charset ? charset : "UTF-8";
    xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(enc);
    if (!handler) return KALVOR_E_ENCODING;
    xmlCharEncCloseFunc(handler);
    if (!writable(node, enc)) return KALVOR_E_ENCODING;
    EscapedNamespaces escaped(node);
    if (!escaped.complete()) return KALVOR_E_NO_MEMORY;
    std::unique_ptr<xmlBuffer, FreeBuffer> buf(xmlBufferCreate());
    if (!buf) return KALVOR_E_NO_MEMORY;
    xmlSaveCtxtPtr ctxt = xmlSaveToBuffer(buf.get(), enc, XML_SAVE_NO_DECL | XML_SAVE_AS_XML);
    if (!ctxt) return KALVOR_E_ENCODING;
    long written = xmlSaveTree(ctxt, node);
    xmlSaveClose(ctxt);
    if (written < 0) return KALVOR_E_ENCODING;
    out.append(reinterpret_cast<const char*>(xmlBufferContent(buf.get())),
               static_cast<size_t>(xmlBufferLength(buf.get())));
    return KALVOR_OK;
}

}  // namespace kalvor
