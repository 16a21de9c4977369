// Shared by the security library's source files. Not installed.
#pragma once

#include "internal.h"

#include <kalvor/KalvorSecurity.h>

#include <xmlsec/xmlsec.h>
#include <xmlsec/keys.h>
#include <xmlsec/keysmngr.h>

#include <string>
#include <vector>

namespace kalvor_sec {

// Set up xmlsec and OpenSSL once per process (setup.cpp). Returns KALVOR_OK
// or KALVOR_E_SEC_UNAVAILABLE, the same answer on every later call.
int ensure_setup();

// Starts a public call: clears the thread's last-error detail.
void begin_call();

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

// A keys manager holding only key (taken over, also on failure).
int make_keys_manager(xmlSecKeyPtr key, xmlSecKeysMngrPtr* mngr);

// The security namespace URI of the "encrypt" marker and the header block.
const char* security_ns();

// Tree helpers (encryption.cpp, signature.cpp).
bool is_element(xmlNodePtr node, const char* name, const char* ns);
std::vector<xmlNodePtr> child_elements(xmlNodePtr node);
void collect_elements(xmlNodePtr node, const char* name, const char* ns,
                      std::vector<xmlNodePtr>& found);
std::string attribute(xmlNodePtr node, const char* name);

}  // namespace kalvor_sec
