// Message helpers shared by the console samples (link kalvor_samples_common).
//
// Usage: a program installs its settings once at start-up, before any other
// call, then uses the helpers as plain functions over toolkit handles:
//
//   client:   static const ClientHelperSettings kMyClientSettings = {...};
//             SetClientHelperSettings(&kMyClientSettings);
//   service:  ServiceHelperSettings s = kMyServiceSettings;
//             s.report_stream = log_or_stderr;
//             SetServiceHelperSettings(&s);
//
// A service that also uses the dump, parameter and attribute helpers installs
// client settings with report_as_service set: they then report in the
// service format on the service report stream.
//
// Every helper returns 0 or the toolkit's code unchanged, or
// SAMPLE_E_GENERIC for a broken precondition; it reports its own failure once
// and the caller adds one report under its own name (ReportClientError /
// ReportServiceError). Texts handed back are malloc'ed; the caller frees them.
// Envelopes handed back belong to the caller; on failure a builder releases
// what it made and leaves its envelope out-parameter NULL.
//
// The forms without a namespace argument are overloads that use the service
// namespace of the installed settings.
#pragma once

#include <cstdio>

#include <kalvor/KalvorClient.h>

#include "SampleProgram.h"

// ---- Result codes of the samples ---------------------------------------

#define SAMPLE_E_GENERIC 0x10000001         // missing envelope/stream/block, namespace, memory
#define SAMPLE_E_FOREIGN_NAMESPACE (-1)     // request block in another namespace (service)
#define SAMPLE_E_SERVICE_MEMORY 0x00010001  // allocation failure, service parameter reader

// ---- Settings ------------------------------------------------------------

// What differs between the programs that use the message helpers.
struct ClientHelperSettings {
    int code_digits;                    // 4: "0x%04x", 8: "0x%08lx" in error reports
    int report_as_service;              // report in the service format on the service
                                        // report stream (a service's copies)
    int invoke_prints_charset;          // InvokeService prints "char=%s\n"
    const char* invoke_request_label;   // InvokeService dumps the request; NULL = no dump
    const char* invoke_response_label;  // label of InvokeService's response dump
    int dump_end_on_new_line;           // end line "\n===== end ..." instead of "===== end ..."
    int param_checks_presence;          // GetStringParameter: absent child = 0 and NULL text
    const char* param_string_phrase;    // GetStringParameter creates its toolkit string
                                        // first, with this report phrase; NULL = the
                                        // toolkit creates it while reading
    int param_copy_by_allocator;        // copy with KalvorStringGetStringMBWithAllocator
    int param_memory_code;              // code of "allocate memory" in GetStringParameter
    int fault_through_elements;         // ParseFaultMessage(block) prints through
                                        // ParseFaultElement
    const char* service_namespace;      // namespace of the forms without a namespace
                                        // argument; NULL = none fixed
    int dump_for_log;                   // WriteLabeledMessage writes into a service
                                        // log: bounded, control characters escaped
                                        // (see "Service logs")
};

// The defaults: four-digit codes in the client format, no charset line and
// no request dump in InvokeService, response dumps labelled "response" and
// ended on a line of their own, an absent parameter read as NULL text, the
// four fault parts printed directly, no namespace fixed, dumps whole.
extern const ClientHelperSettings kClientHelperDefaults;

// Installs a copy of settings (NULL = kClientHelperDefaults).
void SetClientHelperSettings(const ClientHelperSettings* settings);
const ClientHelperSettings* GetClientHelperSettings();

// What differs between the services that use the service helpers.
struct ServiceHelperSettings {
    FILE* report_stream;               // NULL = standard error
    int flush_reports;                 // fflush the stream after each report
    const char* service_namespace;     // namespace of the forms without a namespace
                                       // argument
    const char* response_common_name;  // report name of CreateResponseCommon
};

// The defaults: reports on standard error, not flushed, no namespace fixed,
// CreateResponseCommon reporting under its own name.
extern const ServiceHelperSettings kServiceHelperDefaults;

// Installs a copy of settings (NULL = kServiceHelperDefaults).
void SetServiceHelperSettings(const ServiceHelperSettings* settings);
const ServiceHelperSettings* GetServiceHelperSettings();

// ---- Reports -------------------------------------------------------------

// "%s function error: Cannot %s\n ---> Kalvor Error Code: 0x%04x\n" on
// standard error (0x%08lx with code_digits 8).
void ReportClientError(const char* name, const char* phrase, int code);

