// What the fuzz targets share: the checks that stop a run when the toolkit
// wrote a document it cannot read again.
#pragma once

#include <kalvor/Kalvor.hpp>

#include <string>
#include <string_view>

namespace kalvor_fuzz {

// Stops the run with what went wrong and the text involved; libFuzzer then
// keeps the input that led here.
[[noreturn]] void fault(const std::string& what, std::string_view text = {});

// The charsets every written envelope is tried in besides UTF-8.
extern const char* const kOtherCharsets[3];

// Aborts unless text (as written by the toolkit) parses as an envelope.
// Returns the envelope.
kalvor::Envelope require_readable(const std::string& text, const char* what, const char* charset = nullptr);

// Writes env in UTF-8, which must succeed, parse again and be written the
// same again; then in each other charset, which may refuse with
// KALVOR_E_ENCODING but must otherwise parse again. Returns the UTF-8 text.
std::string require_rewritable(KalvorEnvelope* env, const char* what);

// Aborts unless text can be set as an element's text and reads back the
// same from the written envelope.
void require_settable(const std::string& text, const char* what);

}  // namespace kalvor_fuzz
