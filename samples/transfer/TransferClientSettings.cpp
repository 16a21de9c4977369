#include "TransferClientSettings.h"

#include "Transfer.h"

const ClientHelperSettings kTransferClientSettings = {
    8,                      // code_digits
    0,                      // report_as_service
    1,                      // invoke_prints_charset
    "request",              // invoke_request_label
    "response",             // invoke_response_label
    1,                      // dump_end_on_new_line
    1,                      // param_checks_presence
    "create KalvorString",  // param_string_phrase
    1,                      // param_copy_by_allocator
    SAMPLE_E_GENERIC,       // param_memory_code
    1,                      // fault_through_elements
    TRANSACTION_NS,         // service_namespace
};