// "%s: Cannot %s\n ---> Kalvor Error Code: 0x%04x\n" on the report stream.
void ReportServiceError(const char* name, const char* phrase, int code);

// A helper's failure in the format the client settings ask for: the service
// format for report_as_service, else the client format.
void ReportHelperError(const char* name, const char* phrase, int code);

// The service report stream (standard error unless the settings name one).
FILE* ServiceReportStream();

// ---- Service logs ---------------------------------------------------------

// A log reaching this size is moved to "<log>.1" (replacing an older one)
// when a service opens it, so that a log and its predecessor together stay
// near twice this size.
#define SAMPLE_LOG_ROTATE_BYTES (8L * 1024 * 1024)

// A message dump in a log (dump_for_log) shows at most this many bytes of
// the message, then the line "[message of N bytes: the first M are shown]".
#define SAMPLE_LOG_DUMP_BYTES 65536

// Opens the log file at path for appending, rotated first when it is full;
// NULL when it cannot be opened (the caller then logs on standard error).
// The log is its owner's only (0600, made so when it was not), never opened
// through a link, and one that root makes in a folder of another user's is
// that user's.
FILE* OpenServiceLog(const char* path);

// The log at path for a process that outlives a request (a FastCGI build):
// log itself while path still names it, else (another process moved it
// aside, or it could not be opened before: log is NULL) log closed and the
// one at path opened as OpenServiceLog does.
FILE* ReopenServiceLog(FILE* log, const char* path);

// "%s: %s\n" and "%s: %s=\"%s\"\n" on the service report stream, flushed.
// The text and the value are written with control characters escaped ("\n",
// "\r", "\t", "\xHH", and "\\" for a backslash), so that no value can
// start a line of its own. In a dump with dump_for_log, the message's
// control characters are written as character references ("&#10;"), but
// for the serialiser's line breaks after the XML declaration and at the
// end.
void LogServiceLine(const char* name, const char* text);
void LogServiceValue(const char* name, const char* key, const char* value);

// "%s: %s\n" on out with the text escaped as above: a peer's text shown on
// a line of its own that cannot pass for another line (LogServiceLine
// writes through it).
void WriteEscapedLine(FILE* out, const char* name, const char* text);

// ---- Envelope dumps and reading ------------------------------------------

// The serialised envelope (charset NULL = toolkit default), nothing added.
int WriteMessage(KalvorEnvelope* envelope, const char* charset, FILE* out);

// The envelope between "===== begin %s soap message =====" and the end line;
// a NULL label prints as "".
int WriteLabeledMessage(KalvorEnvelope* envelope, const char* charset, const char* label, FILE* out);

// A whole envelope read from in to its end; *envelope belongs to the caller.
int ReadMessage(FILE* in, const char* charset, KalvorEnvelope** envelope);

// ---- Exchange -------------------------------------------------------------

// Posts request to endpoint; the caller sets *response to NULL first and
// releases it after a success. On failure *response is left NULL.
int InvokeService(const char* endpoint, const char* soapaction, const char* charset, KalvorEnvelope* request,
                  KalvorEnvelope** response);

// ---- Attributes and parameters -------------------------------------------

// An attribute on the child element_name of block; value points to the typed
// value (KalvorString * for "string", int for "boolean"). *attr may be NULL.
int AddAttribute(KalvorBlock* block, const char* element_name, const char* attr_name, const char* attr_type,
                 const void* value, KalvorXMLAttr** attr);
int AddAttributeWithNamespace(KalvorBlock* block, const char* element_name, const char* attr_name,
                              const char* attr_type, const void* value, const char* ns_uri,
                              const char* prefix);

// The text of the child name of block, malloc'ed into *text (NULL first). On
// a failure after the allocation *text holds the buffer: the caller frees it.
int GetStringParameter(KalvorBlock* block, const char* name, char** text);

// ---- Faults ----------------------------------------------------------------

// Prints "Fault message:" and the four fault parts on standard error.
int ParseFaultMessage(KalvorBlock* fault);

// The form that hands the four texts back: prints through ParseFaultElement
// (each out-parameter may be NULL; a text stored replaces and frees what was
// there).
int ParseFaultMessage(KalvorBlock* fault, char** faultcode, char** faultstring, char** faultactor,
                      char** detail);
