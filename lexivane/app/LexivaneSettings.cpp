/*
 * Looks each setting up in the environment at every call and falls back to built-in values.
 */
#include "LexivaneSettings.h"

#include <kalvor_build_settings.h>

#include <cstdlib>

namespace {
std::string Setting(const char* variable, const char* built_in) {
    const char* value = std::getenv(variable);
    return value && *value ? value : built_in;
}
}  // namespace

std::string LexivaneEndpoint() { return Setting("LEXIVANE_ENDPOINT", LEXIVANE_ENDPOINT); }
std::string LexivaneInfoPage() { return Setting("LEXIVANE_INFO_PAGE", LEXIVANE_INFO_PAGE); }

LexivaneTimeouts LexivaneCallTimeouts() {
    // Only presence counts here: a variable set to an empty string also gives 0, whereas Setting
    // treats empty as unset.
    auto own = [](const char* variable, long built_in) { return std::getenv(variable) ? 0L : built_in; };
    return {own("KALVOR_CONNECT_TIMEOUT_MS", 5000), own("KALVOR_TIMEOUT_MS", 15000)};
}
