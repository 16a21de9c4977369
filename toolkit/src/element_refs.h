// SOAP encoding's multi-reference values (SOAP 1.1 section 5.4.1): an
// accessor written <Result href="#id1"/> whose value is the element that
// carries id="id1", as gSOAP writes shared data and Axis 1 its multiRef
// elements. Read once, when an envelope is parsed, so that every reader
// finds each value where its accessor is.
#pragma once

#include <libxml/tree.h>

namespace kalvor {

// Gives every accessor in body (an envelope's Body) that holds nothing but
// an href="#ID" the value of the element of body with id="ID": its content
// and its attributes but the id. An element that body alone carries (an
// independent element, such as Axis's multiRef) moves into its last
// accessor and leaves the Body; an element within another value is copied.
// References outside the Body, and to no element, stay as they are.
// KALVOR_OK, or a failure with the thread's detail saying why: a reference
// that leads back to itself (KALVOR_E_MALFORMED_XML), an id on two
// elements that a reference names (KALVOR_E_MALFORMED_XML), or a document
// that would pass the toolkit's limits with its values resolved
// (KALVOR_E_TOO_MANY_NODES, KALVOR_E_DOCUMENT_TOO_LARGE,
// KALVOR_E_DOCUMENT_TOO_DEEP).
int resolve_references(xmlNodePtr body);

}  // namespace kalvor
