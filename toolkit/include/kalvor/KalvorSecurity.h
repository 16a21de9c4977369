/*
 * KalvorSecurity: XML Encryption and XML Signature for SOAP envelopes, with
 * keys read from PEM files.
 *
 * Every call works on the envelope in place and returns KALVOR_OK (0) or one
 * of the KALVOR_E_SEC_* codes of <kalvor/KalvorClient.h> (KALVOR_E_NULL_ARGUMENT
 * for a NULL envelope or file name); KalvorGetErrorString() turns them into
 * text. The crypto libraries are set up on the first call, not by
 * KalvorInitialize. On failure KalvorSecGetLastErrorDetail() says more, as
 * KalvorGetLastErrorDetail() does until the next toolkit call.
 *
 * What the calls make is standard XML, so that other tools can check it:
 *   - encryption: one xenc:EncryptedData (Type Content, AES-256-GCM) per
 *     marked element, its session key carried in an xenc:EncryptedKey
 *     (RSA-OAEP, rsa-oaep-mgf1p) for the recipient's RSA key;
 *   - signature: one enveloped ds:Signature (RSA-SHA256, exclusive
 *     canonicalisation, SHA-256 digest) with a single Reference to the whole
 *     envelope (URI ""), inside a SOAP header block named "Security" in the
 *     security namespace. No KeyInfo is written: the verifier names the key;
 *   - freshness: a Nonce and a Created time (xsd:dateTime, UTC) in that same
 *     header block, beside the signature and covered by it.
 *
 * Key files are PEM: a private key (PKCS#8 or traditional RSA) for signing
 * and decrypting; a public key or an X.509 certificate for encrypting and
 * verifying (a private key file is accepted there too).
 */
#ifndef KALVOR_SECURITY_H
#define KALVOR_SECURITY_H

#include <kalvor/KalvorClient.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The namespace of the "encrypt" marker attribute and of the "Security"
 * header block is the security namespace URI the library is built with:
 * "http://" + the build setting KALVOR_SECURITY_NS_HOST + "/1.0/", by
 * default "http://security.kalvor.org/1.0/". */

/* ---- Selectors --------------------------------------------------------- */

/* The one signature method KalvorSecAddSignWithFile knows: RSA-SHA256 with
 * exclusive canonicalisation. */
#define KALVOR_SEC_SIGN_RSA_SHA256 6

/* ---- Encryption -------------------------------------------------------- */

/* Encrypts the content of every element of the envelope that carries the
 * attribute "encrypt" of the security namespace with the value true ("true"
 * or "1"). The element itself, its attributes and its place stay; its
 * children are replaced by an EncryptedData for the RSA public key in
 * pubkey_file. Marked elements belong in the SOAP Body: one elsewhere is
 * refused (KALVOR_E_SEC_ENCRYPT) before anything is encrypted. An envelope
 * without marked elements is left as it is.
 * Handles to elements inside the encrypted content are invalidated.
 * Codes: KALVOR_E_SEC_KEY (file unreadable or not an RSA key),
 * KALVOR_E_SEC_ENCRYPT, KALVOR_E_SEC_UNAVAILABLE. */
int KalvorSecEncWithFile(KalvorEnvelope *env, const char *pubkey_file);

/* Decrypts, in place, every EncryptedData of the envelope that
 * KalvorSecEncWithFile made (Type Content, AES-256-GCM, key in one
 * EncryptedKey with rsa-oaep-mgf1p), with the RSA private key in
 * privkey_file (unencrypted PEM), so that the envelope reads as it did
 * before encryption. Only the key from the file is used; KeyInfo names in the
 * message are ignored. Only EncryptedData inside the SOAP Body is ever
 * decrypted: an envelope holding one anywhere else (a header block, the
 * unsigned KeyInfo of a signature) is refused with KALVOR_E_SEC_DECRYPT
 * before anything is decrypted. An envelope without EncryptedData is left
 * as it is.
 * Handles to elements outside the decrypted content stay valid; handles to
 * the EncryptedData elements and their children are invalidated. When one
 * element fails, the elements decrypted before it stay decrypted.
 * Codes: KALVOR_E_SEC_KEY, KALVOR_E_SEC_DECRYPT (wrong key, altered or
 * unexpected ciphertext), KALVOR_E_SEC_UNAVAILABLE. */
