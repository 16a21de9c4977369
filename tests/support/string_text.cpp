/*
 * Reads a toolkit string's text and releases the string.
 */
#include "string_text.h"

#include <kalvor/Kalvor.hpp>

namespace kalvor_test {

std::string take_text(KalvorString* s, const std::string& unreadable) {
    if (!s) return unreadable;
    // Owns s until the return value is built.
    kalvor::String owned(s);
    return kalvor::text_of(s).value_or(unreadable);
}

}  // namespace kalvor_test
