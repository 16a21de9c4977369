/*
 * Finds the header entry that obliges a receiver to refuse a message, and words the refusal.
 * entry_not_understood walks the Header's entries in order, dropping those not mandatory and those
 * addressed to others, and returns the first one absent from the caller's set. That entry can then
 * go to not_understood_text. Nothing here changes the envelope.
 */
#include "envelope_headers.h"

#include <cstring>

namespace kalvor {

namespace {

constexpr const char* kNextActor = "http://schemas.xmlsoap.org/soap/actor/next";

// The value of the attribute name in the SOAP envelope namespace, white
// space around it dropped; "" when there is none.
std::string envelope_attribute(xmlNodePtr n, const char* name) {
    for (xmlAttrPtr a = n->properties; a; a = a->next) {
        if (!a->ns || !xmlStrEqual(a->ns->href, BAD_CAST kSoapEnvNs) || !xmlStrEqual(a->name, BAD_CAST name))
            continue;
        xmlChar* value = xmlNodeListGetString(n->doc, a->children, 1);
        std::string text = value ? reinterpret_cast<const char*>(value) : "";
        xmlFree(value);
        size_t b = text.find_first_not_of(" \t\r\n"), e = text.find_last_not_of(" \t\r\n");
        // For " 1 " b and e are both 1, giving "1"; a blank value has no first character to find
        // and gives "".
        return b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
    }
    return std::string();
}

// envelope_attribute gives "" for a missing attribute and for an empty one; this tells them apart,
// as only an entry without any actor is for the ultimate receiver.
bool has_envelope_attribute(xmlNodePtr n, const char* name) {
    for (xmlAttrPtr a = n->properties; a; a = a->next)
        if (a->ns && xmlStrEqual(a->ns->href, BAD_CAST kSoapEnvNs) && xmlStrEqual(a->name, BAD_CAST name))
            return true;
    return false;
}

}  // namespace

xmlNodePtr entry_not_understood(KalvorEnvelope* env, const HeaderNames& understood, bool relaying) {
    for (xmlNodePtr entry = first_element(envelope_header(env)); entry; entry = next_element(entry)) {
        const std::string must = envelope_attribute(entry, "mustUnderstand");
        if (must != "1" && must != "true") continue;
        const bool for_next = envelope_attribute(entry, "actor") == kNextActor;
        const bool for_ultimate = !has_envelope_attribute(entry, "actor");
        // An entry with the next actor always passes; one without an actor passes only when not
        // relaying; one with another actor never does.
        if (!for_next && (relaying || !for_ultimate)) continue;
        const char* uri = entry->ns && entry->ns->href ? reinterpret_cast<const char*>(entry->ns->href) : "";
        if (!understood.count({uri, reinterpret_cast<const char*>(entry->name)})) return entry;
    }
    return nullptr;
}

std::string not_understood_text(const std::string& receiver, xmlNodePtr entry) {
    std::string text = printable_text(receiver, 80) + " does not understand the header entry " +
                       printable_text(reinterpret_cast<const char*>(entry->name), 80);
    if (entry->ns && entry->ns->href)
        text += " (namespace " + printable_text(reinterpret_cast<const char*>(entry->ns->href), 200) + ")";
    return text + ", which must be understood";
}

}  // namespace kalvor
