// DeferixService: the calculator service behind DeferixClient. One request
// per process; the cgi build reports on standard error, the stdio build in
// its log file (standard error when the log cannot be opened).
#include <stdio.h>
#include <string.h>

#include <kalvor/KalvorClient.h>
#include <kalvor/KalvorService.h>
#include <kalvor_build_settings.h>

#include "Deferix.h"
#include "DeferixService.wsdl.h"
#include "SampleHelpers.h"

#ifndef KALVOR_CONNECTION_TYPE
#error "KALVOR_CONNECTION_TYPE must be \"cgi\" or \"stdio\""
#endif

// Offers Add, Subtract, Multiply and Divide as methods of one toolkit service. main picks the
// report stream, starts the toolkit and registers each row of kMethods with the same callback,
// ServiceFunc, giving it the row as data. A request then runs from ServiceFunc through the row's
// handler and RunCalc to Calc, which reads both operands and builds a response or a fault. The
// report stream must be set before anything can fail, and the log closed after the last report.
#define DEFERIX_LOG_FILE KALVOR_PREFIX "/var/services/Deferix/Deferix.log"

// Shared by all faults Calc makes; their texts tell them apart.
static const char* const kFaultCode = "SOAP-ENV:service";

// How the service helpers behave in this program: the defaults but for
// these; main sets the report stream.
static const ServiceHelperSettings kDeferixServiceSettings = [] {
    ServiceHelperSettings s = kServiceHelperDefaults;
    s.service_namespace = DEFERIX_NS;
    s.response_common_name = "CreateRequestCommon";
    return s;
}();

// A handler leaves its answer in *response and returns 0, or returns a non-zero code that RunCalc
// and ServiceFunc each report and pass on.
typedef int (*CalcHandler)(KalvorEnvelope* request, KalvorEnvelope** response);

// One row per method; the row itself is the registration data.
struct MethodRow {
    const char* name;
    CalcHandler handler;
};

// method does three jobs: it names the expected request block, selects the operation and forms the
// response name. A new method therefore needs a branch here as well as a row in kMethods.
static int Calc(const char* method, KalvorEnvelope* request, KalvorEnvelope** response) {
    static const char* const kName = "Calc";
    KalvorBlock* block = NULL;
    if (ParseRequestCommon(request, method, &block) != 0)
        return CreateFaultMessage(response, kFaultCode, "cannont parse common part of request", NULL, NULL);
    double a = 0.0, b = 0.0;
    if (KalvorBlockGetChildValueMB(block, "A", "double", &a) != 0)
        return CreateFaultMessage(response, kFaultCode, "cannont get parameter: operand A", NULL, NULL);
    if (KalvorBlockGetChildValueMB(block, "B", "double", &b) != 0)
        return CreateFaultMessage(response, kFaultCode, "cannont get parameter: operand B", NULL, NULL);

    double result;
    if (strcmp(method, "Add") == 0) {
        result = a + b;
    } else if (strcmp(method, "Subtract") == 0) {
        result = a - b;
    } else if (strcmp(method, "Multiply") == 0) {
        // The last branch takes every other name. That can only be "Divide", as the handlers pass
        // just four fixed names.
        result = a * b;
    } else {
        // Tested before dividing, because floating-point division by zero gives an infinity or NaN
        // and no error, and the client would get that as a result.
        if (b == 0.0)  // negative zero too
            return CreateFaultMessage(response, kFaultCode, "division by zero", NULL, NULL);
        result = a / b;
    }

    // The longest names, "SubtractResponse" and "MultiplyResponse", take 16 characters and a
    // terminator, 17 of the 32 bytes.
    char name[32];
    snprintf(name, sizeof name, "%sResponse", method);
    KalvorBlock* answer = NULL;
    int ret = CreateResponseCommon(response, name, &answer);
    if (ret) {
        ReportServiceError(kName, "create common part of response", ret);
        return ret;
    }
    ret = KalvorBlockSetChildValueMB(answer, "Result", "double", &result);
    if (ret) {
        ReportServiceError(kName, "set result", ret);
        // A response without its Result must not go out, so it is released and the caller's
        // pointer cleared.
        KalvorEnvelopeRelease(*response);
        *response = NULL;
        return ret;
    }
    return 0;
}

