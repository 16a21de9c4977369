// The count of a document's markup made before libxml2 parses it
// (markup_scan.cpp). libxml2 checks a start tag's attributes and namespace
// declarations against each other in quadratic time, and its tree costs
// some 140 bytes a node: only a count made before it sees the document
// keeps a hostile one from costing minutes of CPU or gigabytes of memory.
#pragma once

#include <cstddef>
#include <string_view>

namespace kalvor {

// Counts, in one pass over a document's UTF-8 text (document_encoding.h:
// the very text libxml2 then parses), its nodes (elements, namespace
// declarations, texts, comments, processing instructions, and attributes,
// which count twice: the attribute and its value), each start tag's
// attributes, the namespace declarations in scope at each element and the
// nesting depth. KALVOR_OK, or with the thread's error detail saying
// where: KALVOR_E_TOO_MANY_ATTRIBUTES (more than kMaxAttributes on one
// tag), KALVOR_E_TOO_MANY_NAMESPACES (more than kMaxNamespacesInScope),
// KALVOR_E_TOO_MANY_NODES (more than max_nodes), KALVOR_E_DOCUMENT_TOO_DEEP
// (deeper than kMaxDepth).
//
// Markup the count does not understand (a DOCTYPE, an unterminated tag) is
// left to libxml2, which stops at it: the parser is halted at its first
// error, so nothing past that point is ever parsed.
int check_markup(std::string_view utf8, size_t max_nodes);

}  // namespace kalvor
