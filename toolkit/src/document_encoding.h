// The encoding a document from outside is read in, decided once by one rule
// (document_encoding.cpp), and the document's text in UTF-8 as the markup
// count and libxml2 then both read it. libxml2 is never left to choose an
// encoding of its own: a declaration that names another one than the bytes
// are in would otherwise have it parse text that the count never saw.
#pragma once

#include <string>
#include <string_view>

namespace kalvor {

// What the rule decided for one document.
struct DocumentEncoding {
    std::string name;       // as iconv knows it; "UTF-8" for UTF-8
    size_t bom = 0;         // the bytes of a byte order mark at the start
    bool declared = false;  // the name came from the XML declaration
    bool utf8() const;
};

// The rule, first that applies: a byte order mark (UTF-8, UTF-16, UTF-32);
// the charset the caller names (a Content-Type's; NULL or "": none), an
// order-less UTF-16 or UTF-32 taking its byte order from the first bytes;
// UTF-16 or UCS-4 as the first bytes of a declaration show it ("<\0?\0");
// the encoding an XML declaration in ASCII names; UTF-8. KALVOR_OK, or
// KALVOR_E_ENCODING with the thread's detail for first bytes that no name
// explains (EBCDIC, the odd UCS-4 byte orders).
int decide_encoding(const char* charset, std::string_view bytes, DocumentEncoding& out);

// A document in UTF-8, as the rule reads it.
class DocumentText {
public:
    // The text: the caller's bytes themselves when they are UTF-8 (a UTF-8
    // byte order mark kept, which libxml2 skips as the count does), else
    // their conversion.
    std::string_view utf8() const { return utf8_; }
    const DocumentEncoding& encoding() const { return encoding_; }

private:
    friend int read_document_text(const char* charset, std::string_view bytes, DocumentText& out);
    DocumentEncoding encoding_;
    std::string converted_;
    std::string_view utf8_;
};

// Decides bytes' encoding and gives their text in UTF-8: KALVOR_OK, or
// KALVOR_E_ENCODING with the thread's detail for an encoding iconv does not
// know, bytes that are not text in the encoding decided, a declaration that
// names an encoding its own bytes are not in, or a text whose first bytes
// libxml2 would take for another encoding than UTF-8.
int read_document_text(const char* charset, std::string_view bytes, DocumentText& out);

// Whether bytes read in charset (NULL or "": none given) are the UTF-8
// document that a reader given no charset finds in them: they may then be
// passed on as they are, to a program that reads them with no charset or
// with UTF-8.
bool reads_as_utf8(const char* charset, std::string_view bytes);

}  // namespace kalvor
