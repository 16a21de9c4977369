// The charset parameter of a Content-Type value.
#include "content_type.h"

#include <strings.h>

#include <cctype>
#include <cstring>

namespace kalvor {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t'; }

void skip_spaces(const char*& p) {
    while (is_space(*p)) ++p;
}

// A parameter's value at p, a quoted string (backslash escapes one
// character) or a token; p ends after it.
std::string parameter_value(const char*& p) {
    std::string value;
    if (*p != '"') {
        for (; *p && *p != ';' && !is_space(*p); ++p) value += *p;
        return value;
    }
    for (++p; *p && *p != '"'; ++p) {
        if (*p == '\\' && p[1]) ++p;
        value += *p;
    }
    if (*p == '"') ++p;
    return value;
}

}  // namespace

bool is_charset_name(const char* s) {
    if (!*s) return false;
    for (; *s; ++s) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (!(std::isalnum(c) || std::strchr("-_.:+()", c))) return false;
    }
    return true;
}

std::string content_type_charset(const char* content_type) {
    if (!content_type) return {};
    // The media type holds no ';': the parameters start at the first one.
    const char* p = std::strchr(content_type, ';');
    while (p) {
        ++p;
        skip_spaces(p);
        const char* name = p;
        while (*p && *p != '=' && *p != ';' && !is_space(*p)) ++p;
        const size_t name_length = static_cast<size_t>(p - name);
        skip_spaces(p);
        if (*p == '=') {
            ++p;
            skip_spaces(p);
            std::string value = parameter_value(p);
            if (name_length == 7 && strncasecmp(name, "charset", 7) == 0)
                return is_charset_name(value.c_str()) ? value : std::string();
        }
        p = std::strchr(p, ';');
    }
    return {};
}

}  // namespace kalvor
