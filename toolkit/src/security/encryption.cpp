// XML Encryption of marked elements (W3C XML Encryption, Type Content).
#include "security_internal.h"

#include <xmlsec/templates.h>
#include <xmlsec/xmlenc.h>
#include <xmlsec/xmltree.h>
#include <xmlsec/openssl/crypto.h>

namespace kalvor::security {

namespace {

constexpr const char* kEncNs = "http://www.w3.org/2001/04/xmlenc#";

// The marker is a typed boolean, so both of xsd:boolean's true forms count.
bool is_marked(xmlNodePtr node) {
    xmlChar* value = xmlGetNsProp(node, BAD_CAST "encrypt", BAD_CAST security_ns());
    if (!value) return false;
    std::string text = reinterpret_cast<const char*>(value);
    xmlFree(value);
    size_t b = text.find_first_not_of(" \t\r\n"), e = text.find_last_not_of(" \t\r\n");
    text = b == std::string::npos ? "" : text.substr(b, e - b + 1);
    return text == "true" || text == "1";
}

int encrypt_content(xmlDocPtr doc, xmlNodePtr node, xmlSecKeysMngrPtr mngr) {
    xmlNodePtr tmpl = xmlSecTmplEncDataCreate(doc, xmlSecOpenSSLTransformAes256GcmId, nullptr,
                                              xmlSecTypeEncContent, nullptr, nullptr);
    if (!tmpl) return fail(KALVOR_E_SEC_ENCRYPT, "cannot create EncryptedData");
    xmlNodePtr key_info = nullptr, enc_key = nullptr;
    bool built = xmlSecTmplEncDataEnsureCipherValue(tmpl) &&
                 (key_info = xmlSecTmplEncDataEnsureKeyInfo(tmpl, nullptr)) &&
                 (enc_key = xmlSecTmplKeyInfoAddEncryptedKey(key_info, xmlSecOpenSSLTransformRsaOaepId,
                                                             nullptr, nullptr, nullptr)) &&
                 xmlSecTmplEncDataEnsureCipherValue(enc_key);
    if (!built) {
        xmlFreeNode(tmpl);
        return fail(KALVOR_E_SEC_ENCRYPT, "cannot create EncryptedData");
    }

    xmlSecEncCtxPtr ctx = xmlSecEncCtxCreate(mngr);
    if (!ctx) {
        xmlFreeNode(tmpl);
        return fail(KALVOR_E_SEC_ENCRYPT, "cannot create an encryption context");
    }
    // A fresh session key per element; the keys manager's RSA key wraps it.
    ctx->encKey = xmlSecKeyGenerate(xmlSecOpenSSLKeyDataAesId, 256, xmlSecKeyDataTypeSession);
    int rc = KALVOR_OK;
    if (!ctx->encKey)
        rc = fail(KALVOR_E_SEC_ENCRYPT, "cannot generate a session key");
    else if (xmlSecEncCtxXmlEncrypt(ctx, tmpl, node) < 0)
        rc = fail(KALVOR_E_SEC_ENCRYPT, "cannot encrypt element content");
    // On success the template is part of the document now.
    if (rc != KALVOR_OK && !ctx->resultReplaced) xmlFreeNode(tmpl);
    xmlSecEncCtxDestroy(ctx);
    return rc;
}

// Only what KalvorSecEncWithFile writes is decrypted: anything else (other
// algorithms, a CipherReference that would fetch a URI, keys given in the
// message) is refused before xmlsec sees it.
bool cipher_data_ok(xmlNodePtr cipher_data) {
    auto kids = child_elements(cipher_data);
    return kids.size() == 1 && is_element(kids[0], "CipherValue", kEncNs);
}

bool encrypted_key_ok(xmlNodePtr enc_key) {
    auto kids = child_elements(enc_key);
    size_t i = 0;
    if (i >= kids.size() || !is_element(kids[i], "EncryptionMethod", kEncNs) ||
        attribute(kids[i], "Algorithm") != href(xmlSecOpenSSLTransformRsaOaepId))
        return false;
    ++i;
    if (i < kids.size() && is_element(kids[i], "KeyInfo", kDsigNs)) {
        // A key name from another tool may stand here; it is not used.
        for (xmlNodePtr k : child_elements(kids[i]))
            if (!is_element(k, "KeyName", kDsigNs)) return false;
        ++i;
    }
    if (i >= kids.size() || !is_element(kids[i], "CipherData", kEncNs) || !cipher_data_ok(kids[i]))
        return false;
    return ++i == kids.size();
}

bool encrypted_data_ok(xmlNodePtr enc_data) {
    if (attribute(enc_data, "Type") != reinterpret_cast<const char*>(xmlSecTypeEncContent)) return false;
    auto kids = child_elements(enc_data);
    if (kids.size() != 3) return false;
    if (!is_element(kids[0], "EncryptionMethod", kEncNs) ||
        attribute(kids[0], "Algorithm") != href(xmlSecOpenSSLTransformAes256GcmId))
        return false;
    if (!is_element(kids[1], "KeyInfo", kDsigNs)) return false;
    auto keys = child_elements(kids[1]);
    if (keys.size() != 1 || !is_element(keys[0], "EncryptedKey", kEncNs) || !encrypted_key_ok(keys[0]))
        return false;
    return is_element(kids[2], "CipherData", kEncNs) && cipher_data_ok(kids[2]);
}

bool is_encrypted_data(xmlNodePtr node) { return is_element(node, "EncryptedData", kEncNs); }

int decrypt_one(xmlNodePtr enc_data, xmlSecKeysMngrPtr mngr) {
    if (!encrypted_data_ok(enc_data))
        return fail(KALVOR_E_SEC_DECRYPT, "EncryptedData of an unexpected form");
    xmlSecEncCtxPtr ctx = xmlSecEncCtxCreate(mngr);
    if (!ctx) return fail(KALVOR_E_SEC_DECRYPT, "cannot create a decryption context");
    // The session key may come only from the EncryptedKey, unwrapped with
    // the manager's one private key; no URI is ever dereferenced.
    ctx->transformCtx.enabledUris = 0;
    int rc = KALVOR_OK;
    if (xmlSecPtrListAdd(&ctx->keyInfoReadCtx.enabledKeyData, (xmlSecPtr)xmlSecKeyDataEncryptedKeyId) < 0 ||
        xmlSecPtrListAdd(&ctx->transformCtx.enabledTransforms, (xmlSecPtr)xmlSecOpenSSLTransformAes256GcmId) <
            0)
        rc = fail(KALVOR_E_SEC_DECRYPT, "cannot set up decryption");
    else if (xmlSecEncCtxDecrypt(ctx, enc_data) < 0 || !ctx->result)
        rc = fail(KALVOR_E_SEC_DECRYPT, "cannot decrypt EncryptedData (wrong key or altered ciphertext)");
    else if (!ctx->resultReplaced)
        rc = fail(KALVOR_E_SEC_DECRYPT, "decrypted content was not put back");
    xmlSecEncCtxDestroy(ctx);
    return rc;
}

// Encrypted parameters belong in the Body, which the signature covers. An
// EncryptedData anywhere else (in a header, or inside the Signature, which
// the signature does not cover) is none of ours: it is refused before
// anything is decrypted, and its content is never read.
int all_in_body(xmlDocPtr doc, const std::vector<xmlNodePtr>& elements, int code, const char* what) {
    xmlNodePtr body = soap_body(xmlDocGetRootElement(doc));
    for (xmlNodePtr e : elements) {
        xmlNodePtr up = e->parent;
        while (up && up != body) up = up->parent;
        if (!body || !up) return fail(code, std::string(what) + " outside the SOAP Body");
    }
    return KALVOR_OK;
}

// Runs step on each of the elements with a keys manager holding the key in
// key_file (loaded also when there are none), up to the first failure.
template <typename Step>
int with_key_on_each(const char* key_file, KeyUse use, const std::vector<xmlNodePtr>& elements, Step step) {
    KeysManager mngr;
    if (int rc = load_keys_manager(key_file, use, mngr)) return rc;
    for (xmlNodePtr element : elements)
        if (int rc = step(element, mngr.get())) return rc;
    return KALVOR_OK;
}

}  // namespace

}  // namespace kalvor::security

