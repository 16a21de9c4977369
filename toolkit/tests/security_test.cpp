// The security library: encryption of marked elements and the enveloped
// signature, checked in both directions and from outside with the xmlsec1
// command-line tool; every kind of tampering a verifier must catch.
#include <gtest/gtest.h>
#include <kalvor/KalvorSecurity.h>
#include <kalvor_build_settings.h>
#include <envelope_text.h>
#include <process.h>
#include <string_text.h>

#include <libxml/globals.h>

#include <string>
#include <vector>

namespace {

using kalvor_test::envelope_text;
using kalvor_test::run;

// The namespace of the order's body block. The template for the two-reference test writes the same
// text out by hand.
const char* const kNs = "urn:test:shop";

// A failed parse is recorded but does not stop the caller, which may get NULL back. The caller
// releases the envelope.
KalvorEnvelope* parse(const std::string& doc) {
    KalvorEnvelope* env = nullptr;
    EXPECT_EQ(kalvor_test::parse_envelope_text(doc, &env), KALVOR_OK) << doc;
    return env;
}

// Adds the attribute that asks for encryption of a child, which must exist already. It returns
// void because ASSERT needs that, and a failed ASSERT leaves only this function, not the test.
void mark(KalvorBlock* block, const char* child) {
    KalvorXMLElm* elm = nullptr;
    KalvorBlockGetChildMB(block, child, &elm);
    ASSERT_NE(elm, nullptr);
    int yes = 1;
    KalvorXMLAttr* attr = nullptr;
    ASSERT_EQ(KalvorXMLElmAddAttributeMB(elm, "encrypt", "boolean", &yes, &attr), KALVOR_OK);
    // The attribute is created without a namespace and moved into the security one here, so that
    // it is told apart from an encrypt attribute of the application's own.
    ASSERT_EQ(KalvorXMLAttrSetNamespaceMB(attr, KALVOR_SECURITY_NS, "s"), KALVOR_OK);
}

// An order like the shop's: code and qty, marked for encryption on request.
KalvorEnvelope* order(const char* code, int qty, bool mark_code, bool mark_qty,
                      KalvorBlock** body = nullptr) {
    // The caller owns the envelope and releases it. The block handed out through body belongs to
    // that envelope and gets no release of its own.
    KalvorEnvelope* env = nullptr;
    KalvorBlock* block = nullptr;
    KalvorEnvelopeCreateMB("1.1", nullptr, &env);
    KalvorEnvelopeAddBodyBlockMB(env, "PlaceOrder", &block);
    KalvorBlockSetNamespaceMB(block, kNs, "m");
    KalvorString* s = nullptr;
    KalvorStringCreateWithMB(code, &s);
    KalvorBlockSetChildValueMB(block, "code", "string", &s);
    // The string can go at once: the tests read the code from the envelope long after this
    // release.
    KalvorStringRelease(s);
    KalvorBlockSetChildValueMB(block, "qty", "int", &qty);
    // Marks come after both values are set, because mark looks the child up and fails when it is
    // not there.
    if (mark_code) mark(block, "code");
    if (mark_qty) mark(block, "qty");
    if (body) *body = block;
    return env;
}

// Gives "?" when the block or the value cannot be read, so a comparison with the expected code
// fails with a readable message.
std::string read_code(KalvorEnvelope* env) {
    KalvorBlock* block = nullptr;
    KalvorEnvelopeGetBodyBlockMB(env, "PlaceOrder", &block);
    KalvorString* s = nullptr;
    if (!block || KalvorBlockGetChildValueMB(block, "code", "string", &s) != KALVOR_OK) return "?";
    return kalvor_test::take_text(s);
}

// Changes the first match only. Failing when there is none matters for the tampering cases: an
// edit that quietly did nothing would leave a good signature and blame the verifier.
void replace_once(std::string& s, const std::string& from, const std::string& to) {
    size_t at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from << " not in " << s;
    s.replace(at, from.size(), to);
}

class Security : public ::testing::Test {
protected:
    // Paths of two key pairs with fixed roles: A receives, so orders are encrypted for A, and B
    // signs. They are static because generating RSA keys is slow, so a suite makes them once for
    // all its tests.
    static std::string dir, key_a, pub_a, cert_a, key_b, pub_b;

