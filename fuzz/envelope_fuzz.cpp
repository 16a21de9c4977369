// Envelope parsing and reading back: the input taken as a text, which once
// taken must be written and read back unchanged; the input parsed as an envelope; every
// element's text and attributes read as each value type; every element's
// markup, every body block copied into an envelope of its own and every
// string read written again, which must parse again.
#include "fuzz_support.h"
#include "internal.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

const char* const kTypes[] = {"string", "int", "double", "boolean", "float"};

// Reads text as each value type; a string read must be writable again.
template <typename Read>
void read_each_type(Read read, const char* what) {
    for (const char* type : kTypes) {
        union {
            int i;
            double d;
            float f;
        } number{};
        if (type[0] != 's') {
            read(type, &number);
            continue;
        }
        kalvor::String s;
        if (read(type, kalvor::out_ptr(s)) != KALVOR_OK) continue;
        if (std::optional<std::string> text = kalvor::text_of(s.get()))
            kalvor_fuzz::require_settable(*text, what);
        else
            kalvor_fuzz::fault(std::string(what) + " was read but cannot be copied out");
    }
}

// The element's markup stands on its own: wrapped in an envelope, it parses.
void check_markup(KalvorXMLElm* elm) {
    for (const char* charset : {static_cast<const char*>(nullptr), kalvor_fuzz::kOtherCharsets[0]}) {
        std::string markup;
        int rc = kalvor::serialize(elm, markup, charset);
        if (rc == KALVOR_E_ENCODING && charset) continue;
        if (rc != KALVOR_OK) kalvor_fuzz::fault(std::string("element markup: ") + KalvorGetErrorString(rc));
        std::string doc = std::string("<e:Envelope xmlns:e=\"") + KALVOR_SOAP_ENVELOPE_NS + "\"><e:Body>" +
                          markup + "</e:Body></e:Envelope>";
        kalvor::Envelope env;
        rc = kalvor::parse(doc, env, charset);
        if (rc != KALVOR_OK && rc != KALVOR_E_DOCUMENT_TOO_DEEP)
            kalvor_fuzz::fault(std::string("element markup does not parse: ") + KalvorGetErrorString(rc),
                               doc);
    }
}

void read_element(KalvorEnvelope* env, xmlNodePtr node) {
    KalvorXMLElm* elm = kalvor::elm_handle(env, node);
    kalvor_fuzz::require_settable(kalvor::local_name(elm), "an element name");
    kalvor::namespace_uri(elm);
    read_each_type([&](const char* type, void* value) { return KalvorXMLElmGetValueMB(elm, type, value); },
                   "an element's text");
    for (xmlAttrPtr a = node->properties; a; a = a->next) {
        KalvorXMLAttr* attr = nullptr;
        if (KalvorXMLElmGetAttributeMB(elm, reinterpret_cast<const char*>(a->name), &attr) != KALVOR_OK ||
            !attr)
            kalvor_fuzz::fault("an attribute of the tree is not found by its name");
        read_each_type(
            [&](const char* type, void* value) { return KalvorXMLAttrGetValueMB(attr, type, value); },
            "an attribute value");
    }
    if (xmlNodePtr child = kalvor::first_element(node)) {
        KalvorXMLElm* found = nullptr;
        KalvorXMLElmGetChildMB(elm, reinterpret_cast<const char*>(child->name), &found);
        if (!found) kalvor_fuzz::fault("a child element is not found by its name");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return KalvorInitialize(nullptr); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input as a program's text: what the toolkit takes, it must write.
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(text.find('\0') == std::string::npos ? size : text.find('\0'));
    kalvor::String s;
    if (KalvorStringCreateWithMB(text.c_str(), kalvor::out_ptr(s)) == KALVOR_OK)
        kalvor_fuzz::require_settable(text, "a text the toolkit took");

    kalvor::Envelope env;
    if (kalvor::parse(std::string_view(reinterpret_cast<const char*>(data), size), env) != KALVOR_OK)
        return 0;
    kalvor_fuzz::require_rewritable(env.get(), "a parsed envelope");

    xmlNodePtr root = env->envelope;
    for (xmlNodePtr n = root; n; n = kalvor::next_in_subtree(n, root))
        if (n->type == XML_ELEMENT_NODE) read_element(env.get(), n);

    kalvor::Envelope copies;
    if (KalvorEnvelopeCreateMB("1.1", nullptr, kalvor::out_ptr(copies)) != KALVOR_OK) return 0;
    for (KalvorBlock* b = nullptr; KalvorEnvelopeGetNextBodyBlock(env.get(), &b) == KALVOR_OK && b;) {
        check_markup(b);
        KalvorBlock* copy = nullptr;
        if (KalvorEnvelopeAddBodyBlockCopy(copies.get(), b, &copy) != KALVOR_OK)
            kalvor_fuzz::fault("a body block cannot be copied");
    }
    kalvor_fuzz::require_rewritable(copies.get(), "copied body blocks");
    return 0;
}
