// Shared by the security library's source files. Not installed.
#pragma once

#include "internal.h"

#include <kalvor/KalvorSecurity.h>

#include <xmlsec/xmlsec.h>
#include <xmlsec/keys.h>
#include <xmlsec/keysmngr.h>
#include <xmlsec/transforms.h>

#include <memory>
#include <string>
#include <vector>

namespace kalvor::security {

// Starts a KalvorSec call (setup.cpp): clears the call's detail, refuses a
// NULL envelope or key file, and sets up xmlsec and OpenSSL once per process
// (KALVOR_E_SEC_UNAVAILABLE, the same answer on every later call, when that
// fails).
int begin_call(KalvorEnvelope* env, const char* key_file);

// Ends it: a failure's detail becomes the thread's last error detail too.
int end_call(int code);

// Runs the body of a KalvorSec call on env with a key file, as every C
// entry point of the toolkit runs: no exception leaves it.
template <typename Body>
int security_call(KalvorEnvelope* env, const char* key_file, Body&& body) {
    return guarded([&] {
        int rc = begin_call(env, key_file);
        return end_call(rc == KALVOR_OK ? body() : rc);
    });
}

// The same for a call that reads no key file: begin_call then checks only
// the envelope.
template <typename Body>
int envelope_call(KalvorEnvelope* env, Body&& body) {
    return security_call(env, "", body);
}

// Records why a call failed (with the first message xmlsec reported during
// the call, if any) and returns code.
int fail(int code, const std::string& what);

// Which half of a key pair a call needs.
enum class KeyUse { Public, Private };

// Reads an RSA key from a PEM file (keys.cpp). KeyUse::Public takes a public
// key, an X.509 certificate or a private key; KeyUse::Private only a private
// key, decrypted with password when one is given. On KALVOR_OK *key belongs
// to the caller (xmlSecKeyDestroy).
int load_key(const char* path, KeyUse use, const char* password, xmlSecKeyPtr* key);

struct DestroyKeysManager {
    void operator()(xmlSecKeysMngrPtr mngr) const { xmlSecKeysMngrDestroy(mngr); }
};
using KeysManager = std::unique_ptr<xmlSecKeysMngr, DestroyKeysManager>;

// A keys manager holding only the key in path (keys.cpp).
int load_keys_manager(const char* path, KeyUse use, KeysManager& mngr);

// The security namespace URI of the "encrypt" marker and the header block.
const char* security_ns();

// The local name of that header block.
constexpr const char* kSecurityBlock = "Security";

constexpr const char* kDsigNs = "http://www.w3.org/2000/09/xmldsig#";

// The URI that names an algorithm in XML Encryption and Signature.
inline const char* href(xmlSecTransformId id) { return reinterpret_cast<const char*>(id->href); }

// Tree helpers (setup.cpp).
bool is_element(xmlNodePtr node, const char* name, const char* ns);
std::vector<xmlNodePtr> child_elements(xmlNodePtr node);
std::string attribute(xmlNodePtr node, const char* name);

// The SOAP parts of an envelope's root: its one Header or Body child
// (nullptr when there is none, or more than one), and the Security header
// blocks, direct children of the Header in the security namespace.
xmlNodePtr soap_header(xmlNodePtr root);
xmlNodePtr soap_body(xmlNodePtr root);
std::vector<xmlNodePtr> security_blocks(xmlNodePtr root);

// Adds an empty Security header block (and the Header when missing) through
// the toolkit; nullptr when that fails. remove_security_block takes back
// what add_security_block added.
xmlNodePtr add_security_block(KalvorEnvelope* env);
void remove_security_block(xmlNodePtr block, bool had_header);

// The elements from node and its following siblings down, in document
// order, for which matches(element) is true. Below a match the search goes
// on only when below_matches is true.
template <typename Match>
void collect(xmlNodePtr node, const Match& matches, bool below_matches, std::vector<xmlNodePtr>& found) {
    for (xmlNodePtr c = node; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        const bool match = matches(c);
        if (match) found.push_back(c);
        if (!match || below_matches) collect(c->children, matches, below_matches, found);
    }
}

}  // namespace kalvor::security