int ParseFaultElement(KalvorBlock* fault, const char* name, char** text);

// ---- Common parts of requests and responses (client) ----------------------

// Checks a response: a Fault is printed, *is_fault set to 1 and 0 returned
// (*block is then the Fault); else *block is the block response_name, which
// must be in ns_uri. No such block: SAMPLE_E_GENERIC without a report.
int ParseResponseCommon(KalvorEnvelope* response, const char* response_name, KalvorBlock** block,
                        const char* ns_uri, int* is_fault);
int ParseResponseCommon(KalvorEnvelope* response, const char* response_name, KalvorBlock** block,
                        int* is_fault);

// A new request with the body block method in ns_uri (prefix "m").
int CreateRequestCommon(KalvorEnvelope** envelope, const char* method, KalvorBlock** block,
                        const char* ns_uri);

// ---- A client operation -----------------------------------------------------

// A client operation's reader of its response envelope: 0, or the code of
// what failed.
typedef int (*ResponseParser)(KalvorEnvelope* response, void* data);

// The rest of a client operation once its request is built: InvokeService;
// after a success parse(response, data) and the release of the response;
// then, on every path, the release of the request. Each failed step is
// reported under name: "invoke service", parse_phrase (NULL: parse reports
// its own failures), "release response envelope", "release request
// envelope". Returns the first failure; *request_release (may be NULL)
// receives the code of the request's release.
int SendAndParse(const char* name, const char* endpoint, const char* soapaction, const char* charset,
                 KalvorEnvelope* request, const char* parse_phrase, ResponseParser parse, void* data,
                 int* request_release);

// Releases an operation's request envelope, reporting "release request
// envelope" under name when that fails; for an operation that ends before
// its request is sent.
int ReleaseRequestEnvelope(const char* name, KalvorEnvelope* request);

// ---- Messaging header and asynchronous calls ------------------------------

// Adds the messaging header block to envelope (reports "CreateRequestCommon"):
// ttl and async when async_flag is exactly "true"; a forwarder when
// hop_count >= 0 or path_count > 0.
int AddMessagingHeaderBlock(KalvorEnvelope* envelope, const char* async_flag, int hop_count,
                            char** forward_paths, int path_count);

// A new request with the messaging header block and the body block method in
// the settings' namespace.
int CreateRequestCommon(KalvorEnvelope** envelope, const char* method, const char* async_flag, int hop_count,
                        char** forward_paths, int path_count, KalvorBlock** block);

// The message id of the messaging server's answer (NULL when absent); a
// Fault answer is printed and leaves *message_id unset.
int ParseServerResponse(KalvorEnvelope* response, char** message_id);

// The rest of an asynchronous call once its request is built (reports under
// name): sends it, writes the answer to answer_stream, reads the message id
// and releases both envelopes. *is_fault (may be NULL) is set to 1 when the
// answer was a Fault.
int SendAsyncRequest(const char* name, const char* endpoint, const char* soapaction, const char* charset,
                     KalvorEnvelope* request, FILE* answer_stream, char** message_id, int* is_fault);

// Reads a saved answer from in, sends it back unchanged and parses the
// response with parse (reports under name, e.g. "GetResult").
int ResendSavedAnswer(const char* name, FILE* in, const char* endpoint, const char* soapaction,
                      const char* charset, ResponseParser parse, void* data);

// ---- Common parts of requests and responses (service) ---------------------

// Finds the body block method and checks it is in ns_uri: -1 when not.
int ParseRequestCommon(KalvorEnvelope* request, const char* method, KalvorBlock** block, const char* ns_uri);
int ParseRequestCommon(KalvorEnvelope* request, const char* method, KalvorBlock** block);

// A new response with the body block name in ns_uri (prefix "m").
int CreateResponseCommon(KalvorEnvelope** response, const char* name, KalvorBlock** block,
                         const char* ns_uri);
int CreateResponseCommon(KalvorEnvelope** response, const char* name, KalvorBlock** block);

// A complete fault response: faultcode, faultstring, then faultactor and
// detail when given (NULL = left out).
int CreateFaultMessage(KalvorEnvelope** response, const char* ns_uri, const char* faultcode,
                       const char* faultstring, const char* faultactor, const char* detail);
int CreateFaultMessage(KalvorEnvelope** response, const char* faultcode, const char* faultstring,
                       const char* faultactor, const char* detail);