    static void SetUpTestSuite() {
        dir = kalvor_test::temp_dir("security");
        key_a = dir + "/a.key.pem", pub_a = dir + "/a.pub.pem", cert_a = dir + "/a.cert.pem";
        key_b = dir + "/b.key.pem", pub_b = dir + "/b.pub.pem";
        // The pairs hold copies of the paths, and each turn makes the private key file first, as
        // the public key is then extracted from it.
        for (auto [key, pub] : {std::pair{key_a, pub_a}, std::pair{key_b, pub_b}}) {
            ASSERT_EQ(run({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                           "-out", key})
                          .status,
                      0);
            ASSERT_EQ(run({"openssl", "pkey", "-in", key, "-pubout", "-out", pub}).status, 0);
        }
        // A self-signed certificate around A's public key, to show that encryption takes a
        // certificate file as well as a bare public key.
        ASSERT_EQ(run({"openssl", "req", "-x509", "-new", "-key", key_a, "-subj", "/CN=shop", "-days", "2",
                       "-out", cert_a})
                      .status,
                  0);
    }
    // Each test starts the toolkit and ends it again, so no toolkit handle may be kept from one
    // test to the next.
    void SetUp() override { ASSERT_EQ(KalvorInitialize(nullptr), KALVOR_OK); }
    void TearDown() override { KalvorUltimate(); }

