/*
 * Builds two constant settings objects during static initialization, each a copy of a library
 * default with a few fields changed, so a field not set here keeps its default.
 */
#include "BazaretServiceSettings.h"

// The namespace goes with each call (the method's registration data).

const ServiceHelperSettings kBazaretServiceSettings = [] {
    ServiceHelperSettings s = kServiceHelperDefaults;
    s.flush_reports = 1;
    return s;
}();

const ClientHelperSettings kBazaretServiceCopySettings = [] {
    ClientHelperSettings s = kClientHelperDefaults;
    s.report_as_service = 1;
    s.invoke_response_label = "raw response";
    s.param_checks_presence = 0;
    s.param_memory_code = SAMPLE_E_SERVICE_MEMORY;
    s.dump_for_log = 1;
    return s;
}();
