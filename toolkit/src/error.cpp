// Result codes and what a failure leaves behind: the one table that turns
// codes into text, and the thread's detail of its last failure.
#include "error.h"

#include <new>
#include <stdexcept>

namespace kalvor {

namespace {

// A pointer of its own (trivial, so clearing it on every call is one store)
// to the text a failure left: a literal, or t_text.
thread_local const char* t_detail = "";
// Holds the copy that t_detail may point into, so a pointer handed out earlier is good only until
// the next set_error_detail on this thread.
thread_local std::string t_text;

}  // namespace

const char* last_error_detail() noexcept { return t_detail; }

// Null becomes "", so t_detail can always be read as a string. t_text keeps its old content,
// merely no longer pointed at.
void point_error_detail(const char* text) noexcept { t_detail = text ? text : ""; }

void set_error_detail(std::string text) noexcept {
    t_text = std::move(text);
    // Taken after the move, since the move may replace the buffer t_text had. The caller builds
    // the parameter, so running out of memory for it throws there and not inside this noexcept
    // function.
    t_detail = t_text.c_str();
}

int fail(int code, std::string detail) noexcept {
    set_error_detail(std::move(detail));
    return code;
}

namespace {

// The length of the UTF-8 sequence at p (at most left bytes) when it is a
// valid one for a character that is not a control character, else 0.
size_t printable_char(const unsigned char* p, size_t left) {
    unsigned char c = p[0];
    if (c < 0x80) return c >= 0x20 && c != 0x7f ? 1 : 0;
    // Continuation bytes 0x80 to 0xbf cannot start a sequence, and 0xc0 and 0xc1 could only start
    // overlong ones, so all of them give 0.
    size_t n = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
    if (n == 0 || n > left || c > 0xf4) return 0;
    // The mask keeps the payload bits of the lead byte: 0x1f for two bytes, 0x0f for three, 0x07
    // for four. For C3 A9, 0xc3 gives 3, and 3 << 6 | 0x29 is 0xe9.
    unsigned long cp = c & (0x7f >> n);
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xc0) != 0x80) return 0;
        cp = cp << 6 | (p[i] & 0x3f);
    }
    // Two-byte forms need no test, as a lead byte of at least 0xc2 already yields 0x80 or more.
    bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    bool surrogate = cp >= 0xd800 && cp <= 0xdfff;
    bool c1_control = cp >= 0x80 && cp < 0xa0;
    return overlong || surrogate || c1_control || cp > 0x10ffff || cp == 0xfffe || cp == 0xffff ? 0 : n;
}

}  // namespace

std::string printable_text(const std::string& text, size_t max_bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t left = text.size();
    while (left > 0) {
        size_t n = printable_char(p, left);
        // The bytes this step will write: the character's own, 1 for a space, or 4 for an escape
        // such as \x1B. Knowing it beforehand means neither a character nor an escape is ever cut
        // in half.
        size_t shown = n ? n : (*p == '\t' || *p == '\n' || *p == '\r') ? 1 : 4;
        // The limit covers the quoted text and not the dots, so a result can be three bytes
        // longer. With a limit of 4, "abcd" comes back whole and "abcde" as "abcd...".
        if (out.size() + shown > max_bytes) return out + "...";
        if (n)
            out.append(reinterpret_cast<const char*>(p), n);
        else if (shown == 1)
            out += ' ';
        else
            out += std::string("\\x") + kHex[*p >> 4] + kHex[*p & 15];
        // A bad byte is passed alone, so reading picks up again at the very next one: C3 followed
        // by "A" gives \xC3 and then A.
        p += n ? n : 1;
        left -= n ? n : 1;
    }
    return out;
}

int current_exception_code() noexcept {
    try {
        // Rethrows the exception in flight to sort it by type; with none being handled, this would
        // end the process through std::terminate.
        throw;
    } catch (const std::bad_alloc&) {
        // Points at a literal instead of copying a text, since an allocation could fail again
        // here.
        point_error_detail("out of memory");
        return KALVOR_E_NO_MEMORY;
    } catch (const std::length_error&) {
        point_error_detail("a size beyond what can be allocated");
        return KALVOR_E_NO_MEMORY;
    } catch (...) {
        point_error_detail("an unexpected C++ exception inside the toolkit");
        return KALVOR_E_INTERNAL;
    }
}

}  // namespace kalvor

// Runs in the guard that keeps the detail, because the usual one would clear the very text asked
// for. The caller gets a pointer and no copy; a later toolkit call on this thread can change what
// it should read.
extern "C" int KalvorGetLastErrorDetail(const char** detail) {
    return kalvor::guarded_keeping_detail([&] {
        if (!detail) return KALVOR_E_NULL_ARGUMENT;
        *detail = kalvor::last_error_detail();
        return KALVOR_OK;
    });
}

