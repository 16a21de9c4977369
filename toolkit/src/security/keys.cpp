// RSA keys from PEM files, and the one-key managers xmlsec works with.
#include "security_internal.h"

#include <xmlsec/openssl/crypto.h>
#include <xmlsec/openssl/evp.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kalvor::security {

namespace {

// A PEM key file is a few kilobytes; a certificate chain a few more.
constexpr size_t kMaxKeyFileBytes = 1 << 20;

// Deleter for the unique_ptr in read_key_file, so that every return there closes the file.
// unique_ptr skips its deleter on null, so a failed fopen never reaches fclose.
struct CloseFile {
    void operator()(FILE* f) const { std::fclose(f); }
};

// Appends the file to text in blocks of up to 4096 bytes. On failure text may hold a partial read,
// so callers must use it only after KALVOR_OK.
int read_key_file(const char* path, std::string& text) {
    std::unique_ptr<FILE, CloseFile> f(std::fopen(path, "rb"));
    if (!f)
        return fail(KALVOR_E_SEC_KEY,
                    std::string("cannot open key file ") + path + ": " + std::strerror(errno));
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) {
        text.append(buf, n);
        // Checked after each block, so memory stays bounded whatever the path names: a file of
        // exactly 1048576 bytes passes, one byte more is refused.
        if (text.size() > kMaxKeyFileBytes)
            return fail(KALVOR_E_SEC_KEY, std::string("key file too large: ") + path);
    }
    // fread returns 0 at the end of the file and on an error alike; only ferror tells a complete
    // key from a truncated one.
    if (std::ferror(f.get())) return fail(KALVOR_E_SEC_KEY, std::string("cannot read key file ") + path);
    return KALVOR_OK;
}

// OpenSSL would otherwise ask for a pass phrase on the terminal.
int password_callback(char* buf, int size, int /*rwflag*/, void* user) {
    const char* password = static_cast<const char*>(user);
    // A length of 0 makes an encrypted key fail to load instead of prompting.
    if (!password) return 0;
    int len = static_cast<int>(std::strlen(password));
    // A pass phrase longer than OpenSSL's buffer is refused, not cut short.
    if (len > size) return 0;
    std::memcpy(buf, password, len);
    return len;
}

// Tries the PEM forms in turn and keeps the first that parses; the caller owns the result, null if
// none did.
EVP_PKEY* read_pem(const std::string& text, KeyUse use, const char* password) {
    EVP_PKEY* pkey = nullptr;
    auto attempt = [&](auto reader) {
        if (pkey) return;
        // Each attempt needs its own BIO, because a failed reader has already consumed the text.
        // The size fits an int thanks to the cap in read_key_file.
        BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
        if (!bio) return;
        pkey = reader(bio);
        BIO_free(bio);
    };
    void* pw = const_cast<char*>(password);
    if (use == KeyUse::Public) {
        attempt([](BIO* b) { return PEM_read_bio_PUBKEY(b, nullptr, password_callback, nullptr); });
        attempt([](BIO* b) -> EVP_PKEY* {
            X509* cert = PEM_read_bio_X509(b, nullptr, password_callback, nullptr);
            if (!cert) return nullptr;
            // This returns a reference of its own, so the key outlives the certificate freed next.
            EVP_PKEY* k = X509_get_pubkey(cert);
            X509_free(cert);
            return k;
        });
    }
    // The only form tried for KeyUse::Private. For KeyUse::Public it is the last resort, since a
    // private key file contains the public half too.
    attempt([pw](BIO* b) { return PEM_read_bio_PrivateKey(b, nullptr, password_callback, pw); });
    // Failed attempts leave entries in OpenSSL's error queue even when a later one succeeds; left
    // there, they could be taken for errors of a later call.
    ERR_clear_error();
    return pkey;
}

}  // namespace

// On success the caller owns *key and must destroy it or hand it on; on failure it is null.
int load_key(const char* path, KeyUse use, const char* password, xmlSecKeyPtr* key) {
    *key = nullptr;
    if (!path || !*path) return fail(KALVOR_E_SEC_KEY, "no key file named");
    std::string text;
    if (int rc = read_key_file(path, text)) return rc;

    EVP_PKEY* pkey = read_pem(text, use, password);
    if (!pkey)
        return fail(KALVOR_E_SEC_KEY,
                    std::string(use == KeyUse::Private ? "no PEM private key in "
                                                       : "no PEM public key or certificate in ") +
                        path);
    if (EVP_PKEY_base_id(pkey) != EVP_PKEY_RSA) {
        EVP_PKEY_free(pkey);
        return fail(KALVOR_E_SEC_KEY, std::string("not an RSA key: ") + path);
    }
    // On success data owns pkey, so from here on only data is destroyed; on failure pkey is still
    // ours to free.
    xmlSecKeyDataPtr data = xmlSecOpenSSLEvpKeyAdopt(pkey);
    if (!data) {
        EVP_PKEY_free(pkey);
        return fail(KALVOR_E_SEC_KEY, std::string("cannot use the key in ") + path);
    }
    xmlSecKeyPtr k = xmlSecKeyCreate();
    // The key takes over data only when this succeeds, so the failure path destroys both
    // separately.
    if (!k || xmlSecKeySetValue(k, data) < 0) {
        xmlSecKeyDataDestroy(data);
        if (k) xmlSecKeyDestroy(k);
        return fail(KALVOR_E_SEC_KEY, std::string("cannot use the key in ") + path);
    }
    if (use == KeyUse::Private && !(xmlSecKeyGetType(k) & xmlSecKeyDataTypePrivate)) {
        xmlSecKeyDestroy(k);
        return fail(KALVOR_E_SEC_KEY, std::string("not a private key: ") + path);
    }
    *key = k;
    return KALVOR_OK;
}

// mngr is replaced only at the end, so a failure leaves it as it was.
int load_keys_manager(const char* path, KeyUse use, KeysManager& mngr) {
    xmlSecKeyPtr key;
    if (int rc = load_key(path, use, nullptr, &key)) return rc;
    // A bare store with the one key. The crypto library's default manager
    // would also set up an X.509 store and read the system's trusted
    // certificates, some 25 ms a call that nothing here uses.
    KeysManager made(xmlSecKeysMngrCreate());
    xmlSecKeyStorePtr store = made ? xmlSecKeyStoreCreate(xmlSecSimpleKeysStoreId) : nullptr;
    // Until adopted, the store must be destroyed by hand; afterwards it goes with made.
    if (!store || xmlSecKeysMngrAdoptKeysStore(made.get(), store) < 0) {
        if (store) xmlSecKeyStoreDestroy(store);
        xmlSecKeyDestroy(key);
        return fail(KALVOR_E_SEC_UNAVAILABLE, "cannot create a keys manager");
    }
    // A bare manager has no lookup function; without this one xmlsec would not search the store
    // for the key.
    made->getKey = xmlSecKeysMngrGetKey;
    // The store owns the key only on success.
    if (xmlSecSimpleKeysStoreAdoptKey(store, key) < 0) {
        xmlSecKeyDestroy(key);
        return fail(KALVOR_E_SEC_UNAVAILABLE, "cannot add the key to a keys manager");
    }
    mngr = std::move(made);
    return KALVOR_OK;
}

}  // namespace kalvor::security
