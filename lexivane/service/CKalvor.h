// Owning C++ wrappers over the Kalvor toolkit's client interface.
//
// Every toolkit object Lexivane touches is held by one of these classes. A
// non-zero toolkit result code becomes a CKalvor::kalvor_failed naming the
// wrapper class whose call failed. Text crosses the boundary as multibyte
// strings in the process code page; an empty std::string goes over as "",
// never as a null pointer, unless an operation says otherwise.
#pragma once

#include <kalvor/KalvorClient.h>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <type_traits>
#include <vector>

namespace CKalvor {

// The one exception of the layer: which wrapper failed and the toolkit's
// code. No message text; KalvorGetErrorString(error_code) gives one, and
// lastFailureDetail() the toolkit's own words for it.
class kalvor_failed {
public:
    std::string class_name;
    int32_t error_code;

    kalvor_failed(std::string name, int32_t code);
};

// The toolkit's detail of the failure behind the last kalvor_failed thrown
// on this thread, such as "timed out after 15 s"; "" when the toolkit gave
// none. It is kept from the moment of the throw: the releases that run while
// the exception unwinds are toolkit calls too, and each one clears the
// toolkit's own.
std::string lastFailureDetail();

class Object {
public:
    virtual ~Object() = default;
    virtual std::string className() const = 0;
    // Throws kalvor_failed(className(), code) for a non-zero code.
    virtual void check(int code) const;
};

class String;
class Block;

// A SOAP envelope. One this wrapper created is released when the wrapper is
// destroyed; so is one it adopted (the response of Transport::invoke), which
// therefore lives exactly as long as its wrapper.
class Envelope : public Object {
public:
    Envelope(const std::string& version, const std::string& prefix);
    // Takes over the reference the toolkit handed out; no extra reference.
    explicit Envelope(KalvorEnvelope* adopted) noexcept;
    ~Envelope() override;
    Envelope(const Envelope&) = delete;
    Envelope& operator=(const Envelope&) = delete;

    std::string className() const override { return "Envelope"; }

    Block addBodyBlock(const std::string& name);
    // A Block with a null handle when the body holds no such block.
    Block getBodyBlock(const std::string& name);
    // Writes the envelope, framed by begin and end lines, to os.
    void dump(std::ostream& os, const std::string& label);

    KalvorEnvelope* handle() const { return handle_; }
    // True for an adopted envelope.
    bool isBorrowed() const { return borrowed_; }

private:
    KalvorEnvelope* handle_ = nullptr;
    bool borrowed_ = false;
};

// A toolkit string; always released by its wrapper. Never copied.
class String : public Object {
public:
    String();
    explicit String(const std::string& text);
    explicit String(KalvorString* adopted) noexcept : handle_(adopted) {}
    String(String&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    String(const String&) = delete;
    String& operator=(const String&) = delete;
    ~String() override;

    std::string className() const override { return "String"; }

    void setString(const std::string& text);
    // The text; "" when the toolkit cannot deliver it.
    std::string getString() const;
    // printf-style formatting into this string, without length limit.
    void format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    KalvorString* handle() const { return handle_; }

private:
    KalvorString* handle_ = nullptr;
};

// A view of an XML element of some envelope; copying copies the handle and
// destruction touches nothing. A null handle stands for an absent element.
class XMLElm : public Object {
public:
    XMLElm() = default;
    explicit XMLElm(KalvorXMLElm* handle) : handle_(handle) {}

    std::string className() const override { return "XMLElm"; }

