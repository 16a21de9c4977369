// Security over any envelope: the input verified and decrypted with the
// keys generated into the build folder; then the decrypted input encrypted
// (its marked elements) and signed, written, read again, which must verify and
// decrypt, and come back as a document that can be written again.
#include "fuzz_support.h"

#include <kalvor/KalvorSecurity.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

const std::string kPrivate = KALVOR_FUZZ_KEY_DIR "/key.pem";
const std::string kPublic = KALVOR_FUZZ_KEY_DIR "/pub.pem";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return KalvorInitialize(nullptr); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    kalvor::Envelope env;
    if (kalvor::parse(input, env) != KALVOR_OK) return 0;
    KalvorSecVerifySignWithFile(env.get(), kPublic.c_str());
    // Ciphertext of another key fails; then the round trip cannot succeed.
    if (KalvorSecDecWithFile(env.get(), kPrivate.c_str()) != KALVOR_OK) return 0;
    kalvor_fuzz::require_rewritable(env.get(), "a decrypted envelope");

    KalvorEnvelope* mine = env.get();
    if (KalvorSecEncWithFile(mine, kPublic.c_str()) != KALVOR_OK) return 0;
    if (KalvorSecAddSignWithFile(mine, KALVOR_SEC_SIGN_RSA_SHA256, kPrivate.c_str(), nullptr) != KALVOR_OK)
        return 0;
    std::string sent = kalvor_fuzz::require_rewritable(mine, "a signed envelope");
    kalvor::Envelope received = kalvor_fuzz::require_readable(sent, "a signed envelope");
    int rc = KalvorSecVerifySignWithFile(received.get(), kPublic.c_str());
    if (rc != KALVOR_OK)
        kalvor_fuzz::fault(std::string("our own signature fails: ") + KalvorGetErrorString(rc), sent);
    rc = KalvorSecDecWithFile(received.get(), kPrivate.c_str());
    if (rc != KALVOR_OK)
        kalvor_fuzz::fault(std::string("our own encryption fails: ") + KalvorGetErrorString(rc), sent);
    kalvor_fuzz::require_rewritable(received.get(), "a decrypted envelope");
    return 0;
}
