// Typed values: the text an element or attribute holds for "string", "int",
// "double", "boolean" and "float". Numbers are written and read in the C
// locale whatever the process locale; doubles in their shortest form that
// reads back bit for bit.
#include "internal.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

using namespace kalvor;

namespace {

enum class Type { String, Int, Double, Boolean, Float, Unknown };

// The match is exact and case-sensitive: "Int" and "xsd:int" are both Unknown. t must not be null,
// so callers check it first.
Type type_of(const char* t) {
    if (std::strcmp(t, "string") == 0) return Type::String;
    if (std::strcmp(t, "int") == 0) return Type::Int;
    if (std::strcmp(t, "double") == 0) return Type::Double;
    if (std::strcmp(t, "boolean") == 0) return Type::Boolean;
    if (std::strcmp(t, "float") == 0) return Type::Float;
    return Type::Unknown;
}

// Each name starts with the four characters "xsd:", which set_xsi_type skips to put the document's
// own prefix there. Unknown has no name and gives null.
const char* xsd_name(Type t) {
    switch (t) {
    case Type::String: return "xsd:string";
    case Type::Int: return "xsd:int";
    case Type::Double: return "xsd:double";
    case Type::Boolean: return "xsd:boolean";
    case Type::Float: return "xsd:float";
    default: return nullptr;
    }
}

template <typename F>
std::string float_text(F v) {
    // NaN and the infinities are handled first because to_chars would spell them "nan" and "inf",
    // not as XML Schema does.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
    char buf[64];
    // Without a format or precision, to_chars writes the shortest digits that read back to the
    // same F, at most 24 characters for a double. It adds no terminator, so the string is built up
    // to r.ptr.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// XML Schema collapses white space around numbers and booleans.
std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Whether a decimal numeral (sign, digits, point, exponent, as from_chars
// matched it) is at least 1 in magnitude: a value too large or too small to
// be held is then beyond the type's largest magnitude, else below its
// smallest. What counts is the power of ten of its first significant digit
// plus its exponent (saturated: the numeral may have any number of digits).
bool magnitude_at_least_one(std::string_view s) {
    size_t i = !s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0;
    long long integer_digits = 0, fraction_zeros = 0;
    bool significant = false, point = false;
    for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
        if (s[i] == '.') {
            point = true;
        } else if (significant || s[i] != '0') {
            significant = true;
            if (!point) ++integer_digits;
        } else if (point) {
            ++fraction_zeros;
        }
    }
    long long power = integer_digits > 0 ? integer_digits - 1 : -fraction_zeros - 1;
    long long exponent = 0;
    bool negative = false;
    if (++i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    for (; i < s.size(); ++i)
        if (exponent < 1000000000) exponent = exponent * 10 + (s[i] - '0');
    return power + (negative ? -exponent : exponent) >= 0;
}

// XML Schema 1.1 reads a numeral of xsd:double (xsd:float) as the nearest
// value the type holds: one beyond its largest magnitude is INF or -INF, one
// closer to 0 than its smallest is 0 or -0. Not a refusal: a peer that
// writes 1e999 means infinity.
template <typename F>
F out_of_range_value(std::string_view numeral) {
    const bool negative = !numeral.empty() && numeral[0] == '-';
    const F magnitude = magnitude_at_least_one(numeral) ? std::numeric_limits<F>::infinity() : F(0);
    return negative ? -magnitude : magnitude;
}

template <typename F>
int parse_float(const std::string& raw, F* out) {
    std::string s = trimmed(raw);
    if (s.empty()) return KALVOR_E_NO_VALUE;
    if (s == "INF" || s == "+INF") {
        *out = std::numeric_limits<F>::infinity();
        return KALVOR_OK;
    }
    if (s == "-INF") {
        *out = -std::numeric_limits<F>::infinity();
        return KALVOR_OK;
    }
    if (s == "NaN") {
        *out = std::numeric_limits<F>::quiet_NaN();
        return KALVOR_OK;
    }
    const char* b = s.data();
    if (*b == '+') ++b;
    F v;
    auto r = std::from_chars(b, s.data() + s.size(), v);
    if (r.ptr != s.data() + s.size()) return KALVOR_E_VALUE_FORMAT;
    if (r.ec == std::errc::result_out_of_range)
        v = out_of_range_value<F>(s);
    else if (r.ec != std::errc())
        return KALVOR_E_VALUE_FORMAT;
    *out = v;
    return KALVOR_OK;
}

int parse_int(const std::string& raw, int* out) {
    std::string s = trimmed(raw);
    if (s.empty()) return KALVOR_E_NO_VALUE;
    const char* b = s.data();
    if (*b == '+') ++b;
    // Parsed wider than int and narrowed after a check: "2147483648" fits long long but not a
    // 32-bit int, so it is a range error. Digits too many even for long long give the same code
    // through from_chars.
    long long v;
    auto r = std::from_chars(b, s.data() + s.size(), v);
    if (r.ec == std::errc::result_out_of_range) return KALVOR_E_VALUE_RANGE;
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return KALVOR_E_VALUE_FORMAT;
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return KALVOR_E_VALUE_RANGE;
    *out = static_cast<int>(v);
    return KALVOR_OK;
}

// Looks up nil by namespace, so whatever prefix the document uses will do. The text is compared
// untrimmed.
bool is_nil(xmlNodePtr node) {
    xmlChar* nil = xmlGetNsProp(node, BAD_CAST "nil", BAD_CAST kXsiNs);
    bool yes = nil && (std::strcmp(reinterpret_cast<char*>(nil), "true") == 0 ||
                       std::strcmp(reinterpret_cast<char*>(nil), "1") == 0);
    // xmlGetNsProp returns a copy the caller owns; it is null when the attribute is absent, which
    // xmlFree accepts.
    xmlFree(nil);
    return yes;
}

// t must not be Unknown, as xsd_name would give null; set_value has turned such types away by the
// time it calls this.
void set_xsi_type(xmlNodePtr node, Type t) {
    static const std::string xsi = kXsiNs, xsd = kXsdNs, xsi_p = "xsi", xsd_p = "xsd";
    xmlNsPtr xsi_ns = namespace_for(node, xsi, &xsi_p);
    xmlNsPtr xsd_ns = namespace_for(node, xsd, &xsd_p);
    if (!xsi_ns || !xsd_ns) return;
    // The type is a QName inside an attribute value, so its prefix has to be the one actually
    // bound to the schema. With the prefix "s" and Type::Int, "xsd:int" loses four characters and
    // the result is "s:int".
    std::string qname = std::string(reinterpret_cast<const char*>(xsd_ns->prefix)) + ":" + (xsd_name(t) + 4);
    xmlSetNsProp(node, xsi_ns, BAD_CAST "type", BAD_CAST qname.c_str());
}

// Replaces the whole content of the element and records the type in xsi:type. For "string", value
// points to a KalvorString handle; for the other types it points to the number or flag itself.
int set_value(KalvorXMLElm* elm, const char* type, const void* value) {
    if (!elm || !type || !value) return KALVOR_E_NULL_ARGUMENT;
    // Strings go into the tree straight from their handle (large payloads
    // are common); other types through their text form.
    std::string text;
    std::string_view content;
    xmlNodePtr node = elm->node;
    if (type_of(type) == Type::String) {
        KalvorString* s = *static_cast<KalvorString* const*>(value);
        if (!s) return KALVOR_E_NULL_ARGUMENT;
        // The shared node is made before the old content is dropped. If none can be made, the
        // element is still untouched and the copying path below takes over.
        if (xmlNodePtr shared = s->shared.new_node(node->doc, elm->env->large_texts)) {
            xmlNodeSetContent(node, nullptr);
            xmlAddChild(node, shared);
            set_xsi_type(node, Type::String);
            return KALVOR_OK;
        }
        // A shared text another tree cannot hold is copied into it, not
        // first out into the string.
        content = s->view();
        // xmlNewTextLen takes its length as an int, so longer text must be stopped before the
        // cast.
        if (content.size() > static_cast<size_t>(INT32_MAX)) return KALVOR_E_INVALID_ARGUMENT;
    } else {
        // Converting first means an unknown type returns here with the old content still in place.
        int rc = value_to_text(type, value, text);
        if (rc != KALVOR_OK) return rc;
        content = text;
    }
    // The old content goes (element handles inside it stay allocated with
    // the envelope but no longer point into the tree).
    xmlNodeSetContent(node, nullptr);
    // An empty string leaves the element with no text node at all; direct_text reads that back as
    // "".
    if (!content.empty()) {
        // xmlNewTextLen takes the characters literally, so "a & b" needs no escaping here.
        // xmlNodeSetContent would interpret entity references in its argument.
        xmlNodePtr t = xmlNewTextLen(BAD_CAST content.data(), static_cast<int>(content.size()));
        if (!t) return KALVOR_E_NO_MEMORY;
        xmlAddChild(node, t);
    }
    set_xsi_type(node, type_of(type));
    return KALVOR_OK;
}

// Order matters for the codes: an unknown type is reported even for a nil element, and a nil
// element has no value even if it holds text.
int get_value(KalvorXMLElm* elm, const char* type, void* value) {
    if (!elm || !type || !value) return KALVOR_E_NULL_ARGUMENT;
    if (type_of(type) == Type::Unknown) return KALVOR_E_UNKNOWN_TYPE;
    if (is_nil(elm->node)) return KALVOR_E_NO_VALUE;
    if (type_of(type) == Type::String) {
        // Large text may be shared with the tree instead of copied; an empty result means the
        // ordinary copy below is used.
        SharedText shared = SharedText::of_element(elm->node, elm->env->large_texts);
        if (!shared.empty()) {
            KalvorString** s = static_cast<KalvorString**>(value);
            // The caller must initialise the handle: null asks for a new string, which the caller
            // then owns, and anything else is reused.
            if (!*s) *s = new KalvorString;
            (*s)->share(std::move(shared));
            return KALVOR_OK;
        }
    }
    std::string text;
    // An element holding only child elements has no value. An empty element passes with "", which
    // is a valid string but ends as KALVOR_E_NO_VALUE for numbers and booleans.
    if (!direct_text(elm->node, text)) return KALVOR_E_NO_VALUE;
    return text_to_value(type, std::move(text), value);
}

// Sets the first child with this local name, or appends one, so setting the same name twice leaves
// one child with the second value.
int set_child_value(KalvorXMLElm* elm, const char* name, const char* type, const void* value) {
    if (!elm || !name || !type || !value) return KALVOR_E_NULL_ARGUMENT;
    std::string n;
    if (int rc = xml_name(name, n)) return rc;
    Type t = type_of(type);
    if (t == Type::Unknown) return KALVOR_E_UNKNOWN_TYPE;  // checked before the child is added
    // Also checked early, so that a null string does not leave an empty child behind.
    if (t == Type::String && !*static_cast<KalvorString* const*>(value)) return KALVOR_E_NULL_ARGUMENT;
    xmlNodePtr child = child_element(elm->node, n.c_str());
    if (!child) child = new_child(elm->node, n.c_str());
    if (!child) return KALVOR_E_NO_MEMORY;
    return set_value(elm_handle(elm->env, child), type, value);
}

int get_child_value(KalvorXMLElm* elm, const char* name, const char* type, void* value) {
    if (!elm || !name || !type || !value) return KALVOR_E_NULL_ARGUMENT;
    std::string n;
    if (int rc = local_name(name, n)) return rc;
    xmlNodePtr child = child_element(elm->node, n.c_str());
    if (!child) return KALVOR_E_NO_ELEMENT;
    return get_value(elm_handle(elm->env, child), type, value);
}

}  // namespace

namespace kalvor {

// Joins the direct text and CDATA children, skipping comments between them: "a<!--x-->b" gives
// "ab". Returns false only when there are elements and no text node; white space between child
// elements counts as text, so an indented element returns true.
bool direct_text(xmlNodePtr node, std::string& out) {
    bool has_elements = false, has_text = false;
    out.clear();
    for (xmlNodePtr c = node->children; c; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
            if (c->content) out += reinterpret_cast<const char*>(c->content);
            has_text = true;
        } else if (c->type == XML_ELEMENT_NODE) {
            has_elements = true;
        }
    }
    return has_text || !has_elements;
}

// type and value must not be null. Text is assigned only for a known type.
int value_to_text(const char* type, const void* value, std::string& text) {
    switch (type_of(type)) {
    case Type::String: {
        const KalvorString* s = *static_cast<KalvorString* const*>(value);
        if (!s) return KALVOR_E_NULL_ARGUMENT;
        text = s->view();
        return KALVOR_OK;
    }
    case Type::Int: text = std::to_string(*static_cast<const int*>(value)); return KALVOR_OK;
    case Type::Double: text = float_text(*static_cast<const double*>(value)); return KALVOR_OK;
    // The float instantiation matters: 0.1f is written "0.1", whereas widened to double it would
    // be "0.10000000149011612".
    case Type::Float: text = float_text(*static_cast<const float*>(value)); return KALVOR_OK;
    // A boolean travels as an int, and any non-zero value is true.
    case Type::Boolean: text = *static_cast<const int*>(value) ? "true" : "false"; return KALVOR_OK;
    default: return KALVOR_E_UNKNOWN_TYPE;
    }
}

// text is UTF-8 from the document.
int text_to_value(const char* type, std::string text, void* value) {
    switch (type_of(type)) {
    case Type::String: {
        // The text moves into the string: large values are copied once,
        // out of the tree.
        KalvorString** s = static_cast<KalvorString**>(value);
        if (!*s) *s = new KalvorString;
        (*s)->set(std::move(text));
        return KALVOR_OK;
    }
    case Type::Int: return parse_int(text, static_cast<int*>(value));
    case Type::Double: return parse_float(text, static_cast<double*>(value));
    case Type::Float: return parse_float(text, static_cast<float*>(value));
    case Type::Boolean: {
        std::string s = trimmed(text);
        if (s.empty()) return KALVOR_E_NO_VALUE;
        if (s == "true" || s == "1") {
            *static_cast<int*>(value) = 1;
            return KALVOR_OK;
        }
        if (s == "false" || s == "0") {
            *static_cast<int*>(value) = 0;
            return KALVOR_OK;
        }
        return KALVOR_E_VALUE_FORMAT;
    }
    default: return KALVOR_E_UNKNOWN_TYPE;
    }
}

}  // namespace kalvor

extern "C" {

// All the work runs inside guarded, because the strings and handles it creates may throw and the
// callers are C.
int KalvorXMLElmSetValueMB(KalvorXMLElm* elm, const char* type, const void* value) {
    return guarded([&] { return set_value(elm, type, value); });
}
int KalvorXMLElmGetValueMB(KalvorXMLElm* elm, const char* type, void* value) {
    return guarded([&] { return get_value(elm, type, value); });
}
// The block functions forward to the element functions, which already do the guarding.
int KalvorBlockSetValueMB(KalvorBlock* block, const char* type, const void* value) {
    return KalvorXMLElmSetValueMB(block, type, value);
}
int KalvorBlockGetValueMB(KalvorBlock* block, const char* type, void* value) {
    return KalvorXMLElmGetValueMB(block, type, value);
}
int KalvorXMLElmSetChildValueMB(KalvorXMLElm* elm, const char* name, const char* type, const void* value) {
    return guarded([&] { return set_child_value(elm, name, type, value); });
}
int KalvorXMLElmGetChildValueMB(KalvorXMLElm* elm, const char* name, const char* type, void* value) {
    return guarded([&] { return get_child_value(elm, name, type, value); });
}
int KalvorBlockSetChildValueMB(KalvorBlock* block, const char* name, const char* type, const void* value) {
    return KalvorXMLElmSetChildValueMB(block, name, type, value);
}
int KalvorBlockGetChildValueMB(KalvorBlock* block, const char* name, const char* type, void* value) {
    return KalvorXMLElmGetChildValueMB(block, name, type, value);
}

}  // extern "C"
