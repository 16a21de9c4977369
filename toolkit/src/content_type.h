// Character encoding names as HTTP's Content-Type carries them, for the
// transport's answers and the CGI runner's requests (content_type.cpp).
#pragma once

#include <string>

namespace kalvor {

// Whether s is an encoding name that may go into a header and an XML
// declaration: letters, digits and "-_.:+()", at least one.
bool is_charset_name(const char* s);

// The charset parameter of a Content-Type value (RFC 7231 3.1.1.1: a
// parameter name in any case, its value a token or a quoted string), or ""
// when the value is NULL, names no charset, or names one that is not a
// charset name. The first charset parameter counts.
std::string content_type_charset(const char* content_type);

}  // namespace kalvor
