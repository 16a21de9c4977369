// Enveloped XML Signature over the whole envelope (W3C XML Signature).
#include "security_internal.h"

#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/openssl/crypto.h>

namespace kalvor::security {

namespace {

// Unlinking comes first because xmlFreeNode frees a node and its children without detaching it,
// which would leave the parent and siblings pointing at freed memory.
void unlink_and_free(xmlNodePtr node) {
    xmlUnlinkNode(node);
    xmlFreeNode(node);
}

// A missing Algorithm attribute reads as an empty string, so it fails the comparison just as a
// different algorithm does.
bool algorithm_is(xmlNodePtr node, const char* name, xmlSecTransformId id) {
    return is_element(node, name, kDsigNs) && attribute(node, "Algorithm") == href(id);
}

// The one form KalvorSecAddSignWithFile writes: SignedInfo with exclusive
// c14n, RSA-SHA256 and one Reference URI="" whose transforms are
// enveloped-signature (and exclusive c14n), digested with SHA-256; then
// SignatureValue and at most a KeyInfo, which is never read. An Object
// (where a Manifest or a second copy of data could hide) is refused.
bool signature_shape_ok(xmlNodePtr sig) {
    // Counting elements only lets whitespace between them pass, while an extra element changes a
    // count or takes an expected position and is refused.
    auto parts = child_elements(sig);
    if (parts.size() < 2 || parts.size() > 3) return false;
    if (!is_element(parts[0], "SignedInfo", kDsigNs) || !is_element(parts[1], "SignatureValue", kDsigNs))
        return false;
    if (parts.size() == 3 && !is_element(parts[2], "KeyInfo", kDsigNs)) return false;

    // Exactly three children means exactly one Reference: a SignedInfo with two would have four
    // and be refused here.
    auto info = child_elements(parts[0]);
    if (info.size() != 3 || !algorithm_is(info[0], "CanonicalizationMethod", xmlSecTransformExclC14NId) ||
        !algorithm_is(info[1], "SignatureMethod", xmlSecOpenSSLTransformRsaSha256Id) ||
        !is_element(info[2], "Reference", kDsigNs))
        return false;
    xmlNodePtr ref = info[2];
    // The attribute is read directly because attribute() returns an empty string both for URI=""
    // and for no URI at all. Only the first is accepted; a missing URI or one such as "#body" is
    // refused.
    xmlChar* uri = xmlGetNoNsProp(ref, BAD_CAST "URI");
    bool whole = uri && *uri == 0;
    xmlFree(uri);
    if (!whole) return false;

    auto r = child_elements(ref);
    if (r.size() != 3 || !is_element(r[0], "Transforms", kDsigNs) ||
        !algorithm_is(r[1], "DigestMethod", xmlSecOpenSSLTransformSha256Id) ||
        !is_element(r[2], "DigestValue", kDsigNs))
        return false;
    // Order matters: enveloped-signature alone passes, and so does enveloped-signature followed by
    // exclusive c14n, but the same two reversed fail on t[0].
    auto t = child_elements(r[0]);
    if (t.empty() || t.size() > 2 || !algorithm_is(t[0], "Transform", xmlSecTransformEnvelopedId))
        return false;
    return t.size() == 1 || algorithm_is(t[1], "Transform", xmlSecTransformExclC14NId);
}

bool is_signature(xmlNodePtr node) { return is_element(node, "Signature", kDsigNs); }

// Every Signature in the envelope, nested ones too.
std::vector<xmlNodePtr> signatures(xmlNodePtr root) {
    std::vector<xmlNodePtr> found;
    // Passing true continues the search below a match, so a Signature inside another one's Object
    // is counted too.
    collect(root, is_signature, true, found);
    return found;
}

// Builds an empty Signature template inside the Security header block and lets xmlsec fill it in
// place. Whatever can be refused without touching the tree is checked first, so a wrong method, an
// existing Signature or an unreadable key returns with the envelope unchanged. From load_key on,
// each exit must destroy the key until a context has taken it.
int sign(KalvorEnvelope* env, int method, const char* privkey_file, const char* password) {
    if (method != KALVOR_SEC_SIGN_RSA_SHA256)
        return fail(KALVOR_E_SEC_ALGORITHM,
                    "signature method " + std::to_string(method) + " is not supported");
    xmlNodePtr root = xmlDocGetRootElement(env->doc);
    if (!signatures(root).empty()) return fail(KALVOR_E_SEC_SIGN, "the envelope is signed already");

    xmlSecKeyPtr key;
    if (int rc = load_key(privkey_file, KeyUse::Private, password, &key)) return rc;

    // The signature joins what the Security header block holds already (a
    // nonce and its time), so that it covers them too.
    std::vector<xmlNodePtr> blocks = security_blocks(root);
    if (blocks.size() > 1) {
        xmlSecKeyDestroy(key);
        return fail(KALVOR_E_SEC_SIGN, "the envelope holds more than one Security header block");
    }
    // Must be read before add_security_block, which creates a missing Header; afterwards the
    // clean-up could not tell a new Header from one the caller had.
    const bool had_header = soap_header(root) != nullptr;
    xmlNodePtr holder = blocks.empty() ? add_security_block(env) : blocks[0];
    if (!holder) {
        xmlSecKeyDestroy(key);
        return fail(KALVOR_E_SEC_SIGN, "cannot add the Security header block");
    }

    int rc = KALVOR_OK;
    xmlNodePtr sig = xmlSecTmplSignatureCreateNsPref(
        env->doc, xmlSecTransformExclC14NId, xmlSecOpenSSLTransformRsaSha256Id, nullptr, BAD_CAST "ds");
    xmlNodePtr ref = nullptr;
    // The template joins the tree before signing because URI="" and the enveloped transform refer
    // to the document that contains it. The two transforms are added in the order
    // signature_shape_ok expects.
    if (!sig || !xmlAddChild(holder, sig) ||
        !(ref = xmlSecTmplSignatureAddReference(sig, xmlSecOpenSSLTransformSha256Id, nullptr, BAD_CAST "",
                                                nullptr)) ||
        !xmlSecTmplReferenceAddTransform(ref, xmlSecTransformEnvelopedId) ||
        !xmlSecTmplReferenceAddTransform(ref, xmlSecTransformExclC14NId)) {
        // Without a parent, sig was never attached, so it is freed here and cleared to keep the
        // clean-up below from freeing it again. If a later step failed, sig hangs under holder and
        // is left to that clean-up.
        if (sig && !sig->parent) {
            xmlFreeNode(sig);
            sig = nullptr;
        }
        xmlSecKeyDestroy(key);
        rc = fail(KALVOR_E_SEC_SIGN, "cannot create the Signature");
    } else {
        xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(nullptr);
        if (!ctx) {
            xmlSecKeyDestroy(key);
            rc = fail(KALVOR_E_SEC_SIGN, "cannot create a signature context");
        } else {
            ctx->signKey = key;  // the context frees it
            // Computes the digest and the signature and writes them into the template's
            // DigestValue and SignatureValue.
            if (xmlSecDSigCtxSign(ctx, sig) < 0) rc = fail(KALVOR_E_SEC_SIGN, "cannot sign");
            xmlSecDSigCtxDestroy(ctx);
        }
    }
    // Removing a newly added block frees the Signature with it; in a block that was there before,
    // only the Signature is taken out, so its other content stays.
    if (rc != KALVOR_OK) {
        // Leave the envelope as it was.
        if (blocks.empty())
            remove_security_block(holder, had_header);
        else if (sig)
            unlink_and_free(sig);
    }
    return rc;
}

// Checks position and shape on the tree first, then has xmlsec verify under a restricted context,
// then checks what xmlsec really processed. KALVOR_OK needs all three stages to pass.
int verify(KalvorEnvelope* env, const char* pubkey_file) {
    // Where the signature must be, and that there is no other: a second
    // Signature (or a copy of the signed data around it) is how signature
    // wrapping begins.
    xmlNodePtr root = xmlDocGetRootElement(env->doc);
    std::vector<xmlNodePtr> sigs = signatures(root);
    if (sigs.empty()) return fail(KALVOR_E_SEC_VERIFY, "the envelope is not signed");
    if (sigs.size() > 1) return fail(KALVOR_E_SEC_VERIFY, "the envelope holds more than one Signature");
    xmlNodePtr sig = sigs[0];
    xmlNodePtr holder = sig->parent;
    xmlNodePtr header = holder ? holder->parent : nullptr;
    // The is_element test on header comes before header->parent is read, because header is null
    // when the Signature is the root element.
    if (!is_element(root, "Envelope", kalvor::kSoapEnvNs) ||
        !is_element(header, "Header", kalvor::kSoapEnvNs) || header->parent != root ||
        !is_element(holder, kSecurityBlock, security_ns()))
        return fail(KALVOR_E_SEC_VERIFY, "the Signature is not in the Security header block");
    if (!signature_shape_ok(sig))
        return fail(KALVOR_E_SEC_VERIFY, "the Signature is not of the expected form");

    xmlSecKeyPtr key;
    if (int rc = load_key(pubkey_file, KeyUse::Public, nullptr, &key)) return rc;
    xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(nullptr);
    if (!ctx) {
        xmlSecKeyDestroy(key);
        return fail(KALVOR_E_SEC_VERIFY, "cannot create a signature context");
    }
    // The key is ours, not the message's: with it preset (and no keys
    // manager) any KeyInfo is ignored. The context frees it.
    ctx->signKey = key;
    ctx->flags |= XMLSEC_DSIG_FLAGS_IGNORE_MANIFESTS;
    // Only an empty URI may be resolved, the same rule signature_shape_ok applies to the tree.
    ctx->enabledReferenceUris = xmlSecTransformUriTypeEmpty;

    int rc = KALVOR_OK;
    // An xmlsec context with an empty list allows every transform; the first entry turns the list
    // into the complete set of permitted ones. The digest is enabled as a reference transform
    // because xmlsec reads DigestMethod in the Reference's context.
    if (xmlSecDSigCtxEnableSignatureTransform(ctx, xmlSecTransformExclC14NId) < 0 ||
        xmlSecDSigCtxEnableSignatureTransform(ctx, xmlSecOpenSSLTransformRsaSha256Id) < 0 ||
        xmlSecDSigCtxEnableReferenceTransform(ctx, xmlSecTransformEnvelopedId) < 0 ||
        xmlSecDSigCtxEnableReferenceTransform(ctx, xmlSecTransformExclC14NId) < 0 ||
        xmlSecDSigCtxEnableReferenceTransform(ctx, xmlSecOpenSSLTransformSha256Id) < 0) {
        rc = fail(KALVOR_E_SEC_VERIFY, "cannot set up verification");
    } else if (xmlSecDSigCtxVerify(ctx, sig) < 0) {
        rc = fail(KALVOR_E_SEC_VERIFY, "cannot process the Signature");
    } else if (ctx->status != xmlSecDSigStatusSucceeded) {
        // xmlSecDSigCtxVerify returns below zero only when processing fails. A wrong key or
        // changed content still returns success, so the status has to be tested separately.
        rc = fail(KALVOR_E_SEC_VERIFY, "the signature does not match this key and this envelope");
    } else if (!ctx->c14nMethod || ctx->c14nMethod->id != xmlSecTransformExclC14NId || !ctx->signMethod ||
               ctx->signMethod->id != xmlSecOpenSSLTransformRsaSha256Id) {
        rc = fail(KALVOR_E_SEC_VERIFY, "unexpected signature algorithms");
    } else if (xmlSecPtrListGetSize(&ctx->signedInfoReferences) != 1) {
        rc = fail(KALVOR_E_SEC_VERIFY, "the Signature does not hold exactly one Reference");
    } else {
        // The item belongs to ctx, so ref must not be used after the context is destroyed below.
        auto* ref =
            static_cast<xmlSecDSigReferenceCtxPtr>(xmlSecPtrListGetItem(&ctx->signedInfoReferences, 0));
        bool enveloped = false;
        // Walks the chain of transforms that xmlsec ran for this Reference, rather than the
        // elements in the message.
        for (xmlSecTransformPtr t = ref ? ref->transformCtx.first : nullptr; t; t = t->next)
            if (t->id == xmlSecTransformEnvelopedId) enveloped = true;
        if (!ref || ref->status != xmlSecDSigStatusSucceeded || !ref->uri || *ref->uri != 0 ||
            !ref->digestMethod || ref->digestMethod->id != xmlSecOpenSSLTransformSha256Id || !enveloped)
            rc = fail(KALVOR_E_SEC_VERIFY, "the Reference does not cover the whole envelope");
    }
    xmlSecDSigCtxDestroy(ctx);
    return rc;
}

}  // namespace

}  // namespace kalvor::security

using namespace kalvor::security;

// security_call refuses a null envelope or key file and sets up xmlsec before sign runs, so sign
// can use env->doc directly. A null password is not refused there and goes on to load_key.
extern "C" int KalvorSecAddSignWithFile(KalvorEnvelope* env, int method, const char* privkey_file,
                                        const char* password) {
    return security_call(env, privkey_file, [&] { return sign(env, method, privkey_file, password); });
}

extern "C" int KalvorSecVerifySignWithFile(KalvorEnvelope* env, const char* pubkey_file) {
    return security_call(env, pubkey_file, [&] { return verify(env, pubkey_file); });
}