using namespace kalvor::security;

extern "C" int KalvorSecEncWithFile(KalvorEnvelope* env, const char* pubkey_file) {
    return security_call(env, pubkey_file, [&] {
        // The content of a marked element is encrypted whole, so nothing
        // below one is collected.
        std::vector<xmlNodePtr> marked;
        collect(xmlDocGetRootElement(env->doc), is_marked, false, marked);
        if (int rc = all_in_body(env->doc, marked, KALVOR_E_SEC_ENCRYPT, "an element marked for encryption"))
            return rc;
        return with_key_on_each(
            pubkey_file, KeyUse::Public, marked,
            [&](xmlNodePtr node, xmlSecKeysMngrPtr mngr) { return encrypt_content(env->doc, node, mngr); });
    });
}

extern "C" int KalvorSecDecWithFile(KalvorEnvelope* env, const char* privkey_file) {
    return security_call(env, privkey_file, [&] {
        // EncryptedData elements not inside another one: one call undoes one
        // KalvorSecEncWithFile.
        std::vector<xmlNodePtr> encrypted;
        collect(xmlDocGetRootElement(env->doc), is_encrypted_data, false, encrypted);
        if (int rc = all_in_body(env->doc, encrypted, KALVOR_E_SEC_DECRYPT, "an EncryptedData")) return rc;
        return with_key_on_each(privkey_file, KeyUse::Private, encrypted, decrypt_one);
    });
}
