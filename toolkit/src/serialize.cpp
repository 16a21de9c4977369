// Serialising envelopes to text in any encoding iconv knows.
#include "content_type.h"
#include "internal.h"

#include <libxml/parserInternals.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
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

struct FreeBuffer {
    void operator()(xmlBufferPtr buf) const { xmlBufferFree(buf); }
};

bool starts_at(std::string_view text, size_t at, std::string_view token) {
    return text.substr(at, token.size()) == token;
}

// The bytes of the UTF-8 character whose first byte is lead.
size_t utf8_size(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// The character reference of the UTF-8 character at p (size bytes).
std::string character_reference(const char* p, size_t size) {
    static const unsigned kLeadBits[] = {0x7F, 0x1F, 0x0F, 0x07};
    unsigned code = static_cast<unsigned char>(p[0]) & kLeadBits[size - 1];
    for (size_t i = 1; i < size; ++i) code = (code << 6) | (static_cast<unsigned char>(p[i]) & 0x3F);
    char text[16];
    std::snprintf(text, sizeof text, "&#x%X;", code);
    return text;
}

// Markup libxml2 wrote in UTF-8, written again in charset. A character the
// charset does not hold, or holds only as another one (iconv's best fit),
// is written as a character reference in text and attribute values; in a
// name, a comment, a processing instruction, a CDATA section or a
// namespace URI (which libxml2's reader does not take references in) it
// makes the markup one the charset cannot carry: KALVOR_E_ENCODING.
int write_in_charset(std::string_view text, const char* charset, std::string& out) {
    CharsetWriter writer(charset, out);
    if (!writer.known())
        return fail(KALVOR_E_ENCODING, "unknown character encoding \"" + printable_text(charset, 40) + "\"");
    if (writer.holds_all())
        return writer.write(text.data(), text.size()) && writer.finish() ? KALVOR_OK : KALVOR_E_ENCODING;
    enum class Where { Text, Tag, Value, Exact };
    Where where = Where::Text;
    std::string_view closing;  // what ends the Exact section
    char quote = 0;
    bool namespace_value = false;  // the value being read is a namespace URI
    size_t written = 0;            // text before it has gone to the writer
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t size = std::min(utf8_size(c), text.size() - i);
        switch (where) {
        case Where::Text:
            if (c != '<') break;
            where = Where::Exact;
            if (starts_at(text, i, "<!--"))
                closing = "-->";
            else if (starts_at(text, i, "<![CDATA["))
                closing = "]]>";
            else if (starts_at(text, i, "<?"))
                closing = "?>";
            else
                where = Where::Tag;
            break;
        case Where::Tag:
            if (c == '>') {
                where = Where::Text;
            } else if (c == '=') {
                // The attribute's name: the word before the '='.
                size_t name_end = i;
                while (name_end > 0 && (text[name_end - 1] == ' ' || text[name_end - 1] == '\n')) --name_end;
                size_t name = name_end;
                while (name > 0 && text[name - 1] != ' ' && text[name - 1] != '\n' && text[name - 1] != '\t')
                    --name;
                const std::string_view attribute = text.substr(name, name_end - name);
                namespace_value = attribute == "xmlns" || attribute.substr(0, 6) == "xmlns:";
            } else if (c == '"' || c == '\'') {
                quote = static_cast<char>(c);
                where = Where::Value;
            }
            break;
        case Where::Value:
            if (c == static_cast<unsigned char>(quote)) where = Where::Tag;
            break;
        case Where::Exact:
            if (starts_at(text, i, closing)) {
                for (size_t k = 0; k < closing.size(); ++k)
                    if (!writer.round_trips(&text[i + k], 1)) return KALVOR_E_ENCODING;
                i += closing.size();
                where = Where::Text;
                continue;
            }
            break;
        }
        if (!writer.round_trips(&text[i], size)) {
            const bool as_reference = where == Where::Text || (where == Where::Value && !namespace_value);
            if (!as_reference)
                return fail(KALVOR_E_ENCODING,
                            std::string(where == Where::Value ? "a namespace URI"
                                        : where == Where::Tag
                                            ? "a name"
                                            : "a comment, processing instruction or CDATA section") +
                                " holds a character that " + printable_text(charset, 40) +
                                " does not hold as itself (" + character_reference(&text[i], size) + ")");
            const std::string reference = character_reference(&text[i], size);
            if (!writer.write(text.data() + written, i - written) ||
                !writer.write(reference.data(), reference.size()))
                return KALVOR_E_ENCODING;
            written = i + size;
        }
        i += size;
    }
    if (!writer.write(text.data() + written, text.size() - written) || !writer.finish())
        return KALVOR_E_ENCODING;
    return KALVOR_OK;
}

