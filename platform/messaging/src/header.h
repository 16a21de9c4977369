// The messaging header block clients put in a request's SOAP header: what
// this server reads from it, and the elements in the header namespace it
// writes (the next hop's header, the answer to an asynchronous call).
#pragma once

#include "config.h"

#include <kalvor/Kalvor.hpp>

#include <string>
#include <vector>

namespace messaging {

constexpr const char* kHeaderBlock = "kalvor-header-block";
constexpr const char* kHeaderPrefix = "kalvor-header";
constexpr int kDefaultTtl = 600;           // seconds, when a request names none
constexpr int kMaxTtl = 7 * 24 * 60 * 60;  // longer ones are cut to this

struct MessagingHeader {
    bool present = false;  // a kalvor-header-block in the header namespace
    bool async = false;    // async is exactly "true"
    bool has_ttl = false;
    int ttl = 0;
    bool has_hopcount = false;  // also when the default was given
    int hopcount = 0;
    std::vector<std::string> forward_path;
    // The forwarder's time_left: how long the hop before (or the client)
    // waits for the answer, in milliseconds from when the request came.
    bool has_time_left = false;
    int time_left = 0;
    // When the caller stops waiting for the answer, on the monotonic clock
    // in milliseconds (start_clock); 0 until then.
    long long deadline_ms = 0;
    bool has_message_id = false;
    std::string message_id;

    int ttl_seconds() const { return has_ttl ? (ttl > kMaxTtl ? kMaxTtl : ttl) : kDefaultTtl; }
};

// Reads the request's messaging header. A block of that name in another
// namespace is not ours and is ignored. A forwarder without a hopcount gets
// limits.max_hopcount. False, with error set, when a value is unusable (a
// ttl, hopcount or time_left that is not a whole number, or negative; a ttl
// or time_left of 0) or over a limit (a hopcount above max_hopcount, more
// forward_path elements than max_forward_path).
bool read_messaging_header(KalvorEnvelope* env, MessagingHeader& header, std::string& error,
                           const Limits& limits = {});

// Whether the header entries of env that are for this server and must be
// understood are all its messaging header (SOAP 1.1 section 4.2.3): those
// for the next actor, and, unless the call is delivered to its service
// (which gets them as they came), those without an actor too: a call the
// server answers itself ends here, and a forwarded one's next hop gets no
// header entry but the messaging header. KALVOR_OK; KALVOR_E_NOT_UNDERSTOOD
// with faultstring the text of the MustUnderstand fault to answer; another
// toolkit code when the check could not be made.
int check_understood(KalvorEnvelope* env, bool delivered, std::string& faultstring);

// A new block of that name in the header namespace, appended to env's
// Header (resp. Body).
int add_header_block(KalvorEnvelope* env, const char* name, KalvorBlock** block);
int add_header_body_block(KalvorEnvelope* env, const char* name, KalvorBlock** block);

// Appends to parent a child of that name in the header namespace holding
// text (resp. an int).
int add_header_text(KalvorXMLElm* parent, const char* name, const std::string& text);
int add_header_int(KalvorXMLElm* parent, const char* name, int value);

// The monotonic clock, in milliseconds.
long long monotonic_ms();

// Starts the request's clock: its caller waits budget_ms from now, or its
// time_left when that is shorter.
void start_clock(MessagingHeader& header, long budget_ms);

// The milliseconds left until the caller stops waiting (0 or less: none).
long ms_left(const MessagingHeader& header);

// Adds to env the messaging header for the next hop: the forwarder with
// the first forward_path taken off, the hopcount lowered by one and, when
// time_left_ms is above 0, that time_left. The asynchronous request is not
// passed on: this server answers it.
int add_next_hop_header(KalvorEnvelope* env, const MessagingHeader& header, long time_left_ms = 0);

}  // namespace messaging
