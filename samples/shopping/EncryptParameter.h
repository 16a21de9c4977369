// Marking a parameter for encryption, shared by the shop and its client.
#pragma once

#include <kalvor/KalvorClient.h>

// Puts the attribute "encrypt" (boolean true, security namespace, prefix
// "s") on the child parameter_name of the body block block_name, so that
// KalvorSecEncWithFile encrypts its content later. Reports under
// "EncryptParameter" in the format of the installed client settings (the
// client's format in the client, the service's in the shop).
int EncryptParameter(KalvorEnvelope* envelope, const char* block_name, const char* parameter_name);
