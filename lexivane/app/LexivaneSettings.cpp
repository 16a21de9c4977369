/*
 * Answers where the service is, how long a call may take and whether choices are remembered, from
 * the environment, the build's values and the profile. Nothing is cached: each call reads its
 * source again. The encode and decode pair carries the texts that the favourites and the view
 * store.
 */
#include "LexivaneSettings.h"

#include <kwin/App.h>

#include <kalvor_build_settings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace {
// A variable that is set but empty counts as unset here; for the timeouts, being set at all is
// enough to give 0.
std::string Setting(const char* variable, const char* built_in) {
    const char* value = std::getenv(variable);
    return value && *value ? value : built_in;
}
const char kRememberKey[] = "RememberChoices";
}  // namespace

std::string LexivaneEndpoint() { return Setting("LEXIVANE_ENDPOINT", LEXIVANE_ENDPOINT); }
std::string LexivaneInfoPage() { return Setting("LEXIVANE_INFO_PAGE", LEXIVANE_INFO_PAGE); }

LexivaneTimeouts LexivaneCallTimeouts() {
    auto own = [](const char* variable, long built_in) { return std::getenv(variable) ? 0L : built_in; };
    return {own("KALVOR_CONNECT_TIMEOUT_MS", 5000), own("KALVOR_TIMEOUT_MS", 15000)};
}

bool LexivaneRemembersChoices() {
    CWinApp* app = kwin::CurrentApp();
    return app && app->GetProfileInt(kLexivaneProfileSection, kRememberKey, 0) == 1;
}

void SetLexivaneRemembersChoices(bool on) {
    if (CWinApp* app = kwin::CurrentApp())
        app->WriteProfileInt(kLexivaneProfileSection, kRememberKey, on ? 1 : 0);
}

std::string EncodeProfileText(const std::string& text) {
    std::string value = "\"";
    // A line feed between a and b becomes a\x0ab. The two digits are fixed, so decoding does not
    // take the b for a third one.
    for (unsigned char c : text) {
        if (c == '\\') {
            value += "\\\\";
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            value += escaped;
        } else {
            value += static_cast<char>(c);
        }
    }
    return value + "\"";
}

std::string DecodeProfileText(const std::string& value) {
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return value;
    std::string text;
    for (size_t i = 1; i + 1 < value.size(); ++i) {
        char c = value[i];
        // The bounds keep the closing quote out of an escape: in "\\" the size is 4, and 1 + 2 < 4
        // holds.
        if (c == '\\' && i + 2 < value.size() && value[i + 1] == '\\') {
            text += '\\';
            ++i;
        } else if (c == '\\' && i + 4 < value.size() && value[i + 1] == 'x' &&
                   std::isxdigit(static_cast<unsigned char>(value[i + 2])) &&
                   std::isxdigit(static_cast<unsigned char>(value[i + 3]))) {
            text += static_cast<char>(std::strtol(value.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            text += c;
        }
    }
    return text;
}
