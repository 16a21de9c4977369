// Owning handles and small readers over the toolkit's C API, shared by the
// messaging server's source files.
#pragma once

#include <kalvor/KalvorClient.h>

#include <memory>
#include <string>

namespace messaging {

struct EnvelopeRelease {
    void operator()(KalvorEnvelope* e) const { KalvorEnvelopeRelease(e); }
};
struct StringRelease {
    void operator()(KalvorString* s) const { KalvorStringRelease(s); }
};
struct TransportRelease {
    void operator()(KalvorTransport* t) const { KalvorTransportRelease(t); }
};
using Envelope = std::unique_ptr<KalvorEnvelope, EnvelopeRelease>;
using String = std::unique_ptr<KalvorString, StringRelease>;
using Transport = std::unique_ptr<KalvorTransport, TransportRelease>;

constexpr const char* kSoapEnvNs = "http://schemas.xmlsoap.org/soap/envelope/";

// Parses bytes as a SOAP envelope; charset NULL takes it from the XML
// declaration. Returns the toolkit's code.
int parse_envelope(const std::string& bytes, const char* charset, Envelope& out);

// The envelope (resp. one element's markup) as UTF-8 text.
int serialize_envelope(KalvorEnvelope* env, std::string& out);
int serialize_element(KalvorXMLElm* elm, std::string& out);

// The element's own text; an empty element gives "". False when the
// element holds child elements instead of text, or cannot be read.
bool element_text(KalvorXMLElm* elm, std::string& out);

// The text of the first child of that local name. False when there is no
// such child or it holds no text.
bool child_text(KalvorXMLElm* elm, const char* name, std::string& out);

// The attribute's value as text; false when the element has no attribute of
// that local name.
bool attribute_text(KalvorXMLElm* elm, const char* name, std::string& out);

// The element's local name ("" when it cannot be read).
std::string local_name(KalvorXMLElm* elm);

// The element's namespace URI ("" when it has none).
std::string namespace_uri(KalvorXMLElm* elm);

// Whether the element's namespace URI is uri.
bool in_namespace(KalvorXMLElm* elm, const char* uri);

// The first body block, or NULL.
KalvorBlock* first_body_block(KalvorEnvelope* env);

// Whether the envelope's body holds a Fault block.
bool is_fault(KalvorEnvelope* env);

// Sets a child element's value as a string (added when missing).
int set_child_text(KalvorXMLElm* elm, const char* name, const std::string& text);

// "message (toolkit text)" for a toolkit result code.
std::string error_text(int code);

}  // namespace messaging
