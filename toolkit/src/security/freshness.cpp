// The nonce and creation time of a message, kept in its Security header
// block beside the signature, which covers them with the rest of the
// envelope. A receiver that remembers the nonces it has seen refuses a
// message played back to it; a sender that made a nonce knows the answer
// made for its own message.
#include "security_internal.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstring>
#include <ctime>

namespace kalvor::security {

namespace {

constexpr const char* kNonce = "Nonce";
constexpr const char* kCreated = "Created";

// 128 random bits: a nonce that never comes twice by chance.
constexpr int kNonceBytes = 16;

// The only form written and read: xsd:dateTime in UTC, to the second.
constexpr const char* kTimeFormat = "%Y-%m-%dT%H:%M:%SZ";
constexpr size_t kTimeLength = 20;

// Base64 only, so that a nonce is a plain token wherever it is stored.
bool nonce_text_ok(const std::string& text) {
    if (text.empty() || text.size() >= KALVOR_SEC_NONCE_SIZE) return false;
    for (unsigned char c : text)
        if (!(std::isalnum(c) || c == '+' || c == '/' || c == '=')) return false;
    return true;
}

int fresh_nonce(std::string& nonce) {
    unsigned char raw[kNonceBytes];
    if (RAND_bytes(raw, sizeof raw) != 1)
        return fail(KALVOR_E_SEC_UNAVAILABLE, "no random bytes for a nonce");
    char text[4 * ((kNonceBytes + 2) / 3) + 1];
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text), raw, sizeof raw);
    nonce = text;
    return KALVOR_OK;
}

std::string utc_now() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, kTimeFormat, &tm);
    return text;
}

bool parse_utc(const std::string& text, long long* seconds) {
    if (text.size() != kTimeLength) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char want = "0000-00-00T00:00:00Z"[i];
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (want == '0' ? !digit : text[i] != want) return false;
    }
    std::tm tm{};
    const char* end = strptime(text.c_str(), kTimeFormat, &tm);
    if (!end || *end) return false;
    *seconds = static_cast<long long>(timegm(&tm));
    return true;
}

bool add_text_child(xmlNodePtr parent, const char* name, const std::string& text) {
    xmlNodePtr child = xmlNewChild(parent, parent->ns, BAD_CAST name, nullptr);
    if (!child) return false;
    xmlNodeAddContent(child, BAD_CAST text.c_str());
    return true;
}

// The one child name of the Security block, or nullptr.
xmlNodePtr only_child(xmlNodePtr block, const char* name) {
    xmlNodePtr found = nullptr;
    for (xmlNodePtr c : child_elements(block)) {
        if (!is_element(c, name, security_ns())) continue;
        if (found) return nullptr;
        found = c;
    }
    return found;
}

// The text of an element that holds text only.
bool text_of(xmlNodePtr node, std::string& text) {
    if (!node || !child_elements(node).empty()) return false;
    xmlChar* content = xmlNodeGetContent(node);
    if (!content) return false;
    text = reinterpret_cast<const char*>(content);
    xmlFree(content);
    return true;
}

int add_nonce(KalvorEnvelope* env, const char* given) {
    xmlNodePtr root = xmlDocGetRootElement(env->doc);
    std::vector<xmlNodePtr> blocks = security_blocks(root);
    if (blocks.size() > 1)
        return fail(KALVOR_E_SEC_SIGN, "the envelope holds more than one Security header block");
    if (!blocks.empty()) {
        for (xmlNodePtr c : child_elements(blocks[0]))
            if (is_element(c, kNonce, security_ns()) || is_element(c, "Signature", kDsigNs))
                return fail(KALVOR_E_SEC_SIGN, "the envelope has a nonce or a signature already");
    }
    std::string nonce;
    if (given) {
        nonce = given;
        if (!nonce_text_ok(nonce)) return fail(KALVOR_E_SEC_SIGN, "a nonce is 1 to 63 base64 characters");
    } else if (int rc = fresh_nonce(nonce)) {
        return rc;
    }
    const bool had_header = soap_header(root) != nullptr;
    xmlNodePtr block = blocks.empty() ? add_security_block(env) : blocks[0];
    if (!block) return fail(KALVOR_E_SEC_SIGN, "cannot add the Security header block");
    if (!add_text_child(block, kNonce, nonce) || !add_text_child(block, kCreated, utc_now())) {
        if (blocks.empty()) {
            remove_security_block(block, had_header);
        } else {
            for (const char* name : {kNonce, kCreated})
                if (xmlNodePtr c = only_child(block, name)) {
                    xmlUnlinkNode(c);
                    xmlFreeNode(c);
                }
        }
        return fail(KALVOR_E_SEC_SIGN, "cannot add the nonce");
    }
    return KALVOR_OK;
}

int get_nonce(KalvorEnvelope* env, char* nonce, size_t nonce_size, long long* created) {
    if (!nonce || !created) return fail(KALVOR_E_NULL_ARGUMENT, "no place for the nonce or its time");
    if (nonce_size > 0) *nonce = '\0';
    std::vector<xmlNodePtr> blocks = security_blocks(xmlDocGetRootElement(env->doc));
    if (blocks.size() != 1) return fail(KALVOR_E_SEC_VERIFY, "no single Security header block");
    // Direct children only: whatever sits inside the Signature is not
    // covered by it.
    std::string text, time;
    if (!text_of(only_child(blocks[0], kNonce), text) || !nonce_text_ok(text))
        return fail(KALVOR_E_SEC_VERIFY, "no single well-formed Nonce in the Security header block");
    if (!text_of(only_child(blocks[0], kCreated), time) || !parse_utc(time, created))
        return fail(KALVOR_E_SEC_VERIFY, "no single Created time (YYYY-MM-DDThh:mm:ssZ) beside the Nonce");
    if (text.size() >= nonce_size) return fail(KALVOR_E_SEC_VERIFY, "the nonce does not fit the buffer");
    std::memcpy(nonce, text.c_str(), text.size() + 1);
    return KALVOR_OK;
}

}  // namespace

}  // namespace kalvor::security

using namespace kalvor::security;

extern "C" int KalvorSecAddNonce(KalvorEnvelope* env, const char* nonce) {
    return envelope_call(env, [&] { return add_nonce(env, nonce); });
}

extern "C" int KalvorSecGetNonce(KalvorEnvelope* env, char* nonce, size_t nonce_size, long long* created) {
    return envelope_call(env, [&] { return get_nonce(env, nonce, nonce_size, created); });
}
