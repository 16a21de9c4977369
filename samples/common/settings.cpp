// Settings of the message helpers, and the two report formats.
#include <kalvor_build_settings.h>

#include "internal.h"

const ClientHelperSettings kDeferixClientSettings = {
    4,                                    // code_digits
    0,                                    // report_as_service
    1,                                    // invoke_prints_charset
    "request",                            // invoke_request_label
    "response",                           // invoke_response_label
    0,                                    // dump_end_on_new_line
    1,                                    // param_checks_presence
    "create value of parameter buffer",   // param_string_phrase
    0,                                    // param_copy_by_allocator
    SAMPLE_E_GENERIC,                     // param_memory_code
    0,                                    // fault_through_elements
    KALVOR_SERVICES_NS("/samples/Deferix/"),
};

const ClientHelperSettings kBazaretClientSettings = {
    4,                                    // code_digits
    0,                                    // report_as_service
    0,                                    // invoke_prints_charset
    NULL,                                 // invoke_request_label: no request dump
    "raw response",                       // invoke_response_label
    1,                                    // dump_end_on_new_line
    0,                                    // param_checks_presence
    NULL,                                 // param_string_phrase: made while reading
    0,                                    // param_copy_by_allocator
    SAMPLE_E_GENERIC,                     // param_memory_code
    0,                                    // fault_through_elements
    NULL,                                 // service_namespace: passed by the caller
};

const ClientHelperSettings kTransferClientSettings = {
    8,                                    // code_digits
    0,                                    // report_as_service
    1,                                    // invoke_prints_charset
    "request",                            // invoke_request_label
    "response",                           // invoke_response_label
    1,                                    // dump_end_on_new_line
    1,                                    // param_checks_presence
    "create KalvorString",                // param_string_phrase
    1,                                    // param_copy_by_allocator
    SAMPLE_E_GENERIC,                     // param_memory_code
    1,                                    // fault_through_elements
    KALVOR_SERVICES_NS("/Transaction/"),
};

// BazaretService's copies of the dump, parameter and attribute helpers.
const ClientHelperSettings kBazaretServiceCopySettings = {
    4,                                    // code_digits
    1,                                    // report_as_service
    0,                                    // invoke_prints_charset
    NULL,                                 // invoke_request_label
    "raw response",                       // invoke_response_label
    1,                                    // dump_end_on_new_line
    0,                                    // param_checks_presence
    NULL,                                 // param_string_phrase
    0,                                    // param_copy_by_allocator
    SAMPLE_E_SERVICE_MEMORY,              // param_memory_code
    0,                                    // fault_through_elements
    NULL,                                 // service_namespace
};

const ServiceHelperSettings kDeferixServiceSettings = {
    NULL,                                 // report_stream: standard error until set
    0,                                    // flush_reports
    KALVOR_SERVICES_NS("/samples/Deferix/"),
    "CreateRequestCommon",                // response_common_name
};

const ServiceHelperSettings kBazaretServiceSettings = {
    NULL,                                 // report_stream: the program sets its log
    1,                                    // flush_reports
    NULL,                                 // service_namespace: passed by the caller
    "CreateResponseCommon",               // response_common_name
};

namespace {
ClientHelperSettings g_client = kDeferixClientSettings;
ServiceHelperSettings g_service = kDeferixServiceSettings;
}  // namespace

void SetClientHelperSettings(const ClientHelperSettings* settings) {
    g_client = settings ? *settings : kDeferixClientSettings;
}

const ClientHelperSettings* GetClientHelperSettings(void) { return &g_client; }

void SetServiceHelperSettings(const ServiceHelperSettings* settings) {
    g_service = settings ? *settings : kDeferixServiceSettings;
}

const ServiceHelperSettings* GetServiceHelperSettings(void) { return &g_service; }

int SampleExitStatus(int code) {
    if (code != 0 && (code & 0xff) == 0) return 1;
    return code;
}

const char* SampleProgramName(const char* argv0) {
    const char* name = argv0 ? argv0 : "";
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

void ReportClientError(const char* name, const char* phrase, int code) {
    if (g_client.code_digits == 8)
        fprintf(stderr, "%s function error: Cannot %s\n ---> Kalvor Error Code: 0x%08lx\n", name,
                phrase, static_cast<unsigned long>(static_cast<unsigned int>(code)));
    else
        fprintf(stderr, "%s function error: Cannot %s\n ---> Kalvor Error Code: 0x%04x\n", name,
                phrase, static_cast<unsigned int>(code));
}

FILE* ServiceReportStream(void) { return g_service.report_stream ? g_service.report_stream : stderr; }

void ReportServiceError(const char* name, const char* phrase, int code) {
    FILE* out = ServiceReportStream();
    fprintf(out, "%s: Cannot %s\n ---> Kalvor Error Code: 0x%04x\n", name, phrase,
            static_cast<unsigned int>(code));
    if (g_service.flush_reports) fflush(out);
}

namespace sample_helpers {

const ClientHelperSettings& client() { return g_client; }
const ServiceHelperSettings& service() { return g_service; }

void report(const char* name, const char* phrase, int code) {
    if (g_client.report_as_service)
        ReportServiceError(name, phrase, code);
    else
        ReportClientError(name, phrase, code);
}

}  // namespace sample_helpers
