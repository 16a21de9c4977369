// Kalvor.hpp: a small C++ face over the C API of <kalvor/KalvorClient.h>.
//
//   kalvor::Envelope request;
//   int rc = kalvor::parse(bytes, request);
//   KalvorBlock* block = kalvor::first_body_block(request.get());
//   std::optional<std::string> name = kalvor::child_text(block, "Name");
//
// Owning handles release what they hold on every path; text helpers turn
// what an element, a child or an attribute holds into std::string; one call
// builds a fault envelope. Nothing here adds behaviour: each function is a
// short run of C calls that returns the first failing toolkit code
// (KALVOR_OK on success), and the C API stays the contract. Absence is a
// value, not a failure: a text helper gives an empty optional when there is
// no such element, child or attribute, and the caller decides what that
// means. Text is in the process code page, as the C calls' "MB" text is.
#ifndef KALVOR_HPP
#define KALVOR_HPP

#include <kalvor/KalvorClient.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kalvor {

// The SOAP 1.1 envelope namespace (Envelope, Header, Body, Fault).
inline constexpr const char* kSoapEnvelopeNs = KALVOR_SOAP_ENVELOPE_NS;

// ---- Owning handles ------------------------------------------------------

struct Release {
    void operator()(KalvorEnvelope* p) const noexcept { KalvorEnvelopeRelease(p); }
    void operator()(KalvorString* p) const noexcept { KalvorStringRelease(p); }
    void operator()(KalvorByteArray* p) const noexcept { KalvorByteArrayRelease(p); }
    void operator()(KalvorTransport* p) const noexcept { KalvorTransportRelease(p); }
};

using Envelope = std::unique_ptr<KalvorEnvelope, Release>;
using String = std::unique_ptr<KalvorString, Release>;
using ByteArray = std::unique_ptr<KalvorByteArray, Release>;
using Transport = std::unique_ptr<KalvorTransport, Release>;

// Hands an owning handle to a C call's out-parameter, as std::out_ptr
// does: what the call stores there belongs to the handle once the
// statement ends (what the handle held before is released first).
//   kalvor::Envelope env;
//   int rc = KalvorEnvelopeCreateMB("1.1", nullptr, kalvor::out_ptr(env));
template <typename T>
class OutPtr {
public:
    explicit OutPtr(std::unique_ptr<T, Release>& owner) : owner_(owner) { owner_.reset(); }
    ~OutPtr() { owner_.reset(raw_); }
    OutPtr(const OutPtr&) = delete;
    OutPtr& operator=(const OutPtr&) = delete;
    operator T**() { return &raw_; }

private:
    std::unique_ptr<T, Release>& owner_;
    T* raw_ = nullptr;
};

template <typename T>
OutPtr<T> out_ptr(std::unique_ptr<T, Release>& owner) {
    return OutPtr<T>(owner);
}

// ---- Strings and bytes ---------------------------------------------------

// A new toolkit string holding text.
inline int make_string(const std::string& text, String& out) {
    return KalvorStringCreateWithMB(text.c_str(), out_ptr(out));
}

// The text of a toolkit string; empty when it cannot be read.
inline std::optional<std::string> text_of(KalvorString* s) {
    char* text = nullptr;
    size_t length = 0;
    if (KalvorStringGetStringMBWithAllocator(s, nullptr, &length, &text) != KALVOR_OK) return std::nullopt;
    std::unique_ptr<char, void (*)(void*)> owned(text, std::free);
    return std::string(text, length);
}

// The bytes of a byte array (valid until it changes); empty when unreadable.
inline std::string_view bytes_of(KalvorByteArray* bytes) {
    const void* begin = nullptr;
    size_t size = 0;
    if (KalvorByteArrayGetBeginSizeConst(bytes, &begin, &size) != KALVOR_OK || size == 0) return {};
    return std::string_view(static_cast<const char*>(begin), size);
}

// ---- Envelopes to and from text ------------------------------------------

namespace detail {

// What write(bytes) put into a fresh byte array, as out's new text.
template <typename Write>
int written_text(std::string& out, Write write) {
    ByteArray array;
    int rc = KalvorByteArrayCreate(out_ptr(array));
    if (rc == KALVOR_OK) rc = write(array.get());
    if (rc == KALVOR_OK) out.assign(bytes_of(array.get()));
    return rc;
}

// set(&string) with a toolkit string that holds text for the call.
template <typename Set>
int with_string(const std::string& text, Set set) {
    String value;
    int rc = make_string(text, value);
    KalvorString* handle = value.get();
    return rc == KALVOR_OK ? set(&handle) : rc;
}

}  // namespace detail

// Parses bytes as a SOAP envelope; charset NULL takes the encoding from the
// XML declaration (UTF-8 without one).
inline int parse(std::string_view bytes, Envelope& out, const char* charset = nullptr) {
    return KalvorEnvelopeCreateFromBytes(charset, bytes.data(), bytes.size(), out_ptr(out));
}

