// Build settings of the shop: its namespaces and the files below the prefix.
#pragma once

#include <kalvor/KalvorSecurity.h>
#include <kalvor_build_settings.h>

#define SHOPPING_NS KALVOR_SERVICES_NS("/samples/Bazaret/")
#define SHOPPING_SECURITY_NS KALVOR_SECURITY_NS
#define SHOPPING_SECURITY_PREFIX "s"

#define SHOPPING_DATA_DIR KALVOR_PREFIX "/var/services/Bazaret"
#define SHOPPING_SPEC_FILE SHOPPING_DATA_DIR "/ProductSpec.data"
#define SHOPPING_STOCK_FILE SHOPPING_DATA_DIR "/ProductStock.data"
#define SHOPPING_LOG_FILE SHOPPING_DATA_DIR "/Shopping.log"
#define SHOPPING_KEYS_FILE KALVOR_PREFIX "/services/Bazaret/Shopping.keys"
#define SHOPPING_NONCE_FILE SHOPPING_DATA_DIR "/Shopping.nonces"

// An order is taken while its creation time lies within this many seconds
// of the shop's clock, either way (clocks differ a little); its nonce is
// kept as long. At most SHOPPING_NONCE_CAPACITY nonces are kept at a time.
#define SHOPPING_ORDER_WINDOW 300
#define SHOPPING_NONCE_CAPACITY 100000

// The one signature method both sides use.
#define SHOPPING_SIGN_METHOD KALVOR_SEC_SIGN_RSA_SHA256
