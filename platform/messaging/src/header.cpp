#include "header.h"

#include <kalvor_build_settings.h>

namespace messaging {

namespace {

// Reads an int child; false (with error) when present but not a number.
bool read_int(KalvorXMLElm* elm, const char* what, bool& present, int& value, std::string& error) {
    present = elm != nullptr;
    if (!elm) return true;
    int rc = KalvorXMLElmGetValueMB(elm, "int", &value);
    if (rc != KALVOR_OK || value < 0) {
        error = std::string(what) + " must be a whole number of 0 or more";
        return false;
    }
    return true;
}

int add_namespaced_child(KalvorXMLElm* parent, const char* name, KalvorXMLElm** child) {
    int rc = KalvorXMLElmAddChildMB(parent, name, child);
    return rc == KALVOR_OK ? KalvorXMLElmSetNamespaceMB(*child, KALVOR_HEADER_NS, kHeaderPrefix) : rc;
}

}  // namespace

bool read_messaging_header(KalvorEnvelope* env, MessagingHeader& header, std::string& error) {
    header = MessagingHeader{};
    KalvorBlock* block = nullptr;
    if (KalvorEnvelopeGetHeaderBlockMB(env, kHeaderBlock, &block) != KALVOR_OK || !block ||
        !in_namespace(block, KALVOR_HEADER_NS))
        return true;
    header.present = true;

    KalvorXMLElm* elm = nullptr;
    KalvorXMLElmGetChildMB(block, "ttl", &elm);
    if (!read_int(elm, "ttl", header.has_ttl, header.ttl, error)) return false;
    if (header.has_ttl && header.ttl == 0) {
        error = "ttl must be at least 1 second";
        return false;
    }
    std::string text;
    header.async = child_text(block, "async", text) && text == "true";
    header.has_message_id = child_text(block, "message_id", header.message_id);

    KalvorXMLElm* forwarder = nullptr;
    KalvorXMLElmGetChildMB(block, "forwarder", &forwarder);
    if (!forwarder) return true;
    elm = nullptr;
    KalvorXMLElmGetChildMB(forwarder, "hopcount", &elm);
    if (!read_int(elm, "hopcount", header.has_hopcount, header.hopcount, error)) return false;
    for (KalvorXMLElm* child = nullptr; KalvorXMLElmGetNextChild(forwarder, &child) == KALVOR_OK && child;) {
        if (local_name(child) != "forward_path") continue;
        if (!element_text(child, text)) {
            error = "forward_path must hold a URI";
            return false;
        }
        header.forward_path.push_back(text);
    }
    return true;
}

bool next_hop_header(const MessagingHeader& header, std::string& markup) {
    KalvorEnvelope* raw = nullptr;
    if (KalvorEnvelopeCreateMB("1.1", nullptr, &raw) != KALVOR_OK) return false;
    Envelope env(raw);
    KalvorBlock* block = nullptr;
    if (KalvorEnvelopeAddHeaderBlockMB(raw, kHeaderBlock, &block) != KALVOR_OK ||
        KalvorBlockSetNamespaceMB(block, KALVOR_HEADER_NS, kHeaderPrefix) != KALVOR_OK)
        return false;
    if (header.has_hopcount || header.forward_path.size() > 1) {
        KalvorXMLElm* forwarder = nullptr;
        if (add_namespaced_child(block, "forwarder", &forwarder) != KALVOR_OK) return false;
        if (header.has_hopcount) {
            KalvorXMLElm* hop = nullptr;
            int left = header.hopcount - 1;
            if (add_namespaced_child(forwarder, "hopcount", &hop) != KALVOR_OK ||
                KalvorXMLElmSetValueMB(hop, "int", &left) != KALVOR_OK)
                return false;
        }
        for (size_t i = 1; i < header.forward_path.size(); ++i) {
            KalvorXMLElm* path = nullptr;
            KalvorString* s = nullptr;
            if (add_namespaced_child(forwarder, "forward_path", &path) != KALVOR_OK ||
                KalvorStringCreateWithMB(header.forward_path[i].c_str(), &s) != KALVOR_OK)
                return false;
            String owned(s);
            if (KalvorXMLElmSetValueMB(path, "string", &s) != KALVOR_OK) return false;
        }
    }
    return serialize_element(block, markup) == KALVOR_OK;
}

}  // namespace messaging
