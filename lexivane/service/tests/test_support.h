// Shared by the dictionary service access tests: envelopes from text, and
// EUC-JP markup back to UTF-8.
#pragma once

#include "CKalvor.h"
#include "envelope_text.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <memory>
#include <string>

namespace lexivane_test {

// Brackets the toolkit's life for a whole test program.
class ToolkitEnvironment : public ::testing::Environment {
public:
    void SetUp() override { KalvorInitialize(nullptr); }
    void TearDown() override { KalvorUltimate(); }
};

inline std::unique_ptr<CKalvor::Envelope> parseEnvelope(const std::string& xml) {
    KalvorEnvelope* env = nullptr;
    int rc = kalvor_test::parse_envelope_text(xml, &env);
    if (rc != 0) throw CKalvor::kalvor_failed("parse", rc);
    return std::make_unique<CKalvor::Envelope>(env);
}

// An envelope whose Body holds bodyXml.
inline std::unique_ptr<CKalvor::Envelope> envelopeWithBody(const std::string& bodyXml) {
    return parseEnvelope(kalvor_test::soap_envelope(bodyXml));
}

inline std::string convert(const std::string& in, const char* from, const char* to) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return "<iconv_open failed>";
    std::string out(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = &out[0];
    size_t dstLeft = out.size();
    size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) return "<not " + std::string(from) + ">";
    out.resize(out.size() - dstLeft);
    return out;
}

inline std::string eucJpToUtf8(const std::string& s) { return convert(s, "EUC-JP", "UTF-8"); }

}  // namespace lexivane_test
