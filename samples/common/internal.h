// What the helper source files share; not for the programs.
#pragma once

#include "SampleHelpers.h"

namespace sample_helpers {

// The installed settings.
const ClientHelperSettings& ClientSettings();
const ServiceHelperSettings& ServiceSettings();

// Reports a failed step of name with ReportHelperError; true when ret is a
// failure.
bool Failed(const char* name, int ret, const char* phrase);

// The same with ReportServiceError, for the service helpers.
bool ServiceFailed(const char* name, int ret, const char* phrase);

// A report function: ReportHelperError or ReportServiceError.
typedef void (*Reporter)(const char* name, const char* phrase, int code);

// Checks that block is in ns_uri, reporting under name: "complete namespace
// matching" when the toolkit cannot tell, "match namespace" with
// mismatch_code when the block is elsewhere. Returns 0, the toolkit's code
// or mismatch_code.
int MatchNamespace(const char* name, KalvorBlock* block, const char* ns_uri, int mismatch_code,
                   Reporter report);

// The end of an envelope builder: after a success (ret 0) hands env and
// body out (block may be NULL), after a failure releases env. Returns ret.
int HandOutEnvelope(int ret, KalvorEnvelope* env, KalvorEnvelope** envelope, KalvorBlock* body,
                    KalvorBlock** block);

// What goes into a request before its body block.
typedef int (*RequestHeaderBuilder)(KalvorEnvelope* envelope, const void* data);

// The steps of CreateRequestCommon, reported under that name: a new
// envelope, header(envelope, data) unless header is NULL, then the body
// block method in ns_uri with the prefix "m".
int BuildRequest(KalvorEnvelope** envelope, const char* method, const char* ns_uri,
                 RequestHeaderBuilder header, const void* data, KalvorBlock** block);

// A message's text as a service log shows it (service_log.cpp): its first
// SAMPLE_LOG_DUMP_BYTES with control characters escaped, and a note of its
// full size when it was cut. 0, or SAMPLE_E_GENERIC when writing failed.
int WriteLogDump(const char* text, size_t size, FILE* out);

}  // namespace sample_helpers
