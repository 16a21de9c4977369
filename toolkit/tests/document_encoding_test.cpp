// Documents in every encoding the table of tricks sends them in
// (encoding_tricks.h), parsed and checked by the toolkit: one encoding
// decides both what the markup count reads and what libxml2 parses, so a
// document that is read holds what its text holds, and its hostile twin is
// refused for its attributes at once, whatever its declaration, byte order
// mark and charset say.
#include <gtest/gtest.h>
#include <kalvor/Kalvor.hpp>

#include <string>
#include <tuple>

#include "encoding_tricks.h"
#include "envelope_text.h"

namespace {

using kalvor_test::EncodingTrick;

std::string envelope(const std::string& payload) {
    return "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"" KALVOR_SOAP_ENVELOPE_NS
           "\"><SOAP-ENV:Body><m:Echo xmlns:m=\"urn:t\"><Text>hello</Text>" +
           payload + "</m:Echo></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

const std::string kHostile = kalvor_test::tag_with_attributes("Pad", 100000, "a", "");

std::string detail() {
    const char* d = "";
    KalvorGetLastErrorDetail(&d);
    return d;
}

class EncodingTricks : public testing::TestWithParam<std::tuple<EncodingTrick, bool>> {};

TEST_P(EncodingTricks, AreReadInTheEncodingTheMarkupIsCountedIn) {
    const auto& [trick, check_only] = GetParam();
    const std::string benign = trick.bytes(envelope(""));
    const std::string hostile = trick.bytes(envelope(kHostile));
    auto read = [&, check_only = check_only](const std::string& bytes, std::string& text) {
        if (check_only) {
            int fault = -1;
            return KalvorEnvelopeCheckBytes(trick.charset, bytes.data(), bytes.size(), &fault);
        }
        kalvor::Envelope env;
        int rc =
            KalvorEnvelopeCreateFromBytes(trick.charset, bytes.data(), bytes.size(), kalvor::out_ptr(env));
        if (rc == KALVOR_OK)
            text = kalvor::child_text(kalvor::first_body_block(env.get()), "Text").value_or("(none)");
        return rc;
    };
    std::string text;
    EXPECT_EQ(read(benign, text), trick.rc) << detail();
    if (trick.rc == KALVOR_OK && !check_only) {
        EXPECT_EQ(text, "hello");
    }
    EXPECT_EQ(read(hostile, text), trick.rc == KALVOR_OK ? KALVOR_E_TOO_MANY_ATTRIBUTES : trick.rc)
        << detail();
}

INSTANTIATE_TEST_SUITE_P(Documents, EncodingTricks,
                         testing::Combine(testing::ValuesIn(kalvor_test::encoding_tricks()), testing::Bool()),
                         [](const auto& i) {
                             return std::string(std::get<0>(i.param).name) +
                                    (std::get<1>(i.param) ? "_Checked" : "_Parsed");
                         });

}  // namespace