int KalvorSecDecWithFile(KalvorEnvelope *env, const char *privkey_file);

/* ---- Signature --------------------------------------------------------- */

/* Signs the envelope in its current state with the RSA private key in
 * privkey_file: adds the signature to the "Security" header block (creating
 * the block, and the Header, when missing; a nonce put there before is
 * signed with the rest). method must be KALVOR_SEC_SIGN_RSA_SHA256;
 * password decrypts an encrypted PEM key (NULL = the key is not encrypted).
 * Any change to the envelope after this call, outside the signature, makes
 * verification fail.
 * Codes: KALVOR_E_SEC_ALGORITHM (another method), KALVOR_E_SEC_KEY,
 * KALVOR_E_SEC_SIGN (also when the envelope is signed already),
 * KALVOR_E_SEC_UNAVAILABLE. */
int KalvorSecAddSignWithFile(KalvorEnvelope *env, int method, const char *privkey_file, const char *password);

/* Verifies the signature that KalvorSecAddSignWithFile made, with the RSA
 * public key in pubkey_file. KALVOR_OK only when the envelope holds exactly
 * one ds:Signature, in a "Security" header block, with one Reference to the
 * whole envelope, the algorithms above, and a value that matches this key
 * and the envelope as it is now. The envelope is not changed.
 * Codes: KALVOR_E_SEC_VERIFY, KALVOR_E_SEC_KEY, KALVOR_E_SEC_UNAVAILABLE. */
int KalvorSecVerifySignWithFile(KalvorEnvelope *env, const char *pubkey_file);

/* ---- Freshness ----------------------------------------------------------- */

/* Room for a nonce text and its terminating NUL: nonces are 1 to 63 base64
 * characters. */
#define KALVOR_SEC_NONCE_SIZE 64

/* Puts a Nonce and a Created time (now, UTC, "2025-01-31T12:00:00Z") into
 * the "Security" header block (creating it, and the Header, when missing).
 * nonce NULL: a fresh one, 16 bytes from OpenSSL's random generator in
 * base64; else that text (an answer carries its request's nonce). Call it
 * before KalvorSecAddSignWithFile, which then covers both.
 * Codes: KALVOR_E_SEC_SIGN (a nonce or a signature is there already, the
 * text is not 1 to 63 base64 characters), KALVOR_E_SEC_UNAVAILABLE (no
 * random bytes). */
int KalvorSecAddNonce(KalvorEnvelope *env, const char *nonce);

/* Reads the Nonce into nonce (nonce_size bytes, KALVOR_SEC_NONCE_SIZE is
 * enough) and the Created time into *created (seconds since 1970, UTC), from
 * the envelope's one Security header block, where each must stand once and
 * in the form KalvorSecAddNonce writes. Only what the block holds itself is
 * read, never what sits inside the signature; call it after
 * KalvorSecVerifySignWithFile has checked the very same envelope.
 * Codes: KALVOR_E_SEC_VERIFY (missing, repeated or malformed),
 * KALVOR_E_NULL_ARGUMENT. */
int KalvorSecGetNonce(KalvorEnvelope *env, char *nonce, size_t nonce_size, long long *created);

/* ---- Diagnostics ------------------------------------------------------- */

/* A text that details the last failure of a KalvorSec call in this thread
 * ("" when the last call succeeded). Valid until the next KalvorSec call. */
int KalvorSecGetLastErrorDetail(const char **detail);

#ifdef __cplusplus
}
#endif

#endif /* KALVOR_SECURITY_H */
