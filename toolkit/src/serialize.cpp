// Serialising envelopes to text in any encoding libxml2 (iconv) knows.
#include "internal.h"

#include <libxml/xmlIO.h>
#include <libxml/xmlsave.h>

#include <new>

namespace kalvor {

namespace {

// libxml2 writes through its output buffer straight onto the end of out:
// no intermediate copy of large documents, no doubling reallocs of our own.
int append_to_string(void* context, const char* data, int len) {
    try {
        static_cast<std::string*>(context)->append(data, static_cast<size_t>(len));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return len;
}

// About how long the document's text will be: its text content plus a
// generous allowance for markup. Reserving it up front spares a large
// envelope the copies (and fresh pages) of a doubling buffer.
size_t estimated_size(xmlNodePtr root) {
    size_t total = 256;
    xmlNodePtr n = root;
    while (n) {
        if (n->type == XML_TEXT_NODE && n->content) {
            total += xmlStrlen(n->content) + 16;
        } else {
            total += 96;
            for (xmlAttrPtr a = n->type == XML_ELEMENT_NODE ? n->properties : nullptr; a; a = a->next) total += 48;
        }
        if (n->children && n->type == XML_ELEMENT_NODE) {
            n = n->children;
            continue;
        }
        while (n && !n->next && n != root) n = n->parent;
        if (!n || n == root) break;
        n = n->next;
    }
    return total + total / 16;
}

}  // namespace

int serialize_envelope(KalvorEnvelope* env, const char* charset, std::string& out) {
    const char* enc = charset && *charset ? charset : "UTF-8";
    xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(enc);
    if (!handler) return KALVOR_E_ENCODING;
    // UTF-8 is the tree's own encoding: no converter at all. (libxml2's
    // converter shifts its buffer after every chunk, which is quadratic on a
    // large text node.)
    if (xmlParseCharEncoding(enc) == XML_CHAR_ENCODING_UTF8) {
        xmlCharEncCloseFunc(handler);
        handler = nullptr;
    }
    size_t start = out.size();
    try {
        out.reserve(start + estimated_size(xmlDocGetRootElement(env->doc)));
    } catch (const std::bad_alloc&) {
        if (handler) xmlCharEncCloseFunc(handler);
        return KALVOR_E_NO_MEMORY;
    }
    xmlOutputBufferPtr buf = xmlOutputBufferCreateIO(append_to_string, nullptr, &out, handler);
    if (!buf) {
        if (handler) xmlCharEncCloseFunc(handler);
        return KALVOR_E_NO_MEMORY;
    }
    // Closes the buffer (and the handler) itself.
    int written = xmlSaveFileTo(buf, env->doc, enc);
    if (written < 0) {
        out.resize(start);
        return KALVOR_E_ENCODING;
    }
    return KALVOR_OK;
}

}  // namespace kalvor