// Decided from the code alone; the thread's current detail is not looked at.
extern "C" int KalvorErrorDetailNamesCause(int code) {
    return code == KALVOR_E_TIMEOUT || code == KALVOR_E_TLS_CERTIFICATE || code == KALVOR_E_TLS ||
           code == KALVOR_E_TLS_FILE;
}

// Needs no guard: it returns literals, which stay valid for the life of the library, and it leaves
// the thread's detail untouched.
extern "C" const char* KalvorGetErrorString(int code) {
    switch (code) {
    case KALVOR_OK: return "success";
    case KALVOR_E_NO_VALUE: return "element holds no value";
    case KALVOR_E_NULL_ARGUMENT: return "null handle or argument";
    case KALVOR_E_NO_MEMORY: return "out of memory";
    case KALVOR_E_UNKNOWN_TYPE: return "unknown value type";
    case KALVOR_E_VALUE_FORMAT: return "value is not of the requested type";
    case KALVOR_E_VALUE_RANGE: return "number out of range for the requested type";
    case KALVOR_E_ENCODING: return "unknown character encoding or text not convertible";
    case KALVOR_E_MALFORMED_XML: return "malformed XML";
    case KALVOR_E_DOCTYPE_REFUSED: return "document type declarations are not accepted";
    case KALVOR_E_DOCUMENT_TOO_LARGE: return "document too large";
    case KALVOR_E_DOCUMENT_TOO_DEEP: return "document nested too deeply";
    case KALVOR_E_NOT_ENVELOPE: return "not a SOAP 1.1 envelope";
    case KALVOR_E_NO_ELEMENT: return "no such element or attribute";
    case KALVOR_E_INVALID_NAME: return "not a valid XML name";
    case KALVOR_E_INVALID_ARGUMENT: return "invalid argument";
    case KALVOR_E_BUFFER_TOO_SMALL: return "buffer too small";
    case KALVOR_E_UNSUPPORTED_VERSION: return "unsupported SOAP version";
    case KALVOR_E_BAD_SETTING: return "an environment setting of the toolkit is not valid";
    case KALVOR_E_INTERNAL: return "internal error in the toolkit";
    case KALVOR_E_TOO_MANY_ATTRIBUTES: return "a start tag has too many attributes";
    case KALVOR_E_TOO_MANY_NAMESPACES: return "too many namespace declarations in scope";
    case KALVOR_E_TOO_MANY_NODES: return "document has too many nodes";
    case KALVOR_E_URL: return "missing or unsupported URL (http and https only)";
    case KALVOR_E_CONNECT: return "could not connect to the server";
    case KALVOR_E_TIMEOUT: return "the exchange timed out";
    case KALVOR_E_HTTP_STATUS: return "the server answered with an HTTP error";
    case KALVOR_E_RESPONSE_TOO_LARGE: return "response too large";
    case KALVOR_E_EMPTY_RESPONSE: return "the server sent no envelope";
    case KALVOR_E_TRANSPORT: return "HTTP transport failure";
    case KALVOR_E_TRANSPORT_UNAVAILABLE: return "the HTTP library could not be loaded";
    case KALVOR_E_TLS_CERTIFICATE: return "the server's certificate was refused";
    case KALVOR_E_TLS: return "the TLS handshake failed";
    case KALVOR_E_TLS_FILE: return "a CA, certificate or key file cannot be used";
    case KALVOR_E_CONNECTION_TYPE: return "unknown service connection type";
    case KALVOR_E_REQUEST_READ: return "the request could not be read";
    case KALVOR_E_NO_METHOD: return "no method matches the request";
    case KALVOR_E_HANDLER_FAILED: return "the method handler failed";
    case KALVOR_E_IO: return "input/output error";
    case KALVOR_E_METHOD_NOT_ALLOWED: return "HTTP method not allowed (POST only)";
    case KALVOR_E_NOT_UNDERSTOOD: return "a header entry that must be understood is not understood";
    case KALVOR_E_SEC_KEY: return "key file unreadable or not a key";
    case KALVOR_E_SEC_ENCRYPT: return "encryption failed";
    case KALVOR_E_SEC_DECRYPT: return "decryption failed";
    case KALVOR_E_SEC_SIGN: return "signing failed";
    case KALVOR_E_SEC_VERIFY: return "signature missing, malformed or not valid";
    case KALVOR_E_SEC_ALGORITHM: return "unsupported security algorithm";
    case KALVOR_E_SEC_UNAVAILABLE: return "the crypto library could not be set up";
    // A result code added without a case above ends up with this text.
    default: return "unknown error code";
    }
}
