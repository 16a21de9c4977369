/*
 * Wraps a C library of handles for SOAP envelopes, XML elements, strings, byte arrays and
 * transport in C++ classes. Envelope, String, ByteArray and Transport create a handle when default
 * or value constructed and release it in the destructor. Library results come back through
 * out-pointers and are wrapped before they reach the caller. Where a code goes through check(),
 * nonzero becomes a kalvor_failed exception; the Transport setters hand the code back instead. A
 * request is built through Envelope, Block and XMLElm, sent with Transport::invoke, and the answer
 * is read through the same classes.
 */
#include "CKalvor.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>

namespace CKalvor {

namespace {

// Handed to the library by String::getString, which frees the result with std::free, so the two
// must stay a matching pair.
void* allocate(size_t size) { return std::malloc(size); }

// Per thread, so failures on parallel threads don't overwrite each other's detail. It keeps the
// last failure's text; a later success doesn't clear it.
thread_local std::string t_failure_detail;

}  // namespace

kalvor_failed::kalvor_failed(std::string name, int32_t code) : class_name(std::move(name)), error_code(code) {
    const char* text = nullptr;
    // Copied at construction, so lastFailureDetail() needs no library call later. A failed query
    // or a null text gives an empty string, replacing the detail of an earlier failure.
    t_failure_detail = KalvorGetLastErrorDetail(&text) == 0 && text ? text : "";
}

std::string lastFailureDetail() { return t_failure_detail; }

void Object::check(int code) const {
    if (code != 0) throw kalvor_failed(className(), code);
}

// ---- Envelope ---------------------------------------------------------------

Envelope::Envelope(const std::string& version, const std::string& prefix) {
    int code = KalvorEnvelopeCreateMB(version.c_str(), prefix.c_str(), &handle_);
    if (code != 0) throw kalvor_failed("Envelope", code);
}

Envelope::Envelope(KalvorEnvelope* adopted) noexcept : handle_(adopted), borrowed_(true) {}

Envelope::~Envelope() {
    if (handle_) KalvorEnvelopeRelease(handle_);
}

Block Envelope::addBodyBlock(const std::string& name) {
    KalvorBlock* block = nullptr;
    check(KalvorEnvelopeAddBodyBlockMB(handle_, name.c_str(), &block));
    return Block(block);
}

Block Envelope::getBodyBlock(const std::string& name) {
    KalvorBlock* block = nullptr;
    check(KalvorEnvelopeGetBodyBlockMB(handle_, name.c_str(), &block));
    return Block(block);
}

void Envelope::dump(std::ostream& os, const std::string& label) {
    ByteArray bytes;
    KalvorEnvelopeGetCharEncodingString(handle_, nullptr, bytes.handle());
    std::string text = bytes.bytes();
    os << "=========== " << label << " begin =========" << std::endl;
    os << text.c_str() << std::endl;
    os << "=========== " << label << " end   =========" << std::endl;
}

// ---- String -----------------------------------------------------------------

String::String() {
    int code = KalvorStringCreate(&handle_);
    if (code != 0) throw kalvor_failed("String", code);
}

// Once the delegated String() has finished, the object counts as constructed: if setString throws,
// the destructor still runs and releases the handle.
String::String(const std::string& text) : String() { setString(text); }

String::~String() {
    if (handle_) KalvorStringRelease(handle_);
}

void String::setString(const std::string& text) { check(KalvorStringSetStringMB(handle_, text.c_str())); }

std::string String::getString() const {
    char* p = nullptr;
    KalvorStringGetStringMBWithAllocator(handle_, allocate, nullptr, &p);
    if (!p) return std::string();
    std::string text(p);
    std::free(p);
    return text;
}

void String::format(const char* fmt, ...) {
    size_t size = 1024;
    std::unique_ptr<char[]> buffer(new char[size]);
    for (;;) {
        // vsnprintf uses up the argument list, so each pass has to start it afresh.
        va_list args;
        va_start(args, fmt);
        int n = std::vsnprintf(buffer.get(), size, fmt, args);
        va_end(args);
        if (n < 0) {
            // A negative result carries no length, so the size is only doubled.
            size *= 2;
        } else if (static_cast<size_t>(n) >= size) {
            // n excludes the terminating zero. With size 1024, n = 1023 fits, while n = 1024 was
            // cut short and asks for 1025 bytes on the next pass.
            size = static_cast<size_t>(n) + 1;
        } else {
            break;
        }
        buffer.reset(new char[size]);
    }
    setString(buffer.get());
}

// ---- XMLElm -----------------------------------------------------------------

void XMLElm::setNamespace(const std::string& uri, const std::string& prefix) {
    // An empty URI leaves the element as it is; an empty prefix below is passed as null.
    if (uri.empty()) return;
    check(KalvorXMLElmSetNamespaceMB(handle_, uri.c_str(), prefix.empty() ? nullptr : prefix.c_str()));
}

XMLElm XMLElm::addChild(const std::string& name) {
    KalvorXMLElm* child = nullptr;
    check(KalvorXMLElmAddChildMB(handle_, name.c_str(), &child));
    return XMLElm(child);
}

XMLElm XMLElm::addChild(const std::string& name, const String& value) {
    XMLElm child = addChild(name);
    KalvorString* text = value.handle();
    // For "string" the library takes the address of the handle, not the handle itself.
    check(KalvorXMLElmSetValueMB(child.handle(), "string", &text));
    return child;
}

void XMLElm::setChildValue(const std::string& name, const std::string& type, int32_t value) {
    // Only the address of an int32_t is passed, so type must name something that can be read from
    // one.
    check(KalvorXMLElmSetChildValueMB(handle_, name.c_str(), type.c_str(), &value));
}

String XMLElm::getChildValue(const std::string& name) { return getChild(name).getValue(); }

String XMLElm::getValue() {
    KalvorString* text = nullptr;
    KalvorStringCreate(&text);
    int code = KalvorXMLElmGetValueMB(handle_, "string", &text);
    // An element without a value is no error here: the caller gets an empty String, and the one
    // created above is released.
    if (code == KALVOR_E_NO_VALUE) {
        if (text) KalvorStringRelease(text);
        return String();
    }
    if (code != 0) {
        // Nobody adopts the string on this path.
        if (text) KalvorStringRelease(text);
        check(code);
    }
    return String(text);
}

void XMLElm::getValue(std::string& out) { out = getValue().getString(); }

std::string XMLElm::toString(const std::string& charset) {
    ByteArray bytes;
    KalvorXMLElmGetCharEncodingString(handle_, charset.c_str(), bytes.handle());
    return bytes.bytes();
}

void XMLElm::setAttributeValue(const std::string& name, const std::string& value) {
    String text(value);
    KalvorString* h = text.handle();
    check(KalvorXMLElmSetAttributeValueMB(handle_, name.c_str(), "string", &h));
}

XMLElm XMLElm::getChild(const std::string& name) {
    KalvorXMLElm* child = nullptr;
    check(KalvorXMLElmGetChildMB(handle_, name.c_str(), &child));
    return XMLElm(child);
}

XMLElm XMLElm::getNextChild(const XMLElm& current) {
    KalvorXMLElm* c = current.handle();
    // c goes in as the current child and comes out as the one to return; current keeps its own
    // handle.
    check(KalvorXMLElmGetNextChild(handle_, &c));
    return XMLElm(c);
}

XMLElm XMLElm::getFirstChild() {
    // Starting from null instead of a current child asks for the first one.
    KalvorXMLElm* c = nullptr;
    check(KalvorXMLElmGetNextChild(handle_, &c));
    return XMLElm(c);
}

// ---- ByteArray --------------------------------------------------------------

ByteArray::ByteArray() {
    int code = KalvorByteArrayCreate(&handle_);
    if (code != 0) throw kalvor_failed("ByteArray", code);
}

ByteArray::~ByteArray() {
    if (handle_) KalvorByteArrayRelease(handle_);
}

std::string ByteArray::bytes() const {
    const void* begin = nullptr;
    size_t size = 0;
    check(KalvorByteArrayGetBeginSizeConst(handle_, &begin, &size));
    // Returns before begin is used, as it may be null for an empty array. Otherwise the explicit
    // size keeps embedded zero bytes.
    if (size == 0) return std::string();
    return std::string(static_cast<const char*>(begin), size);
}

// ---- Transport --------------------------------------------------------------

Transport::Transport() { KalvorTransportCreate(&handle_); }

Transport::~Transport() {
    if (handle_) KalvorTransportRelease(handle_);
}

int Transport::setSOAPAction(const std::string& action) {
    return KalvorTransportSetSOAPAction(handle_, action.c_str());
}

int Transport::setURL(const std::string& url) { return KalvorTransportSetURL(handle_, url.c_str()); }

int Transport::setTimeouts(long connectMs, long totalMs) {
    return KalvorTransportSetTimeouts(handle_, connectMs, totalMs);
}

// The caller owns the returned Envelope and must delete it, which also releases the response
// handle.
Envelope* Transport::invoke(Envelope& request) {
    KalvorEnvelope* response = nullptr;
    check(KalvorTransportInvoke(handle_, request.handle(), &response));
    try {
        return new Envelope(response);
    } catch (...) {
        // If new fails, no Envelope exists whose destructor could release the response, so it is
        // done here before rethrowing.
        KalvorEnvelopeRelease(response);
        throw;
    }
}

}  // namespace CKalvor