// Whether bytes are an envelope, as parse would find, without building it;
// on KALVOR_OK is_fault says whether its Body holds a Fault.
inline int check_envelope(std::string_view bytes, bool& is_fault, const char* charset = nullptr) {
    int fault = 0;
    int rc = KalvorEnvelopeCheckBytes(charset, bytes.data(), bytes.size(), &fault);
    is_fault = fault != 0;
    return rc;
}

// The envelope's text with its XML declaration (resp. an element's markup)
// in charset (NULL = UTF-8), replacing what out held.
inline int serialize(KalvorEnvelope* env, std::string& out, const char* charset = nullptr) {
    return detail::written_text(out, [&](KalvorByteArray* bytes) {
        return KalvorEnvelopeGetCharEncodingString(env, charset, bytes);
    });
}
inline int serialize(KalvorXMLElm* elm, std::string& out, const char* charset = nullptr) {
    return detail::written_text(
        out, [&](KalvorByteArray* bytes) { return KalvorXMLElmGetCharEncodingString(elm, charset, bytes); });
}

// ---- Reading -------------------------------------------------------------

// The first body block, or NULL.
inline KalvorBlock* first_body_block(KalvorEnvelope* env) {
    KalvorBlock* block = nullptr;
    return KalvorEnvelopeGetNextBodyBlock(env, &block) == KALVOR_OK ? block : nullptr;
}

// Whether the envelope's Body holds a Fault block.
inline bool is_fault(KalvorEnvelope* env) {
    KalvorBlock* fault = nullptr;
    return KalvorEnvelopeGetBodyBlockMB(env, "Fault", &fault) == KALVOR_OK && fault;
}

// The element's local name and namespace URI ("" when it has none or they
// cannot be read).
inline std::string local_name(KalvorXMLElm* elm) {
    String name;
    if (KalvorXMLElmGetName(elm, out_ptr(name)) != KALVOR_OK) return {};
    return text_of(name.get()).value_or(std::string());
}
inline std::string namespace_uri(KalvorXMLElm* elm) {
    String uri;
    if (KalvorXMLElmGetNamespaceMB(elm, out_ptr(uri)) != KALVOR_OK) return {};
    return text_of(uri.get()).value_or(std::string());
}

// Whether the element is in the namespace uri (NULL or "" = none).
inline bool in_namespace(KalvorXMLElm* elm, const char* uri) {
    int same = 0;
    return KalvorXMLElmIsSameNamespaceMB(elm, uri, &same) == KALVOR_OK && same;
}

// The element's own text: "" for an empty element; empty when there is no
// element, it holds child elements instead of text, or cannot be read.
inline std::optional<std::string> text_of(KalvorXMLElm* elm) {
    String value;
    const int rc = KalvorXMLElmGetValueMB(elm, "string", out_ptr(value));
    if (rc == KALVOR_OK) return text_of(value.get());
    KalvorXMLElm* child = nullptr;
    if (rc != KALVOR_E_NO_VALUE || KalvorXMLElmGetNextChild(elm, &child) != KALVOR_OK || child)
        return std::nullopt;
    return std::string();
}

// The text of the first child of that local name, as text_of reads it.
inline std::optional<std::string> child_text(KalvorXMLElm* elm, const char* name) {
    KalvorXMLElm* child = nullptr;
    if (KalvorXMLElmGetChildMB(elm, name, &child) != KALVOR_OK || !child) return std::nullopt;
    return text_of(child);
}

// The value of the attribute of that local name.
inline std::optional<std::string> attribute_text(KalvorXMLElm* elm, const char* name) {
    KalvorXMLAttr* attr = nullptr;
    if (KalvorXMLElmGetAttributeMB(elm, name, &attr) != KALVOR_OK || !attr) return std::nullopt;
    String value;
    if (KalvorXMLAttrGetValueMB(attr, "string", out_ptr(value)) != KALVOR_OK) return std::nullopt;
    return text_of(value.get());
}

// ---- Writing -------------------------------------------------------------

// The element's own text (resp. its first child of that name, added when
// missing; resp. the attribute of that name, added when missing).
inline int set_text(KalvorXMLElm* elm, const std::string& text) {
    return detail::with_string(text,
                               [&](KalvorString** s) { return KalvorXMLElmSetValueMB(elm, "string", s); });
}
inline int set_child_text(KalvorXMLElm* elm, const char* name, const std::string& text) {
    return detail::with_string(
        text, [&](KalvorString** s) { return KalvorXMLElmSetChildValueMB(elm, name, "string", s); });
}
inline int set_attribute_text(KalvorXMLElm* elm, const char* name, const std::string& text) {
    return detail::with_string(
        text, [&](KalvorString** s) { return KalvorXMLElmSetAttributeValueMB(elm, name, "string", s); });
}

// ---- Faults --------------------------------------------------------------

// A new envelope holding one Fault: faultcode "SOAP-ENV:" + code (such as
// "Client" or "Server"), faultstring, and faultactor unless that is "".
inline int make_fault(const char* code, const std::string& faultstring, const std::string& faultactor,
                      Envelope& out) {
    return KalvorEnvelopeCreateFaultMB(code, faultstring.c_str(),
                                       faultactor.empty() ? nullptr : faultactor.c_str(), out_ptr(out));
}

}  // namespace kalvor

#endif  // KALVOR_HPP
