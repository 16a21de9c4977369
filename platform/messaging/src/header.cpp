/*
 * Reads the messaging header of a request, keeps the time its caller will still wait, and writes
 * elements in the header namespace. read_messaging_header fills a MessagingHeader; start_clock
 * then turns its time_left into a deadline, which ms_left needs. add_next_hop_header derives the
 * next hop's header from the same struct. The writers return the toolkit's code and stop at the
 * first step that fails.
 */
#include "header.h"

#include <kalvor/KalvorService.h>
#include <kalvor_build_settings.h>

#include <time.h>

#include <climits>

namespace messaging {

namespace {

// Reads an int child; false (with error) when present but not a number.
bool read_int(KalvorXMLElm* elm, const char* what, bool& present, int& value, std::string& error) {
    // Set before the value is checked, so present is true for a bad value too; an absent element
    // is no error and leaves value alone.
    present = elm != nullptr;
    if (!elm) return true;
    int rc = KalvorXMLElmGetValueMB(elm, "int", &value);
    if (rc != KALVOR_OK || value < 0) {
        error = std::string(what) + " must be a whole number of 0 or more";
        return false;
    }
    return true;
}

// On failure the child is not to be used: it may have been added without its namespace.
int add_header_element(KalvorXMLElm* parent, const char* name, KalvorXMLElm** child) {
    int rc = KalvorXMLElmAddChildMB(parent, name, child);
    return rc == KALVOR_OK ? KalvorXMLElmSetNamespaceMB(*child, KALVOR_HEADER_NS, kHeaderPrefix) : rc;
}

}  // namespace

bool read_messaging_header(KalvorEnvelope* env, MessagingHeader& header, std::string& error,
                           const Limits& limits) {
    header = MessagingHeader{};
    KalvorBlock* block = nullptr;
    // No such block, or one in another namespace, is no error: the header stays at its defaults
    // with present false.
    if (KalvorEnvelopeGetHeaderBlockMB(env, kHeaderBlock, &block) != KALVOR_OK || !block ||
        !kalvor::in_namespace(block, KALVOR_HEADER_NS))
        return true;
    header.present = true;

    KalvorXMLElm* elm = nullptr;
    KalvorXMLElmGetChildMB(block, "ttl", &elm);
    if (!read_int(elm, "ttl", header.has_ttl, header.ttl, error)) return false;
    if (header.has_ttl && header.ttl == 0) {
        error = "ttl must be at least 1 second";
        return false;
    }
    header.async = kalvor::child_text(block, "async") == "true";
    if (std::optional<std::string> id = kalvor::child_text(block, "message_id")) {
        header.has_message_id = true;
        header.message_id = *id;
    }

    KalvorXMLElm* forwarder = nullptr;
    KalvorXMLElmGetChildMB(block, "forwarder", &forwarder);
    // Without a forwarder has_hopcount stays false; the default hopcount below is only for
    // requests that have one.
    if (!forwarder) return true;
    // Cleared because the lookup's return code is not checked: with no hopcount there, an elm left
    // as it was could have the ttl read as the hopcount.
    elm = nullptr;
    KalvorXMLElmGetChildMB(forwarder, "hopcount", &elm);
    if (!read_int(elm, "hopcount", header.has_hopcount, header.hopcount, error)) return false;
    if (header.has_hopcount && header.hopcount > limits.max_hopcount) {
        error = "hopcount " + std::to_string(header.hopcount) + " is above the limit of " +
                std::to_string(limits.max_hopcount);
        return false;
    }
    if (!header.has_hopcount) {
        header.has_hopcount = true;
        header.hopcount = limits.max_hopcount;
    }
    size_t paths = 0;
    for (KalvorXMLElm* child = nullptr; KalvorXMLElmGetNextChild(forwarder, &child) == KALVOR_OK && child;) {
        if (kalvor::local_name(child) != "forward_path") continue;
        // With a limit of 8 and 11 elements, 8 are kept and the count still reaches 11 for the
        // error below. This bounds what a long path can make the server store.
        if (++paths > static_cast<size_t>(limits.max_forward_path)) continue;  // counted, not kept
        std::optional<std::string> uri = kalvor::text_of(child);
        if (!uri) {
            error = "forward_path must hold a URI";
            return false;
        }
        header.forward_path.push_back(*uri);
    }
    if (paths > static_cast<size_t>(limits.max_forward_path)) {
        error = "the forward path has " + std::to_string(paths) + " entries, more than the limit of " +
                std::to_string(limits.max_forward_path);
        return false;
    }
    elm = nullptr;
    KalvorXMLElmGetChildMB(forwarder, "time_left", &elm);
    if (!read_int(elm, "time_left", header.has_time_left, header.time_left, error)) return false;
    if (header.has_time_left && header.time_left == 0) {
        error = "time_left must be at least 1 millisecond";
        return false;
    }
    return true;
}

long long monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 12 s and 345678901 ns give 12345; the fraction of a millisecond is dropped.
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void start_clock(MessagingHeader& header, long budget_ms) {
    // The shorter wait counts: with a budget of 30000, a time_left of 5000 gives 5000 and one of
    // 90000 gives 30000. The header must have been read before this.
    const long wait = header.has_time_left && header.time_left < budget_ms ? header.time_left : budget_ms;
    header.deadline_ms = monotonic_ms() + wait;
}

long ms_left(const MessagingHeader& header) {
    const long long left = header.deadline_ms - monotonic_ms();
    // Only the upper end is cut, for platforms where long is narrower than long long. A passed
    // deadline gives a negative number, as does a clock never started, whose deadline is 0.
    return left > LONG_MAX ? LONG_MAX : static_cast<long>(left);
}

int check_understood(KalvorEnvelope* env, bool delivered, std::string& faultstring) {
    // A service object made for this one check, with the messaging header as the only entry it is
    // told it understands. Each step runs only if the one before succeeded, and the release below
    // is reached either way.
    KalvorService* server = nullptr;
    int rc = KalvorServiceCreateMB(&server, "soapInterface", "cgi", 0);
    if (rc == KALVOR_OK) rc = KalvorServiceAddUnderstoodHeader(server, KALVOR_HEADER_NS, kHeaderBlock);
    if (rc == KALVOR_OK) rc = KalvorServiceCheckHeaders(server, env, delivered ? 1 : 0);
    const char* detail = "";
    // Only this code has a text meant for the fault; for any other result faultstring becomes "".
    if (rc == KALVOR_E_NOT_UNDERSTOOD) KalvorGetLastErrorDetail(&detail);
    faultstring = detail;  // copied before the next toolkit call
    KalvorServiceRelease(server);
    return rc;
}

int add_header_block(KalvorEnvelope* env, const char* name, KalvorBlock** block) {
    int rc = KalvorEnvelopeAddHeaderBlockMB(env, name, block);
    return rc == KALVOR_OK ? KalvorBlockSetNamespaceMB(*block, KALVOR_HEADER_NS, kHeaderPrefix) : rc;
}

int add_header_body_block(KalvorEnvelope* env, const char* name, KalvorBlock** block) {
    int rc = KalvorEnvelopeAddBodyBlockMB(env, name, block);
    return rc == KALVOR_OK ? KalvorBlockSetNamespaceMB(*block, KALVOR_HEADER_NS, kHeaderPrefix) : rc;
}

int add_header_text(KalvorXMLElm* parent, const char* name, const std::string& text) {
    KalvorXMLElm* child = nullptr;
    int rc = add_header_element(parent, name, &child);
    return rc == KALVOR_OK ? kalvor::set_text(child, text) : rc;
}

int add_header_int(KalvorXMLElm* parent, const char* name, int value) {
    KalvorXMLElm* child = nullptr;
    int rc = add_header_element(parent, name, &child);
    return rc == KALVOR_OK ? KalvorXMLElmSetValueMB(child, "int", &value) : rc;
}

int add_next_hop_header(KalvorEnvelope* env, const MessagingHeader& header, long time_left_ms) {
    KalvorBlock* block = nullptr;
    int rc = add_header_block(env, kHeaderBlock, &block);
    // With nothing to tell the next hop, the block stays without a forwarder. A path of one entry
    // counts as nothing, since that entry is the hop being called.
    if (rc != KALVOR_OK || (!header.has_hopcount && header.forward_path.size() <= 1 && time_left_ms <= 0))
        return rc;
    // The hopcount goes on even when this server gave the default, so that
    // a path that comes back here is still counted down.
    KalvorXMLElm* forwarder = nullptr;
    rc = add_header_element(block, "forwarder", &forwarder);
    // Needs a hopcount of at least 1 from the caller: 8 goes out as 7, but 0 would go out as -1,
    // which read_int refuses.
    if (rc == KALVOR_OK && header.has_hopcount)
        rc = add_header_int(forwarder, "hopcount", header.hopcount - 1);
    // Starts at 1 to take off the hop being called: the path A, B, C goes on as B, C.
    for (size_t i = 1; rc == KALVOR_OK && i < header.forward_path.size(); ++i)
        rc = add_header_text(forwarder, "forward_path", header.forward_path[i]);
    // The receiving side reads time_left into an int and refuses 0, so a larger value is cut to
    // INT_MAX and one of 0 or less is left out.
    if (rc == KALVOR_OK && time_left_ms > 0)
        rc = add_header_int(forwarder, "time_left",
                            time_left_ms > INT_MAX ? INT_MAX : static_cast<int>(time_left_ms));
    return rc;
}

}  // namespace messaging
