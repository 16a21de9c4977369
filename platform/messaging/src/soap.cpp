/*
 * Builds SOAP 1.1 envelopes in two ways: a fault through the toolkit's block calls, and an
 * envelope of given pieces by joining markup text and parsing it. The text route leaves the checks
 * to parse_envelope, which is also how a single piece is tested for standing alone. Pieces are
 * joined as they come, so plain text has to be escaped before it becomes part of one.
 */
#include "soap.h"


#include <cstring>

namespace messaging {

Envelope make_fault(const char* code, const std::string& text, const std::string& actor) {
    KalvorEnvelope* raw = nullptr;
    if (KalvorEnvelopeCreateMB("1.1", nullptr, &raw) != KALVOR_OK) return nullptr;
    Envelope env(raw);
    KalvorBlock* fault = nullptr;
    if (KalvorEnvelopeAddBodyBlockMB(raw, "Fault", &fault) != KALVOR_OK ||
        KalvorBlockSetNamespaceMB(fault, kSoapEnvNs, "SOAP-ENV") != KALVOR_OK ||
        set_child_text(fault, "faultcode", std::string("SOAP-ENV:") + code) != KALVOR_OK ||
        set_child_text(fault, "faultstring", text) != KALVOR_OK)
        return nullptr;
    if (!actor.empty() && set_child_text(fault, "faultactor", actor) != KALVOR_OK) return nullptr;
    return env;
}

// An empty result also stands for a make_fault that gave no envelope.
std::string fault_markup(const char* code, const std::string& text, const std::string& actor) {
    std::string markup;
    Envelope env = make_fault(code, text, actor);
    if (env) serialize_element(first_body_block(env.get()), markup);
    return markup;
}

int compose_envelope(const std::vector<std::string>& header, const std::vector<std::string>& body,
                     Envelope& out) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">";
    // SOAP 1.1 makes the Header optional, so without pieces it is left out; the Body is required
    // and is written even when empty.
    if (!header.empty()) {
        text += "<SOAP-ENV:Header>";
        for (const std::string& piece : header) text += piece;
        text += "</SOAP-ENV:Header>";
    }
    text += "<SOAP-ENV:Body>";
    for (const std::string& piece : body) text += piece;
    text += "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    return parse_envelope(text, "UTF-8", out);
}

bool is_portable_piece(const std::string& markup) {
    Envelope env;
    return compose_envelope({}, {markup}, env) == KALVOR_OK;
}

std::string xml_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        // A parser turns a literal tab or newline in an attribute value into a space; written as
        // character references they come back unchanged.
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace messaging