    // Encrypted for A, then signed by B, as an order travels; through text.
    // The code is encrypted, the quantity too unless told otherwise.
    static std::string protected_order(bool mark_qty = true) {
        // The order of the steps matters. Encrypting first lets the signature cover the
        // ciphertext, so it can be checked without A's key; encrypting afterwards would change
        // what was signed. The nonce also has to be in place before signing to be covered.
        KalvorEnvelope* env = order("ABC-123", 7, true, mark_qty);
        EXPECT_EQ(KalvorSecEncWithFile(env, pub_a.c_str()), KALVOR_OK);
        EXPECT_EQ(KalvorSecAddNonce(env, nullptr), KALVOR_OK);
        EXPECT_EQ(KalvorSecAddSignWithFile(env, KALVOR_SEC_SIGN_RSA_SHA256, key_b.c_str(), nullptr),
                  KALVOR_OK);
        std::string text = envelope_text(env);
        KalvorEnvelopeRelease(env);
        return text;
    }
};
std::string Security::dir, Security::key_a, Security::pub_a, Security::cert_a, Security::key_b,
    Security::pub_b;

TEST_F(Security, EncryptionHidesMarkedContentAndDecryptionRestoresIt) {
    KalvorBlock* body = nullptr;
    // Takes a quantity of four digits, as a single 7 could turn up in ciphertext by chance and
    // spoil the search below.
    KalvorEnvelope* env = order("ABC-123", 4711, true, true, &body);
    // Taken after marking, so a match later shows that decryption brings back the marks along with
    // the content.
    const std::string before = envelope_text(env);
    ASSERT_EQ(KalvorSecEncWithFile(env, pub_a.c_str()), KALVOR_OK);
    std::string sealed = envelope_text(env);
    EXPECT_EQ(sealed.find("ABC-123"), std::string::npos) << sealed;
    EXPECT_EQ(sealed.find("4711"), std::string::npos) << sealed;
    // The data is encrypted with a symmetric cipher and only its key with RSA, so both algorithm
    // names have to appear. The Content type means that the element itself stays visible and just
    // its inside is replaced.
    EXPECT_NE(sealed.find("http://www.w3.org/2009/xmlenc11#aes256-gcm"), std::string::npos);
    EXPECT_NE(sealed.find("http://www.w3.org/2001/04/xmlenc#rsa-oaep-mgf1p"), std::string::npos);
    EXPECT_NE(sealed.find("Type=\"http://www.w3.org/2001/04/xmlenc#Content\""), std::string::npos);

    // In place, on the same tree: the body block's handle stays good.
    ASSERT_EQ(KalvorSecDecWithFile(env, key_a.c_str()), KALVOR_OK);
    EXPECT_EQ(envelope_text(env), before);
    int qty = 0;
    // Reads through the handle taken before encryption, which would fail if decryption rebuilt the
    // body block instead of changing it.
    EXPECT_EQ(KalvorBlockGetChildValueMB(body, "qty", "int", &qty), KALVOR_OK);
    EXPECT_EQ(qty, 4711);
    KalvorEnvelopeRelease(env);

    // And after the text has travelled.
    KalvorEnvelope* got = parse(sealed);
    ASSERT_EQ(KalvorSecDecWithFile(got, key_a.c_str()), KALVOR_OK);
    EXPECT_EQ(envelope_text(got), before);
    KalvorEnvelopeRelease(got);
}

TEST_F(Security, OnlyMarkedElementsAreEncrypted) {
    // Only the quantity is marked, so the same text must show one value and hide the other.
    KalvorEnvelope* env = order("ABC-123", 4711, false, true);
    const std::string before = envelope_text(env);
    ASSERT_EQ(KalvorSecEncWithFile(env, cert_a.c_str()), KALVOR_OK);  // a certificate will do
    std::string sealed = envelope_text(env);
    EXPECT_NE(sealed.find("ABC-123"), std::string::npos);
    EXPECT_EQ(sealed.find("4711"), std::string::npos);
    ASSERT_EQ(KalvorSecDecWithFile(env, key_a.c_str()), KALVOR_OK);
    EXPECT_EQ(envelope_text(env), before);
    KalvorEnvelopeRelease(env);

    // With nothing marked, both calls succeed and change nothing. A caller can run them on every
    // message without first looking for marks.
    KalvorEnvelope* plain = order("X", 1, false, false);
    const std::string plain_text = envelope_text(plain);
    EXPECT_EQ(KalvorSecEncWithFile(plain, pub_a.c_str()), KALVOR_OK);
    EXPECT_EQ(KalvorSecDecWithFile(plain, key_a.c_str()), KALVOR_OK);
    EXPECT_EQ(envelope_text(plain), plain_text);
    KalvorEnvelopeRelease(plain);
}

TEST_F(Security, DecryptionFailsWithTheWrongKeyOrAlteredCiphertext) {
    // One mark gives one encrypted element, so the last CipherValue in the text is the code's own.
    KalvorEnvelope* env = order("ABC-123", 5, true, false);
    ASSERT_EQ(KalvorSecEncWithFile(env, pub_a.c_str()), KALVOR_OK);
    std::string sealed = envelope_text(env);
    KalvorEnvelopeRelease(env);

    KalvorEnvelope* wrong = parse(sealed);
    EXPECT_EQ(KalvorSecDecWithFile(wrong, key_b.c_str()), KALVOR_E_SEC_DECRYPT);
    KalvorEnvelopeRelease(wrong);

    // Flip one character of the data's ciphertext (the last CipherValue).
    size_t at = sealed.rfind("</CipherValue>");
    ASSERT_NE(at, std::string::npos);
    // Three back from the end tag steps over up to two = padding signs and lands on a base64
    // character. Swapping it for A, or for B if it was A already, changes the text and keeps it
    // base64.
    sealed[at - 3] = sealed[at - 3] == 'A' ? 'B' : 'A';
    KalvorEnvelope* altered = parse(sealed);
    EXPECT_EQ(KalvorSecDecWithFile(altered, key_a.c_str()), KALVOR_E_SEC_DECRYPT);
    KalvorEnvelopeRelease(altered);
}

TEST_F(Security, ASignedEnvelopeVerifiesAfterTravelAndDecrypts) {
    std::string text = protected_order();
    // The nonce opens the security header, and the next check wants the signature directly after
    // the creation time: this pins the order in which protected_order adds them.
    EXPECT_NE(text.find("<SOAP-ENV:Header><s:Security xmlns:s=\"" KALVOR_SECURITY_NS "\"><s:Nonce>"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("</s:Created><ds:Signature"), std::string::npos) << text;
    EXPECT_NE(text.find("http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"), std::string::npos);
    EXPECT_NE(text.find("URI=\"\""), std::string::npos);
    KalvorEnvelope* env = parse(text);
    // The same envelope is verified three times and then decrypted, so neither a good nor a failed
    // verification may alter it. Verification comes first because decryption changes the signed
    // content.
    EXPECT_EQ(KalvorSecVerifySignWithFile(env, pub_b.c_str()), KALVOR_OK);
    EXPECT_EQ(KalvorSecVerifySignWithFile(env, key_b.c_str()), KALVOR_OK);  // a key pair file too
    EXPECT_EQ(KalvorSecVerifySignWithFile(env, pub_a.c_str()), KALVOR_E_SEC_VERIFY);
    ASSERT_EQ(KalvorSecDecWithFile(env, key_a.c_str()), KALVOR_OK);
    EXPECT_EQ(read_code(env), "ABC-123");
    KalvorEnvelopeRelease(env);
}

// Each case changes the signed text the way an attacker might.
struct Tamper {
    // Free text for the reader; it is made into a valid test name where the cases are
    // instantiated.
    const char* name;
    // A plain function pointer, so the lambdas below capture nothing. Each edits the text in place
    // and returns void, as the ASSERTs inside need.
    void (*apply)(std::string&);
};

// The edits look for the exact markup the toolkit writes, with the quantity left readable. A
// change to prefixes or to attribute order has to be followed here, or replace_once fails the
// case.
const Tamper kTampers[] = {
    {"one character of the body",
     [](std::string& t) {
         // The qty stays in the clear here: 7 becomes 8.
         replace_once(t, "<qty xsi:type=\"xsd:int\">7</qty>", "<qty xsi:type=\"xsd:int\">8</qty>");
     }},
    {"signed body moved into a wrapper, forged body added",
     [](std::string& t) {
         size_t b = t.find("<SOAP-ENV:Body>"), e = t.find("</SOAP-ENV:Body>");
         ASSERT_NE(b, std::string::npos);
         // 16 is the length of </SOAP-ENV:Body>, so the copy includes the end tag.
         std::string body = t.substr(b, e + 16 - b);
         std::string forged = body;
         replace_once(forged, "<qty xsi:type=\"xsd:int\">7</qty>", "<qty xsi:type=\"xsd:int\">700</qty>");
         // The forged body goes in while b is still right. The wrapper is inserted further up,
         // before the end of the header, and would have moved everything after it. The original
         // body stays in the document, where a digest over it alone would still match.
         t.replace(b, body.size(), forged);
         replace_once(t, "</SOAP-ENV:Header>",
                      "<w:Wrapper xmlns:w=\"urn:w\">" + body + "</w:Wrapper></SOAP-ENV:Header>");
     }},
    {"a second copy of the signature",
     [](std::string& t) {
         // The first match is the outer element, since names that begin alike, such as
         // SignatureValue, come inside it. The end tag is 15 characters long and, with its closing
         // bracket, matches nothing else.
         size_t b = t.find("<ds:Signature"), e = t.find("</ds:Signature>");
         std::string sig = t.substr(b, e + 15 - b);
         replace_once(
             t, "</SOAP-ENV:Header>",
             "<s2:Security xmlns:s2=\"" KALVOR_SECURITY_NS "\">" + sig + "</s2:Security></SOAP-ENV:Header>");
     }},
    {"the signature removed",
     [](std::string& t) {
         // Cuts from the start of the header through its end tag of 18 characters, so the nonce
         // and the creation time go with the signature.
         size_t b = t.find("<SOAP-ENV:Header>"), e = t.find("</SOAP-ENV:Header>");
         t.erase(b, e + 18 - b);
     }},
    {"the signature moved into the body",
     [](std::string& t) {
         size_t b = t.find("<SOAP-ENV:Header>"), e = t.find("</SOAP-ENV:Header>");
         // The start tag is 17 characters long, so this is the header's inside without its own
         // tags. It has to be copied before the erase.
         std::string header = t.substr(b + 17, e - b - 17);
         t.erase(b, e + 18 - b);
         replace_once(t, "</SOAP-ENV:Body>", header + "</SOAP-ENV:Body>");
     }},
    {"a reference to an id instead of the whole envelope",
     [](std::string& t) {
         // Both edits are needed: the reference must find an element that carries the id, so that
         // its narrower scope is the thing to refuse and not a dangling link.
         replace_once(t, "URI=\"\"", "URI=\"#body\"");
         replace_once(t, "<SOAP-ENV:Body>", "<SOAP-ENV:Body Id=\"body\">");
     }},
    {"the enveloped transform dropped",
     [](std::string& t) {
         replace_once(t,
                      "<ds:Transform Algorithm=\"http://www.w3.org/2000/09/"
                      "xmldsig#enveloped-signature\"/>",
                      "");
     }},
    {"the nonce changed", [](std::string& t) { replace_once(t, "<s:Nonce>", "<s:Nonce>AAAA"); }},
    {"the created time changed",
     [](std::string& t) {
         size_t at = t.find("<s:Created>");
         ASSERT_NE(at, std::string::npos);
         // The offset 11 skips <s:Created> and lands on the first digit of the year, so 2030 would
         // become 3030. The time keeps its form and only the signature can tell.
         t[at + 11] = t[at + 11] == '2' ? '3' : '2';
     }},
    {"a signed object added",
     [](std::string& t) { replace_once(t, "</ds:Signature>", "<ds:Object>x</ds:Object></ds:Signature>"); }},
};

// Takes the keys and the setup from Security. It adds WithParamInterface and not TestWithParam,
// because Security is already a Test and a second such base would be ambiguous.
class TamperedSignature : public Security, public ::testing::WithParamInterface<Tamper> {};

TEST_P(TamperedSignature, FailsVerification) {
    // Leaves the quantity unencrypted, as the first two cases look for its value 7 in the text.
    std::string text = protected_order(/*mark_qty=*/false);
    // The control: the same text verifies before the edit, so the failure afterwards is due to the
    // edit.
    KalvorEnvelope* intact = parse(text);
    ASSERT_EQ(KalvorSecVerifySignWithFile(intact, pub_b.c_str()), KALVOR_OK);
    KalvorEnvelopeRelease(intact);

    GetParam().apply(text);
    KalvorEnvelope* changed = parse(text);
    // The edited text must still be an envelope the parser takes; otherwise the case would never
    // reach the verifier.
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(KalvorSecVerifySignWithFile(changed, pub_b.c_str()), KALVOR_E_SEC_VERIFY) << text;
    KalvorEnvelopeRelease(changed);
}

INSTANTIATE_TEST_SUITE_P(Cases, TamperedSignature, ::testing::ValuesIn(kTampers), [](const auto& info) {
    std::string n;
    // GoogleTest allows only letters, digits and underscores, so "the nonce changed" becomes
    // the_nonce_changed. The cast is needed because isalnum is undefined for negative values.
    for (const char* p = info.param.name; *p; ++p) n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
});

TEST_F(Security, ChangingTheEnvelopeInMemoryAfterSigningIsCaught) {
    KalvorBlock* body = nullptr;
    KalvorEnvelope* env = order("ABC-123", 7, false, false, &body);
    ASSERT_EQ(KalvorSecAddSignWithFile(env, KALVOR_SEC_SIGN_RSA_SHA256, key_b.c_str(), nullptr), KALVOR_OK);
    EXPECT_EQ(KalvorSecVerifySignWithFile(env, pub_b.c_str()), KALVOR_OK);
    // The change is made to the tree and never passes through text. Verification must therefore
    // compute the digest afresh on each call and not rely on the earlier success.
    int qty = 8;
    KalvorBlockSetChildValueMB(body, "qty", "int", &qty);
    EXPECT_EQ(KalvorSecVerifySignWithFile(env, pub_b.c_str()), KALVOR_E_SEC_VERIFY);
    KalvorEnvelopeRelease(env);
}

TEST_F(Security, RefusesWhatItCannotDoWithClearCodes) {
    KalvorEnvelope* env = order("ABC-123", 7, true, false);
    const std::string before = envelope_text(env);
    const std::string missing = dir + "/missing.pem";
    const std::string not_key = dir + "/not-a-key.pem";
    // Has the right PEM markers around something that is no key, so reading the file works and
    // decoding it has to fail. The missing file covers the other way to fail.
    kalvor_test::write_file(not_key, "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");

    // Method 5 is refused here, while 6 is taken further down with the same key, so the number is
    // what causes this error.
    EXPECT_EQ(KalvorSecAddSignWithFile(env, 5, key_b.c_str(), nullptr), KALVOR_E_SEC_ALGORITHM);
    const char* detail = nullptr;
    KalvorSecGetLastErrorDetail(&detail);
    EXPECT_STRNE(detail, "");
    // It is the thread's last error detail too, which the next toolkit call
    // clears; the security detail stays until the next KalvorSec call.
    const char* thread_detail = nullptr;
    KalvorGetLastErrorDetail(&thread_detail);
    EXPECT_STREQ(thread_detail, detail);
    // Made mainly for its side effect: building the text calls the toolkit, which clears the
    // thread's detail but leaves the security one.
    EXPECT_NE(envelope_text(env), "");
    KalvorGetLastErrorDetail(&thread_detail);
    EXPECT_STREQ(thread_detail, "");
    KalvorSecGetLastErrorDetail(&detail);
    EXPECT_NE(std::string(detail).find("signature method 5"), std::string::npos) << detail;
    // A public key cannot sign, and likewise cannot decrypt a few lines below. Both are reported
    // as key errors, as a missing file is, and not as failures of the operation.
    EXPECT_EQ(KalvorSecAddSignWithFile(env, 6, pub_b.c_str(), nullptr), KALVOR_E_SEC_KEY);
    EXPECT_EQ(KalvorSecAddSignWithFile(env, 6, missing.c_str(), nullptr), KALVOR_E_SEC_KEY);
    EXPECT_EQ(KalvorSecEncWithFile(env, not_key.c_str()), KALVOR_E_SEC_KEY);
    EXPECT_EQ(KalvorSecEncWithFile(env, missing.c_str()), KALVOR_E_SEC_KEY);
    EXPECT_EQ(KalvorSecDecWithFile(env, pub_a.c_str()), KALVOR_E_SEC_KEY);
    EXPECT_EQ(KalvorSecVerifySignWithFile(env, pub_b.c_str()), KALVOR_E_SEC_VERIFY);  // unsigned
    // Covers all the refusals above at once, on an envelope that has a marked element and so could
    // have been changed.
    EXPECT_EQ(envelope_text(env), before);  // nothing half-done was left behind

    EXPECT_EQ(KalvorSecEncWithFile(nullptr, pub_a.c_str()), KALVOR_E_NULL_ARGUMENT);
    EXPECT_EQ(KalvorSecDecWithFile(env, nullptr), KALVOR_E_NULL_ARGUMENT);
    EXPECT_EQ(KalvorSecAddSignWithFile(nullptr, 6, key_b.c_str(), nullptr), KALVOR_E_NULL_ARGUMENT);
    EXPECT_EQ(KalvorSecVerifySignWithFile(env, nullptr), KALVOR_E_NULL_ARGUMENT);

    ASSERT_EQ(KalvorSecAddSignWithFile(env, 6, key_b.c_str(), nullptr), KALVOR_OK);
    // A second signature on the same envelope is refused, in line with the verifier, which takes
    // exactly one.
    EXPECT_EQ(KalvorSecAddSignWithFile(env, 6, key_b.c_str(), nullptr), KALVOR_E_SEC_SIGN);
    KalvorEnvelopeRelease(env);
}

TEST_F(Security, SettingUpTheCryptoLeavesEntityExpansionOff) {
    // The envelope has a marked element so that the cryptography really runs before the settings
    // are read.
    KalvorEnvelope* env = order("X", 1, true, false);
    ASSERT_EQ(KalvorSecEncWithFile(env, pub_a.c_str()), KALVOR_OK);
    KalvorEnvelopeRelease(env);
    // These are libxml2's defaults for parsers made later. Were either switched on, documents
    // parsed afterwards could have entities expanded or external DTDs loaded.
    EXPECT_EQ(xmlSubstituteEntitiesDefaultValue, 0);
    EXPECT_EQ(xmlLoadExtDtdDefaultValue, 0);
}

TEST_F(Security, TheXmlsecToolChecksWhatWeMake) {
    std::string signed_file = dir + "/signed.xml";
    kalvor_test::write_file(signed_file, protected_order());
    // The tool must be told which kind of reference to follow; empty stands for the whole
    // document, the form the toolkit signs.
    auto ok =
        run({"xmlsec1", "verify", "--pubkey-pem", pub_b, "--enabled-reference-uris", "empty", signed_file});
    EXPECT_EQ(ok.status, 0) << ok.err;
    // Without this run, a tool that accepted everything would pass the check above.
    auto wrong =
        run({"xmlsec1", "verify", "--pubkey-pem", pub_a, "--enabled-reference-uris", "empty", signed_file});
    EXPECT_NE(wrong.status, 0);

    // The tool decrypts one EncryptedData per run.
    KalvorEnvelope* env = order("ABC-123", 7, true, false);
    ASSERT_EQ(KalvorSecEncWithFile(env, pub_a.c_str()), KALVOR_OK);
    std::string sealed_file = dir + "/sealed.xml";
    kalvor_test::write_file(sealed_file, envelope_text(env));
    KalvorEnvelopeRelease(env);
    auto dec = run({"xmlsec1", "decrypt", "--privkey-pem", key_a, sealed_file});
    EXPECT_EQ(dec.status, 0) << dec.err;
    // Searching for the value together with its end tag shows that the text came back in its place
    // inside the code element.
    EXPECT_NE(dec.out.find("ABC-123</code>"), std::string::npos) << dec.out;
}

TEST_F(Security, ANonceTravelsSignedAndIsReadBack) {
    KalvorEnvelope* env = order("ABC-123", 7, false, false);
    // Taken in whole seconds before the nonce is made, so the creation time must lie between this
    // and the clock at the check, both ends included.
    const long long before = time(nullptr);
    ASSERT_EQ(KalvorSecAddNonce(env, nullptr), KALVOR_OK);
    EXPECT_EQ(KalvorSecAddNonce(env, nullptr), KALVOR_E_SEC_SIGN);  // one per message
    ASSERT_EQ(KalvorSecAddSignWithFile(env, KALVOR_SEC_SIGN_RSA_SHA256, key_b.c_str(), nullptr), KALVOR_OK);
    // The nonce is read from a second envelope parsed from the text, so the result cannot come
    // from anything remembered with the first.
    KalvorEnvelope* got = parse(envelope_text(env));
    KalvorEnvelopeRelease(env);
    ASSERT_EQ(KalvorSecVerifySignWithFile(got, pub_b.c_str()), KALVOR_OK);
    char nonce[KALVOR_SEC_NONCE_SIZE];
    long long created = 0;
    ASSERT_EQ(KalvorSecGetNonce(got, nonce, sizeof nonce, &created), KALVOR_OK);
    // Base64 writes 4 characters for every 3 bytes begun: 16 bytes make 6 groups, hence 24
    // characters.
    EXPECT_EQ(strlen(nonce), 24u) << nonce;  // 16 random bytes in base64
    EXPECT_GE(created, before);
    EXPECT_LE(created, time(nullptr));
    char small[8];
    // Eight bytes cannot hold 24 characters and the terminating zero. The call must refuse and not
    // return a shortened nonce, which could match another one.
    EXPECT_EQ(KalvorSecGetNonce(got, small, sizeof small, &created), KALVOR_E_SEC_VERIFY);
    KalvorEnvelopeRelease(got);

    // Two fresh nonces differ; a given one is taken as it is, if it is a
    // plain base64 token.
    std::string seen[2];
    for (std::string& n : seen) {
        KalvorEnvelope* e = order("X", 1, false, false);
        ASSERT_EQ(KalvorSecAddNonce(e, nullptr), KALVOR_OK);
        ASSERT_EQ(KalvorSecGetNonce(e, nonce, sizeof nonce, &created), KALVOR_OK);
        n = nonce;
        KalvorEnvelopeRelease(e);
    }
    EXPECT_NE(seen[0], seen[1]);
    // Among the refused values are one with a space, one with markup and one of 64 digits, which
    // has only valid characters but is too long. Each must leave the envelope's text as it was.
    for (const char* bad :
         {"", "a b", "x\n<y/>", "0123456789012345678901234567890123456789012345678901234567890123"}) {
        KalvorEnvelope* e = order("X", 1, false, false);
        const std::string text = envelope_text(e);
        EXPECT_EQ(KalvorSecAddNonce(e, bad), KALVOR_E_SEC_SIGN) << bad;
        EXPECT_EQ(envelope_text(e), text);
        KalvorEnvelopeRelease(e);
    }
}

TEST_F(Security, ANonceIsReadOnlyFromTheSecurityBlockItself) {
    const std::string nonce = "<s:Nonce>QUJD</s:Nonce><s:Created>2030-01-01T00:00:00Z</s:Created>";
    // The expected code stands in the row, so the one accepted form and its refused variants run
    // through the same steps.
    struct {
        const char* name;
        std::string header;
        int rc;
    } cases[] = {
        {"in the block", "<s:Security xmlns:s=\"" KALVOR_SECURITY_NS "\">" + nonce + "</s:Security>",
         KALVOR_OK},
        {"inside the signature's KeyInfo",
         "<s:Security xmlns:s=\"" KALVOR_SECURITY_NS "\"><ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/"
         "xmldsig#\"><ds:KeyInfo>" +
             nonce + "</ds:KeyInfo></ds:Signature></s:Security>",
         KALVOR_E_SEC_VERIFY},
        {"twice",
         "<s:Security xmlns:s=\"" KALVOR_SECURITY_NS "\">" + nonce + "<s:Nonce>REVG</s:Nonce></s:Security>",
         KALVOR_E_SEC_VERIFY},
        {"a time of another form",
         "<s:Security xmlns:s=\"" KALVOR_SECURITY_NS "\"><s:Nonce>QUJD</s:Nonce><s:Created>2030-01-01 "
         "00:00:00</s:Created></s:Security>",
         KALVOR_E_SEC_VERIFY},
    };
    for (const auto& c : cases) {
        std::string doc = kalvor_test::soap_envelope("<m:X xmlns:m=\"urn:x\"/>");
        // The header goes directly before the Body, its place in a SOAP envelope.
        replace_once(doc, "<SOAP-ENV:Body>",
                     "<SOAP-ENV:Header>" + c.header + "</SOAP-ENV:Header><SOAP-ENV:Body>");
        KalvorEnvelope* env = parse(doc);
        ASSERT_NE(env, nullptr) << doc;
        char got[KALVOR_SEC_NONCE_SIZE];
        long long created = 0;
        EXPECT_EQ(KalvorSecGetNonce(env, got, sizeof got, &created), c.rc) << c.name;
        if (c.rc == KALVOR_OK) {
            EXPECT_STREQ(got, "QUJD");
            // Midnight UTC on 1 January 2030 is 21915 days after 1970, and 21915 × 86400 =
            // 1893456000. A result off by whole hours would mean that local time was used.
            EXPECT_EQ(created, 1893456000LL);
        }
        KalvorEnvelopeRelease(env);
    }
}

TEST_F(Security, EncryptedDataOutsideTheBodyIsNeverDecrypted) {
    // A copy of a real EncryptedData (for A's key) slipped into the
    // signature's KeyInfo, which the signature does not cover.
    std::string text = protected_order(/*mark_qty=*/false);
    size_t b = text.find("<EncryptedData"), e = text.find("</EncryptedData>");
    ASSERT_NE(b, std::string::npos) << text;
    // The end tag is 16 characters long, so the copy is a complete element. It is the Body's own,
    // encrypted for A, and A's key could open it if the place were not checked.
    std::string copy = text.substr(b, e + 16 - b);
    replace_once(text, "</ds:SignatureValue>", "</ds:SignatureValue><ds:KeyInfo>" + copy + "</ds:KeyInfo>");
    KalvorEnvelope* env = parse(text);
    ASSERT_EQ(KalvorSecVerifySignWithFile(env, pub_b.c_str()), KALVOR_OK);  // the KeyInfo is unsigned
    const std::string before = envelope_text(env);
    // One encrypted element in the wrong place refuses the whole call, even though the one in the
    // Body is good. Nothing may be decrypted before all places are known to be right.
    EXPECT_EQ(KalvorSecDecWithFile(env, key_a.c_str()), KALVOR_E_SEC_DECRYPT);
    EXPECT_EQ(envelope_text(env), before);  // the Body's one stays sealed too
    EXPECT_EQ(before.find("ABC-123"), std::string::npos);
    KalvorEnvelopeRelease(env);

    // Nor is a marked header element encrypted, to be refused later.
    KalvorEnvelope* marked = order("X", 1, false, false);
    KalvorBlock* head = nullptr;
    ASSERT_EQ(KalvorEnvelopeAddHeaderBlockMB(marked, "Note", &head), KALVOR_OK);
    KalvorString* s = nullptr;
    KalvorStringCreateWithMB("secret", &s);
    KalvorBlockSetChildValueMB(head, "text", "string", &s);
    KalvorStringRelease(s);
    // The mark itself is the same as in the body; only its place in a header block makes it
    // unacceptable.
    mark(head, "text");
    EXPECT_EQ(KalvorSecEncWithFile(marked, pub_a.c_str()), KALVOR_E_SEC_ENCRYPT);
    // The refusal is reported to the caller, since the text is still readable: a program that
    // ignored the code would send it in the clear.
    EXPECT_NE(envelope_text(marked).find(">secret<"), std::string::npos);
    KalvorEnvelopeRelease(marked);
}

// xmlsec1 signs a template of our form but with two References to the
// whole envelope: a valid signature, not the one form we accept.
TEST_F(Security, AValidSignatureWithTwoReferencesIsRefused) {
    // One complete reference with an empty digest for the tool to fill in. It has the enveloped
    // and exclusive canonicalization transforms, and repeating it makes the count the only thing
    // out of the ordinary.
    const std::string ref =
        "<ds:Reference URI=\"\"><ds:Transforms>"
        "<ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
        "<ds:Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/></ds:Transforms>"
        "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
        "<ds:DigestValue/></ds:Reference>";
    std::string doc =
        kalvor_test::soap_envelope("<m:PlaceOrder xmlns:m=\"urn:test:shop\"><qty>7</qty></m:PlaceOrder>");
    replace_once(doc, "<SOAP-ENV:Body>",
                 "<SOAP-ENV:Header><s:Security xmlns:s=\"" KALVOR_SECURITY_NS
                 "\"><ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignedInfo>"
                 "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
                 "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>" +
                     ref + ref +
                     "</ds:SignedInfo><ds:SignatureValue/></ds:Signature></s:Security></SOAP-ENV:Header>"
                     "<SOAP-ENV:Body>");
    const std::string tmpl = dir + "/two-refs.tmpl.xml", signed_file = dir + "/two-refs.xml";
    kalvor_test::write_file(tmpl, doc);
    // The tool fills in the digests and the signature value and writes the result to a second
    // file. It signs with B's key, so the key check below can succeed.
    auto sign = run({"xmlsec1", "sign", "--privkey-pem", key_b, "--enabled-reference-uris", "empty",
                     "--output", signed_file, tmpl});
    ASSERT_EQ(sign.status, 0) << sign.err;
    // Shows that the signature is mathematically good under B's key, so the toolkit's refusal has
    // to come from the form.
    auto check =
        run({"xmlsec1", "verify", "--pubkey-pem", pub_b, "--enabled-reference-uris", "empty", signed_file});
    ASSERT_EQ(check.status, 0) << check.err;

    KalvorEnvelope* env = parse(kalvor_test::read_file(signed_file));
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(KalvorSecVerifySignWithFile(env, pub_b.c_str()), KALVOR_E_SEC_VERIFY);
    const char* detail = nullptr;
    KalvorSecGetLastErrorDetail(&detail);
    // The error code is the same as for a wrong digest. The detail is what shows that the form was
    // refused.
    EXPECT_NE(std::string(detail).find("expected form"), std::string::npos) << detail;
    KalvorEnvelopeRelease(env);
}

}  // namespace