    // No toolkit call at all when uri is empty; an empty prefix goes over
    // as a null pointer.
    virtual void setNamespace(const std::string& uri, const std::string& prefix);
    XMLElm addChild(const std::string& name);
    virtual XMLElm addChild(const std::string& name, const String& value);
    virtual void setChildValue(const std::string& name, const std::string& type, int32_t value);
    virtual String getChildValue(const std::string& name);
    // The element's text; an empty String when the element holds no value.
    virtual String getValue();
    // The element's markup, tags included, in charset.
    virtual std::string toString(const std::string& charset);
    virtual void setAttributeValue(const std::string& name, const std::string& value);
    // A null handle when there is no such child.
    virtual XMLElm getChild(const std::string& name);
    // The next child after current, whatever its name; null after the last.
    virtual XMLElm getNextChild(const XMLElm& current);
    virtual XMLElm getFirstChild();

    void getValue(std::string& out);

    template <typename T>
    XMLElm addChild(const std::string& name, const T& value);
    template <typename T>
    void getChildValue(const std::string& name, T& out);
    // Reads the child named itemName and every later child, whatever its
    // name, as records T, into out (emptied first).
    template <typename T>
    void getArray(const std::string& itemName, std::vector<T>& out);

    KalvorXMLElm* handle() const { return handle_; }

private:
    KalvorXMLElm* handle_ = nullptr;
};

// A body or header block of an envelope.
class Block : public XMLElm {
public:
    Block() = default;
    explicit Block(KalvorBlock* handle) : XMLElm(handle) {}
    std::string className() const override { return "Block"; }
};

// A toolkit byte array, null until created; released when not null.
class ByteArray : public Object {
public:
    ByteArray();
    ~ByteArray() override;
    ByteArray(const ByteArray&) = delete;
    ByteArray& operator=(const ByteArray&) = delete;

    std::string className() const override { return "ByteArray"; }

    // The bytes, taken by length (they are not NUL-terminated).
    std::string bytes() const;
    KalvorByteArray* handle() const { return handle_; }

private:
    KalvorByteArray* handle_ = nullptr;
};

// An HTTP transport; always released by its wrapper.
class Transport : public Object {
public:
    Transport();
    ~Transport() override;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    std::string className() const override { return "Transport"; }

    // These hand back the toolkit's code without testing it.
    int setSOAPAction(const std::string& action);
    int setURL(const std::string& url);
    // Time-outs in milliseconds; 0 keeps the toolkit's own (its defaults,
    // or what KALVOR_CONNECT_TIMEOUT_MS and KALVOR_TIMEOUT_MS say).
    int setTimeouts(long connectMs, long totalMs);
    // Posts request; the caller owns and deletes the returned response.
    Envelope* invoke(Envelope& request);

    KalvorTransport* handle() const { return handle_; }

private:
    KalvorTransport* handle_ = nullptr;
};

// The toolkit type name of a native value type.
template <typename T>
std::string typeName() {
    if constexpr (std::is_same_v<T, int32_t>)
        return "int";
    else if constexpr (std::is_same_v<T, float>)
        return "float";
    else if constexpr (std::is_same_v<T, double>)
        return "double";
    else if constexpr (std::is_same_v<T, bool>)
        return "bool";
    else
        return "unknown";
}

// The base of every request, response and list record.
class Serializable {
public:
    virtual ~Serializable() = default;
    // Writes the record's fields as children of element.
    virtual void serialize(XMLElm& element) = 0;
    // Reads them from element's children.
    virtual void deserialize(XMLElm& element) = 0;
};

template <typename T>
XMLElm XMLElm::addChild(const std::string& name, const T& value) {
    XMLElm child = addChild(name);
    check(KalvorXMLElmSetValueMB(child.handle(), typeName<T>().c_str(), &value));
    return child;
}

template <typename T>
void XMLElm::getChildValue(const std::string& name, T& out) {
    check(KalvorXMLElmGetChildValueMB(handle_, name.c_str(), typeName<T>().c_str(), &out));
}

template <typename T>
void XMLElm::getArray(const std::string& itemName, std::vector<T>& out) {
    XMLElm cur = getChild(itemName);
    out.clear();
    while (cur.handle()) {
        T item;
        item.deserialize(cur);
        out.push_back(item);
        cur = getNextChild(cur);
    }
}

}  // namespace CKalvor
