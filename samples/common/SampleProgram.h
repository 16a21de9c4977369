// What a sample's main needs besides the message helpers (link
// kalvor_samples_common): its exit status and its name for the usage text.
#pragma once

// A process exit status for a result code: the code itself, except that a
// non-zero code whose low byte is 0 becomes 1 so that it never reads as
// success.
int SampleExitStatus(int code);

// The program's name for its usage text: argv0 without what stands up to
// its last path separator ('/' or '\\'); "" for NULL. Points into argv0.
const char* SampleProgramName(const char* argv0);
