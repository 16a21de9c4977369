// What a sample's main needs besides the helpers: its exit status and its
// name for the usage text.
#include "SampleProgram.h"

int SampleExitStatus(int code) {
    if (code != 0 && (code & 0xff) == 0) return 1;
    return code;
}

const char* SampleProgramName(const char* argv0) {
    const char* name = argv0 ? argv0 : "";
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}
