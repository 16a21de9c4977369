// The ways a document can be sent in an encoding, honest and hostile, as
// one table that every reader of documents from outside is run over: the
// toolkit's parser, the services, the messaging server and the transport's
// answers. A reader must read each document in the very encoding it then
// counts the markup in: a document that passes is read as its UTF-8 text
// reads, and the same one with 100000 attributes is refused for them.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace kalvor_test {

struct EncodingTrick {
    const char* name;
    const char* charset;  // the charset named beside the bytes; nullptr: none
    // The document sent, from its text in ASCII without an XML declaration
    // (an envelope, "<SOAP-ENV:Envelope ...").
    std::string (*bytes)(const std::string& text);
    int rc;  // KALVOR_OK: read as the text; else what every reader refuses it with
};

const std::vector<EncodingTrick>& encoding_tricks();

// GoogleTest names a row by its name.
void PrintTo(const EncodingTrick& trick, std::ostream* os);

// text in an encoding iconv knows (the tests' own conversions).
std::string encoded(const char* charset, const std::string& text);

}  // namespace kalvor_test