static int RunCalc(const char* method, KalvorEnvelope* request, KalvorEnvelope** response) {
    int ret = Calc(method, request, response);
    if (ret) ReportServiceError(method, "complete calc function", ret);
    return ret;
}

// This and the next three only supply the method name, for which the handler form has no
// parameter.
static int Add(KalvorEnvelope* request, KalvorEnvelope** response) {
    return RunCalc("Add", request, response);
}
static int Subtract(KalvorEnvelope* request, KalvorEnvelope** response) {
    return RunCalc("Subtract", request, response);
}
static int Multiply(KalvorEnvelope* request, KalvorEnvelope** response) {
    return RunCalc("Multiply", request, response);
}
static int Divide(KalvorEnvelope* request, KalvorEnvelope** response) {
    return RunCalc("Divide", request, response);
}

// main's registration loop stops at the row whose name is NULL, so that row must stay last.
static const MethodRow kMethods[] = {
    {"Add", Add}, {"Subtract", Subtract}, {"Multiply", Multiply}, {"Divide", Divide}, {NULL, NULL},
};

// The common dispatcher every method is registered with.
static int ServiceFunc(KalvorEnvelope* request, KalvorEnvelope** response, void* data) {
    const MethodRow* row = static_cast<const MethodRow*>(data);
    if (!row || !row->handler) return 0;
    int ret = row->handler(request, response);
    if (ret) ReportServiceError("ServiceFunc", "complete method", ret);
    return ret;
}

int main(void) {
    static const char* const kName = "main";
    FILE* log = NULL;
    // The first letter is enough to tell "stdio" from "cgi". In a cgi build log stays NULL and
    // reports go to standard error.
    if (KALVOR_CONNECTION_TYPE[0] == 's') {
        log = OpenServiceLog(DEFERIX_LOG_FILE);
        if (log) fprintf(log, "start logging...\n");
    }
    // The constant settings are copied because the stream is known only at run time.
    ServiceHelperSettings settings = kDeferixServiceSettings;
    settings.report_stream = log ? log : stderr;
    // Comes before KalvorInitialize, whose failure is already reported through these settings.
    SetServiceHelperSettings(&settings);

    int ret = KalvorInitialize(NULL);
    if (ret) {
        ReportServiceError(kName, "initialize service", ret);
        if (log) fclose(log);
        return SampleExitStatus(ret);
    }

    int status = 0;
    KalvorService* service = NULL;
    ret = KalvorServiceCreateMB(&service, "DeferixService", KALVOR_CONNECTION_TYPE, 0);
    if (ret) {
        ReportServiceError(kName, "create", ret);
        status = ret;
    } else {
        ret = KalvorServiceSetWSDL(service, kServiceWsdl);
        if (ret) ReportServiceError(kName, "set WSDL", ret);
        bool registered = true;
        for (const MethodRow* row = kMethods; row->name; ++row) {
            // The cast only fits the untyped data parameter; ServiceFunc turns it back into a
            // const row and just reads it. kMethods is static, so the pointer stays valid while
            // the service runs.
            ret = KalvorServiceRegisterMB(service, row->name, ServiceFunc, const_cast<MethodRow*>(row));
            if (ret) {
                ReportServiceError(kName, "register method", ret);
                registered = false;
                break;
            }
        }
        // The service runs only with its full set of methods; one failed registration is enough to
        // skip it.
        if (registered) {
            ret = KalvorServiceRun(service);
            if (ret) ReportServiceError(kName, "run service", ret);
        }
        // Reached whether or not the service ran, so a created service is released on each path.
        ret = KalvorServiceRelease(service);
        if (ret) {
            ReportServiceError(kName, "release", ret);
            status = ret;
        }
    }

    KalvorUltimate();
    // Closed only now, as the release above may still report into it.
    if (log) fclose(log);
    return SampleExitStatus(status);
}
