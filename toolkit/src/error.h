// The C boundary of the toolkit: the detail of a thread's last failure, and
// the guard every extern "C" entry point runs its body in (error.cpp).
// Not installed.
#pragma once

#include <kalvor/KalvorClient.h>

#include <string>

namespace kalvor {

// What KalvorGetLastErrorDetail gives on this thread; "" when none.
const char* last_error_detail() noexcept;

// Sets the detail to text the caller keeps alive until the next toolkit call
// on this thread (a literal, or a string held elsewhere); never allocates.
void point_error_detail(const char* text) noexcept;

// Sets the detail to a copy of text that the thread keeps.
void set_error_detail(std::string text) noexcept;

// Records why a call failed and returns code.
int fail(int code, std::string detail) noexcept;

// Text from outside (a parser's message quoting a document, a setting's
// value) as a detail or a faultstring may quote it: valid UTF-8 kept, any
// other byte and every control character written as \xNN (tab, CR and LF
// as a space), cut on a character boundary after max_bytes with "...".
std::string printable_text(const std::string& text, size_t max_bytes);

// The code of the exception being handled (std::bad_alloc and
// std::length_error: KALVOR_E_NO_MEMORY; anything else KALVOR_E_INTERNAL),
// with its detail recorded. Only inside a catch block.
int current_exception_code() noexcept;

// Runs the body of a C entry point so that no exception leaves it: each
// becomes a result code. A try block costs nothing while nothing throws.
// This form is for the calls that read the detail of an earlier failure.
template <typename Body>
int guarded_keeping_detail(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return current_exception_code();
    }
}

// The same for every other call: the detail of an earlier failure is
// cleared first.
template <typename Body>
int guarded(Body&& body) noexcept {
    point_error_detail("");
    return guarded_keeping_detail(body);
}

}  // namespace kalvor
