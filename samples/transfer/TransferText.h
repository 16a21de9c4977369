// Text values and attributes on elements, as the bank and the client set
// them: a toolkit string made from the text, set, and released.
#pragma once

#include <kalvor/KalvorClient.h>

// Sets elm's value to text (type "string"; NULL = empty). Returns the
// toolkit's code.
int SetStringValue(KalvorXMLElm* elm, const char* text);

// Adds the attribute name with the string text to elm.
int AddStringAttribute(KalvorXMLElm* elm, const char* name, const char* text);
