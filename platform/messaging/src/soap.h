// Building the envelopes the messaging server answers with or passes on.
#pragma once

#include "toolkit_util.h"

#include <string>
#include <vector>

namespace messaging {

// A Fault envelope: faultcode "SOAP-ENV:<code>" ("Client" or "Server"),
// faultstring text, and faultactor when actor is not empty. NULL only when
// memory runs out.
Envelope make_fault(const char* code, const std::string& text, const std::string& actor);

// The markup of a Fault element (for carrying inside another block).
std::string fault_markup(const char* code, const std::string& text, const std::string& actor);

// A new envelope made of element markup: the header pieces in a Header,
// the body pieces in the Body. The Envelope element declares the SOAP, xsi
// and xsd prefixes the toolkit's own markup relies on. Returns the parse
// result.
int compose_envelope(const std::vector<std::string>& header, const std::vector<std::string>& body,
                     Envelope& out);

// Whether markup stands on its own as a body piece (every prefix it uses
// declared in it or by compose_envelope).
bool is_portable_piece(const std::string& markup);

// Text for an XML attribute value or element content.
std::string xml_escape(const std::string& text);

}  // namespace messaging
