// The SOAP 1.1 header rule (section 4.2.3): a header entry addressed to a
// receiver with SOAP-ENV:mustUnderstand="1" is one it understands, or the
// message is answered with a SOAP-ENV:MustUnderstand fault.
#pragma once

#include "internal.h"

#include <set>
#include <string>
#include <utility>

namespace kalvor {

// Header entries by namespace URI ("" for none) and local name, UTF-8.
using HeaderNames = std::set<std::pair<std::string, std::string>>;

// The envelope's Header element, or nullptr (envelope.cpp).
xmlNodePtr envelope_header(KalvorEnvelope* env);

// The first entry of env's Header for this receiver that must be
// understood and that understood does not name; nullptr when there is
// none. An entry is for this receiver when it has no SOAP-ENV:actor (it is
// for the message's ultimate receiver) or has the actor
// http://schemas.xmlsoap.org/soap/actor/next (every receiver); relaying:
// this receiver passes the message on, so only the latter are its own.
// mustUnderstand is "1" (or "true", as SOAP 1.2 peers write it).
xmlNodePtr entry_not_understood(KalvorEnvelope* env, const HeaderNames& understood, bool relaying);

// The faultstring of the MustUnderstand fault with which the receiver
// named receiver (UTF-8) refuses that entry.
std::string not_understood_text(const std::string& receiver, xmlNodePtr entry);

}  // namespace kalvor
