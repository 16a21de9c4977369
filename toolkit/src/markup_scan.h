// The count of a document's markup made before libxml2 parses it
// (markup_scan.cpp). libxml2 checks a start tag's attributes and namespace
// declarations against each other in quadratic time, and its tree costs
// some 140 bytes a node: only a count made before it sees the document
// keeps a hostile one from costing minutes of CPU or gigabytes of memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kalvor {

// Counts, in one pass over the document (charset as parse_envelope takes
// it; documents in an encoding whose bytes below 0x80 are not always ASCII
// are counted in a UTF-8 copy), its nodes (elements, namespace
// declarations, texts, comments, processing instructions, and attributes,
// which count twice: the attribute and its value), each start
// tag's attributes, the namespace declarations in scope at each element and
// the nesting depth. KALVOR_OK, or with the thread's error detail saying
// where: KALVOR_E_TOO_MANY_ATTRIBUTES (more than kMaxAttributes on one
// tag), KALVOR_E_TOO_MANY_NAMESPACES (more than kMaxNamespacesInScope),
// KALVOR_E_TOO_MANY_NODES (more than max_nodes), KALVOR_E_DOCUMENT_TOO_DEEP
// (deeper than kMaxDepth), KALVOR_E_ENCODING (text not valid in its
// encoding, or an encoding that cannot be counted).
//
// Markup the count does not understand (a DOCTYPE, an unterminated tag) is
// left to libxml2, which stops at it: the parser is halted at its first
// error, so nothing past that point is ever parsed.
int check_markup(const char* charset, std::string_view bytes, size_t max_nodes);

// The encoding libxml2 reads the document in: the caller's charset, else
// what its first bytes show, else its XML declaration's, else UTF-8; ""
// for EBCDIC and the odd UCS-4 byte orders.
std::string document_encoding(const char* charset, std::string_view bytes);

// Whether bytes read in charset (NULL or "": none given) are the UTF-8
// document that a reader given no charset finds in them.
bool reads_as_utf8(const char* charset, std::string_view bytes);

}  // namespace kalvor
