// A toolkit string handed back by a call, as the text a test compares.
#pragma once

#include <kalvor/KalvorClient.h>

#include <string>

namespace kalvor_test {

// The text of s, which is then released (a null s is left alone);
// unreadable when s is null or its text cannot be read.
std::string take_text(KalvorString* s, const std::string& unreadable = "");

}  // namespace kalvor_test
