/*
 * Checks that an envelope or a text survives being written and parsed again, and ends the process
 * through fault() at the first failure. require_settable builds an envelope around a text and
 * passes it to require_rewritable, which serializes it and hands the results to require_readable.
 * Since a failed check does not return, callers use the results without testing them.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>

namespace kalvor_fuzz {

void fault(const std::string& what, std::string_view text) {
    std::fprintf(stderr, "\n*** %s\n", what.c_str());
    // The size printed is the full one, while the text itself is cut: 5000 bytes are announced as
    // 5000 but at most 4096 are shown. The precision is needed because a string_view need not end
    // in a null byte.
    if (!text.empty())
        std::fprintf(stderr, "--- text (%zu bytes):\n%.*s\n---\n", text.size(),
                     static_cast<int>(text.size() > 4096 ? 4096 : text.size()), text.data());
    std::abort();
}

const char* const kOtherCharsets[3] = {"ISO-8859-1", "Shift_JIS", "UTF-16"};

kalvor::Envelope require_readable(const std::string& text, const char* what, const char* charset) {
    kalvor::Envelope env;
    int rc = kalvor::parse(text, env, charset);
    if (rc != KALVOR_OK)
        fault(std::string(what) + " does not parse again: " + KalvorGetErrorString(rc), text);
    return env;
}

std::string require_rewritable(KalvorEnvelope* env, const char* what) {
    std::string utf8;
    int rc = kalvor::serialize(env, utf8);
    if (rc != KALVOR_OK)
        fault(std::string(what) + " cannot be written in UTF-8: " + KalvorGetErrorString(rc));
    kalvor::Envelope back = require_readable(utf8, what);
    std::string again;
    // Compares the first writing with the second, not with the original input, so the writer may
    // normalise a document once but must then be stable.
    if (kalvor::serialize(back.get(), again) != KALVOR_OK || again != utf8)
        fault(std::string(what) + " reads back as another document", utf8 + "\n=== written again:\n" + again);
    for (const char* charset : kOtherCharsets) {
        std::string text;
        rc = kalvor::serialize(env, text, charset);
        // Some characters do not exist in the narrower charsets, so this refusal is a valid
        // outcome; another error is not.
        if (rc == KALVOR_E_ENCODING) continue;
        if (rc != KALVOR_OK)
            fault(std::string(what) + " cannot be written in " + charset + ": " + KalvorGetErrorString(rc));
        // No charset is passed along, so the parser has to recognise the encoding from the text
        // itself.
        require_readable(text, (std::string(what) + " in " + charset).c_str());
    }
    return utf8;
}

void require_settable(const std::string& text, const char* what) {
    kalvor::Envelope env;
    KalvorBlock* block = nullptr;
    // out_ptr hands the handle over at the end of its statement.
    int rc = KalvorEnvelopeCreateMB("1.1", nullptr, kalvor::out_ptr(env));
    if (rc == KALVOR_OK) rc = KalvorEnvelopeAddBodyBlockMB(env.get(), "v", &block);
    if (rc != KALVOR_OK) fault(std::string("cannot build an envelope: ") + KalvorGetErrorString(rc));
    rc = kalvor::set_text(block, text);
    if (rc != KALVOR_OK)
        fault(std::string(what) + " cannot be set as text: " + KalvorGetErrorString(rc), text);
    std::string written = require_rewritable(env.get(), what);
    kalvor::Envelope back = require_readable(written, what);
    // value_or makes a missing text equal to an empty one, so an empty input passes whichever way
    // the reader reports it.
    if (kalvor::text_of(kalvor::first_body_block(back.get())).value_or("") != text)
        fault(std::string(what) + " reads back as another text", text);
}

}  // namespace kalvor_fuzz
