#include "BazaretServiceSettings.h"

const ServiceHelperSettings kBazaretServiceSettings = {
    NULL,                    // report_stream: the program sets its log
    1,                       // flush_reports
    NULL,                    // service_namespace: passed by the caller
    "CreateResponseCommon",  // response_common_name
};

const ClientHelperSettings kBazaretServiceCopySettings = {
    4,                        // code_digits
    1,                        // report_as_service
    0,                        // invoke_prints_charset
    NULL,                     // invoke_request_label
    "raw response",           // invoke_response_label
    1,                        // dump_end_on_new_line
    0,                        // param_checks_presence
    NULL,                     // param_string_phrase
    0,                        // param_copy_by_allocator
    SAMPLE_E_SERVICE_MEMORY,  // param_memory_code
    0,                        // fault_through_elements
    NULL,                     // service_namespace
};