// Writes in charset what write_utf8 writes in UTF-8, onto out (unchanged on
// failure), with an XML declaration that names the charset, when it has one.
template <typename WriteUtf8>
int written_in(const char* charset, std::string& out, WriteUtf8 write_utf8) {
    if (!is_charset_name(charset)) return fail(KALVOR_E_ENCODING, "unknown character encoding");
    std::string utf8;
    if (int rc = write_utf8(utf8)) return rc;
    const std::string_view declared = "encoding=\"UTF-8\"";
    const size_t declaration = utf8.rfind("?>", 64);
    const size_t at = utf8.rfind(declared, declaration);
    if (utf8.compare(0, 5, "<?xml") == 0 && at != std::string::npos && declaration != std::string::npos)
        utf8.replace(at, declared.size(), "encoding=\"" + std::string(charset) + "\"");
    const size_t start = out.size();
    const int rc = write_in_charset(utf8, charset, out);
    if (rc) out.resize(start);
    return rc;
}

}  // namespace

int serialize_envelope(KalvorEnvelope* env, const char* charset, std::string& out) {
    // Other encodings are written from the UTF-8 text, by a converter of
    // our own: libxml2's drops a stateful charset's shift state at the end
    // of each of its buffers, and writes iconv's best fits as they come.
    if (!is_utf8_name(charset))
        return written_in(charset, out,
                          [&](std::string& utf8) { return serialize_envelope(env, nullptr, utf8); });
    xmlNodePtr root = xmlDocGetRootElement(env->doc);
    EscapedNamespaces escaped(root);
    if (!escaped.complete()) return KALVOR_E_NO_MEMORY;
    size_t start = out.size();
    out.reserve(start + estimated_size(root));
    Sink sink{out};
    // UTF-8 is the tree's own encoding: no converter at all.
    xmlOutputBufferPtr buf = xmlOutputBufferCreateIO(append_to_sink, nullptr, &sink, nullptr);
    if (!buf) return KALVOR_E_NO_MEMORY;
    int written;
    {
        PreEscaped pre(root);
        // Closes the buffer itself.
        written = xmlSaveFileTo(buf, env->doc, "UTF-8");
    }
    if (written < 0) {
        out.resize(start);
        return sink.no_memory ? KALVOR_E_NO_MEMORY : KALVOR_E_ENCODING;
    }
    return KALVOR_OK;
}

int serialize_node(xmlNodePtr node, const char* charset, std::string& out) {
    if (!is_utf8_name(charset))
        return written_in(charset, out,
                          [&](std::string& utf8) { return serialize_node(node, nullptr, utf8); });
    EscapedNamespaces escaped(node);
    if (!escaped.complete()) return KALVOR_E_NO_MEMORY;
    std::unique_ptr<xmlBuffer, FreeBuffer> buf(xmlBufferCreate());
    if (!buf) return KALVOR_E_NO_MEMORY;
    xmlSaveCtxtPtr ctxt = xmlSaveToBuffer(buf.get(), "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_AS_XML);
    if (!ctxt) return KALVOR_E_ENCODING;
    long written = xmlSaveTree(ctxt, node);
    xmlSaveClose(ctxt);
    if (written < 0) return KALVOR_E_ENCODING;
    out.append(reinterpret_cast<const char*>(xmlBufferContent(buf.get())),
               static_cast<size_t>(xmlBufferLength(buf.get())));
    return KALVOR_OK;
}

}  // namespace kalvor
