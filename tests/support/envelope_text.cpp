#include "envelope_text.h"

#include <kalvor/Kalvor.hpp>

namespace kalvor_test {

namespace {

// What serialize(text) gives, with its code in *rc when asked for.
template <typename Serialize>
std::string text_from(Serialize serialize, int* rc) {
    std::string text;
    const int code = serialize(text);
    if (rc) *rc = code;
    return code == KALVOR_OK ? text : std::string();
}

}  // namespace

std::string soap_envelope(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"" KALVOR_SOAP_ENVELOPE_NS "\"><SOAP-ENV:Body>" +
           body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

std::string envelope_text(KalvorEnvelope* env, const char* charset, int* rc) {
    return text_from([&](std::string& text) { return kalvor::serialize(env, text, charset); }, rc);
}

std::string element_text(KalvorXMLElm* elm, const char* charset, int* rc) {
    return text_from([&](std::string& text) { return kalvor::serialize(elm, text, charset); }, rc);
}

int parse_envelope_text(const std::string& text, KalvorEnvelope** out, const char* charset) {
    kalvor::ByteArray bytes;
    int code = KalvorByteArrayCreate(kalvor::out_ptr(bytes));
    if (code == KALVOR_OK) code = KalvorByteArrayAppend(bytes.get(), text.data(), text.size());
    // out goes to the toolkit as it is (not through kalvor::parse), so that
    // tests of what the parser leaves in it on failure still test the parser.
    if (code == KALVOR_OK) code = KalvorEnvelopeCreateCharEncoding(charset, bytes.get(), out);
    return code;
}

std::string tag_with_attributes(const std::string& element, int n, const std::string& name_prefix,
                                const std::string& value_prefix, const char* end) {
    std::string tag = "<" + element;
    for (int i = 0; i < n; ++i) {
        std::string number = std::to_string(i);
        tag += " " + name_prefix + number + "=\"" + value_prefix + number + "\"";
    }
    return tag + end;
}

std::string repeated(const std::string& unit, size_t times) {
    std::string s;
    s.reserve(unit.size() * times);
    for (size_t i = 0; i < times; ++i) s += unit;
    return s;
}

}  // namespace kalvor_test
