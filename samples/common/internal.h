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

}  // namespace sample_helpers
