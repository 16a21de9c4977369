// What the helper source files share; not for the programs.
#pragma once

#include "SampleHelpers.h"

namespace sample_helpers {

// The installed settings.
const ClientHelperSettings& client();
const ServiceHelperSettings& service();

// A failure of a message helper, in the format its settings ask for: the
// client format on standard error, or the service format on the report
// stream for the service copies.
void report(const char* name, const char* phrase, int code);

}  // namespace sample_helpers
