// The two report formats of the samples, client and service.
#include "internal.h"

using sample_helpers::ClientSettings;
using sample_helpers::ServiceSettings;

// Writes a failed step as two lines, in a client or a service format. Failed follows the client
// settings and may switch to the service format, while ServiceFailed uses that format directly;
// both return true for a non-zero status, so a call can be reported and tested in one condition.
void ReportClientError(const char* name, const char* phrase, int code) {
    // Four digits is a minimum: 0x80002 prints as it is, and as 0x00080002 with eight. The cast
    // through unsigned int keeps a negative code from widening to sixteen digits.
    if (ClientSettings().code_digits == 8)
        fprintf(stderr, "%s function error: Cannot %s\n ---> Kalvor Error Code: 0x%08lx\n", name, phrase,
                static_cast<unsigned long>(static_cast<unsigned int>(code)));
    else
        fprintf(stderr, "%s function error: Cannot %s\n ---> Kalvor Error Code: 0x%04x\n", name, phrase,
                static_cast<unsigned int>(code));
}

FILE* ServiceReportStream(void) {
    FILE* stream = ServiceSettings().report_stream;
    return stream ? stream : stderr;
}

void ReportServiceError(const char* name, const char* phrase, int code) {
    FILE* out = ServiceReportStream();
    fprintf(out, "%s: Cannot %s\n ---> Kalvor Error Code: 0x%04x\n", name, phrase,
            static_cast<unsigned int>(code));
    if (ServiceSettings().flush_reports) fflush(out);
}

void ReportHelperError(const char* name, const char* phrase, int code) {
    if (ClientSettings().report_as_service)
        ReportServiceError(name, phrase, code);
    else
        ReportClientError(name, phrase, code);
}

namespace sample_helpers {

bool Failed(const char* name, int ret, const char* phrase) {
    if (ret) ReportHelperError(name, phrase, ret);
    return ret != 0;
}

bool ServiceFailed(const char* name, int ret, const char* phrase) {
    if (ret) ReportServiceError(name, phrase, ret);
    return ret != 0;
}

}  // namespace sample_helpers
