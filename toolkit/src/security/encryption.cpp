// XML Encryption of marked elements (W3C XML Encryption, Type Content).
#include "security_internal.h"

#include <xmlsec/templates.h>
#include <xmlsec/transforms.h>
#include <xmlsec/xmlenc.h>
#include <xmlsec/xmltree.h>
#include <xmlsec/openssl/crypto.h>

namespace kalvor_sec {

namespace {

constexpr const char* kEncNs = "http://www.w3.org/2001/04/xmlenc#";
constexpr const char* kDsigNs = "http://www.w3.org/2000/09/xmldsig#";

const char* href(xmlSecTransformId id) { return reinterpret_cast<const char*>(id->href); }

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

// Marked elements in document order; the content of a marked element is
// encrypted whole, so nothing below one is collected.
void collect_marked(xmlNodePtr node, std::vector<xmlNodePtr>& found) {
    for (xmlNodePtr c = node; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (is_marked(c))
            found.push_back(c);
        else
            collect_marked(c->children, found);
    }
}

int encrypt_content(xmlDocPtr doc, xmlNodePtr node, xmlSecKeysMngrPtr mngr) {
    xmlNodePtr tmpl = xmlSecTmplEncDataCreate(doc, xmlSecOpenSSLTransformAes256GcmId, nullptr,
                                              xmlSecTypeEncContent, nullptr, nullptr);
    if (!tmpl) return fail(KALVOR_E_SEC_ENCRYPT, "cannot create EncryptedData");
    xmlNodePtr keyInfo = nullptr, encKey = nullptr;
    bool built = xmlSecTmplEncDataEnsureCipherValue(tmpl) &&
                 (keyInfo = xmlSecTmplEncDataEnsureKeyInfo(tmpl, nullptr)) &&
                 (encKey = xmlSecTmplKeyInfoAddEncryptedKey(keyInfo, xmlSecOpenSSLTransformRsaOaepId,
                                                            nullptr, nullptr, nullptr)) &&
                 xmlSecTmplEncDataEnsureCipherValue(encKey);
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
bool cipher_data_ok(xmlNodePtr cipherData) {
    auto kids = child_elements(cipherData);
    return kids.size() == 1 && is_element(kids[0], "CipherValue", kEncNs);
}

bool encrypted_key_ok(xmlNodePtr encKey) {
    auto kids = child_elements(encKey);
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

bool encrypted_data_ok(xmlNodePtr encData) {
    if (attribute(encData, "Type") != reinterpret_cast<const char*>(xmlSecTypeEncContent))
        return false;
    auto kids = child_elements(encData);
    if (kids.size() != 3) return false;
    if (!is_element(kids[0], "EncryptionMethod", kEncNs) ||
        attribute(kids[0], "Algorithm") != href(xmlSecOpenSSLTransformAes256GcmId))
        return false;
    if (!is_element(kids[1], "KeyInfo", kDsigNs)) return false;
    auto keys = child_elements(kids[1]);
    if (keys.size() != 1 || !is_element(keys[0], "EncryptedKey", kEncNs) ||
        !encrypted_key_ok(keys[0]))
        return false;
    return is_element(kids[2], "CipherData", kEncNs) && cipher_data_ok(kids[2]);
}

// EncryptedData elements not inside another one, in document order: one
// call undoes one KalvorSecEncWithFile.
void collect_encrypted(xmlNodePtr node, std::vector<xmlNodePtr>& found) {
    for (xmlNodePtr c = node; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (is_element(c, "EncryptedData", kEncNs))
            found.push_back(c);
        else
            collect_encrypted(c->children, found);
    }
}

int decrypt_one(xmlNodePtr encData, xmlSecKeysMngrPtr mngr) {
    if (!encrypted_data_ok(encData))
        return fail(KALVOR_E_SEC_DECRYPT, "EncryptedData of an unexpected form");
    xmlSecEncCtxPtr ctx = xmlSecEncCtxCreate(mngr);
    if (!ctx) return fail(KALVOR_E_SEC_DECRYPT, "cannot create a decryption context");
    // The session key may come only from the EncryptedKey, unwrapped with
    // the manager's one private key; no URI is ever dereferenced.
    ctx->transformCtx.enabledUris = 0;
    int rc = KALVOR_OK;
    if (xmlSecPtrListAdd(&ctx->keyInfoReadCtx.enabledKeyData,
                         (xmlSecPtr)xmlSecKeyDataEncryptedKeyId) < 0 ||
        xmlSecPtrListAdd(&ctx->transformCtx.enabledTransforms,
                         (xmlSecPtr)xmlSecOpenSSLTransformAes256GcmId) < 0)
        rc = fail(KALVOR_E_SEC_DECRYPT, "cannot set up decryption");
    else if (xmlSecEncCtxDecrypt(ctx, encData) < 0 || !ctx->result)
        rc = fail(KALVOR_E_SEC_DECRYPT,
                  "cannot decrypt EncryptedData (wrong key or altered ciphertext)");
    else if (!ctx->resultReplaced)
        rc = fail(KALVOR_E_SEC_DECRYPT, "decrypted content was not put back");
    xmlSecEncCtxDestroy(ctx);
    return rc;
}

}  // namespace

}  // namespace kalvor_sec

using namespace kalvor_sec;

extern "C" int KalvorSecEncWithFile(KalvorEnvelope* env, const char* pubkey_file) {
    begin_call();
    if (!env || !env->doc || !pubkey_file)
        return fail(KALVOR_E_NULL_ARGUMENT, "no envelope or no key file");
    if (int rc = ensure_setup()) return rc;
    xmlSecKeyPtr key;
    if (int rc = load_key(pubkey_file, KeyUse::Public, nullptr, &key)) return rc;
    xmlSecKeysMngrPtr mngr;
    if (int rc = make_keys_manager(key, &mngr)) return rc;

    std::vector<xmlNodePtr> marked;
    collect_marked(xmlDocGetRootElement(env->doc), marked);
    int rc = KALVOR_OK;
    for (xmlNodePtr node : marked)
        if ((rc = encrypt_content(env->doc, node, mngr)) != KALVOR_OK) break;
    xmlSecKeysMngrDestroy(mngr);
    return rc;
}

extern "C" int KalvorSecDecWithFile(KalvorEnvelope* env, const char* privkey_file) {
    begin_call();
    if (!env || !env->doc || !privkey_file)
        return fail(KALVOR_E_NULL_ARGUMENT, "no envelope or no key file");
    if (int rc = ensure_setup()) return rc;
    xmlSecKeyPtr key;
    if (int rc = load_key(privkey_file, KeyUse::Private, nullptr, &key)) return rc;
    xmlSecKeysMngrPtr mngr;
    if (int rc = make_keys_manager(key, &mngr)) return rc;

    std::vector<xmlNodePtr> encrypted;
    collect_encrypted(xmlDocGetRootElement(env->doc), encrypted);
    int rc = KALVOR_OK;
    for (xmlNodePtr node : encrypted)
        if ((rc = decrypt_one(node, mngr)) != KALVOR_OK) break;
    xmlSecKeysMngrDestroy(mngr);
    return rc;
}
