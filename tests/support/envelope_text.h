// Envelopes and elements to and from their XML text, as tests and
// benchmarks compare and craft them.
#pragma once

#include <kalvor/KalvorClient.h>

#include <string>

namespace kalvor_test {

// A SOAP 1.1 envelope, as text with an XML declaration, whose Body holds
// body (markup).
std::string soap_envelope(const std::string& body);

// The envelope's text with its XML declaration, in charset (null = UTF-8).
// When rc is given it gets the toolkit's code; the text is "" unless that
// code is KALVOR_OK.
std::string envelope_text(KalvorEnvelope* env, const char* charset = nullptr, int* rc = nullptr);

// The element's (or block's) markup, starting with its own start tag; rc as
// for envelope_text.
std::string element_text(KalvorXMLElm* elm, const char* charset = nullptr, int* rc = nullptr);

// Parses text as an envelope whose bytes are in charset (null = as its XML
// declaration says). Returns the toolkit's code of the first step that
// fails, KALVOR_OK when all succeed. out is handed to the parser itself,
// which sets *out only on success (the caller releases it).
int parse_envelope_text(const std::string& text, KalvorEnvelope** out, const char* charset = nullptr);

// A start tag of element with n attributes
// <name_prefix>0="<value_prefix>0" <name_prefix>1="<value_prefix>1" ...,
// closed by end ("/>" or ">"): hostile documents for the markup limits.
std::string tag_with_attributes(const std::string& element, int n, const std::string& name_prefix,
                                const std::string& value_prefix, const char* end = "/>");

// unit written times times over.
std::string repeated(const std::string& unit, size_t times);

}  // namespace kalvor_test
