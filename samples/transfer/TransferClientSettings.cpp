/*
 * Builds one constant settings object by changing a local copy of the shared helper defaults
 * inside a lambda, leaving those defaults themselves untouched.
 */
#include "TransferClientSettings.h"

#include "Transfer.h"

// The defaults but for these.
const ClientHelperSettings kTransferClientSettings = [] {
    ClientHelperSettings s = kClientHelperDefaults;
    s.code_digits = 8;
    s.invoke_prints_charset = 1;
    s.invoke_request_label = "request";
    s.param_string_phrase = "create KalvorString";
    s.param_copy_by_allocator = 1;
    s.fault_through_elements = 1;
    s.service_namespace = TRANSACTION_NS;
    return s;
}();
