// The installed settings of the message helpers.
#include "internal.h"

const ClientHelperSettings kClientHelperDefaults = {
    4,                 // code_digits
    0,                 // report_as_service
    0,                 // invoke_prints_charset
    NULL,              // invoke_request_label: no request dump
    "response",        // invoke_response_label
    1,                 // dump_end_on_new_line
    1,                 // param_checks_presence
    NULL,              // param_string_phrase: made while reading
    0,                 // param_copy_by_allocator
    SAMPLE_E_GENERIC,  // param_memory_code
    0,                 // fault_through_elements
    NULL,              // service_namespace
    0,                 // dump_for_log
};

const ServiceHelperSettings kServiceHelperDefaults = {
    NULL,                    // report_stream: standard error
    0,                       // flush_reports
    NULL,                    // service_namespace
    "CreateResponseCommon",  // response_common_name
};

namespace {
ClientHelperSettings g_client = kClientHelperDefaults;
ServiceHelperSettings g_service = kServiceHelperDefaults;
}  // namespace

void SetClientHelperSettings(const ClientHelperSettings* settings) {
    g_client = settings ? *settings : kClientHelperDefaults;
}

const ClientHelperSettings* GetClientHelperSettings(void) { return &g_client; }

void SetServiceHelperSettings(const ServiceHelperSettings* settings) {
    g_service = settings ? *settings : kServiceHelperDefaults;
}

const ServiceHelperSettings* GetServiceHelperSettings(void) { return &g_service; }

namespace sample_helpers {

const ClientHelperSettings& ClientSettings() { return g_client; }
const ServiceHelperSettings& ServiceSettings() { return g_service; }

}  // namespace sample_helpers
