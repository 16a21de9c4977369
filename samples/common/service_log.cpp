// A service's log: opened with rotation, owner-only, lines whose values
// cannot forge other lines, and message dumps of bounded size.
#include "internal.h"

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// Writes text to out with every control character escaped: "\n", "\r",
// "\t", "\\" for a backslash, "\xHH" for the others.
void WriteEscaped(FILE* out, const char* text) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        switch (*p) {
        case '\n': fputs("\\n", out); break;
        case '\r': fputs("\\r", out); break;
        case '\t': fputs("\\t", out); break;
        case '\\': fputs("\\\\", out); break;
        default:
            if (*p < 0x20 || *p == 0x7f)
                fprintf(out, "\\x%02x", *p);
            else
                fputc(*p, out);
        }
    }
}

// Opens the log at path for appending, never through a link. A log holds
// what the service saw, so it is its owner's only: made 0600, and made so
// when it was open to others before. One that root makes in a folder of
// another user's is that user's, whom the service runs as otherwise (the
// local stack, started by root, runs its services as a user of its own),
// so that a run as root does not lock the service out of its own log.
FILE* OpenOwnerOnly(const char* path) {
    bool made = true;
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) {
        made = false;
        fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0) return NULL;
    struct stat st;
    if (fstat(fd, &st) == 0 && (st.st_mode & 077) && (st.st_uid == geteuid() || geteuid() == 0))
        fchmod(fd, st.st_mode & 0700);
    std::string folder = path;
    struct stat folder_st;
    if (made && geteuid() == 0 && stat(dirname(&folder[0]), &folder_st) == 0 && folder_st.st_uid != 0) {
        // Should that fail, the log stays root's, written by root's runs.
        const int given = fchown(fd, folder_st.st_uid, folder_st.st_gid);
        (void)given;
    }
    FILE* log = fdopen(fd, "a");
    if (!log) close(fd);
    return log;
}

// Moves the log at path to path.1 when it has reached the rotation size.
// The lock on the open file keeps two starting services from rotating
// twice: the second finds the name taken by a new file and leaves it.
FILE* RotateIfFull(FILE* log, const char* path) {
    int fd = fileno(log);
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return log;
    struct stat open_st, named_st;
    bool rotate = fstat(fd, &open_st) == 0 && open_st.st_size >= SAMPLE_LOG_ROTATE_BYTES &&
                  stat(path, &named_st) == 0 && named_st.st_ino == open_st.st_ino &&
                  named_st.st_dev == open_st.st_dev;
    if (rotate) rotate = rename(path, (std::string(path) + ".1").c_str()) == 0;
    flock(fd, LOCK_UN);
    if (!rotate) return log;
    fclose(log);
    return OpenOwnerOnly(path);
}

}  // namespace

FILE* OpenServiceLog(const char* path) {
    if (!path) return NULL;
    FILE* log = OpenOwnerOnly(path);
    return log ? RotateIfFull(log, path) : NULL;
}

FILE* ReopenServiceLog(FILE* log, const char* path) {
    struct stat open_st, named_st;
    if (log && fstat(fileno(log), &open_st) == 0 && stat(path, &named_st) == 0 &&
        open_st.st_ino == named_st.st_ino && open_st.st_dev == named_st.st_dev)
        return log;
    if (log) fclose(log);
    return OpenServiceLog(path);
}

void WriteEscapedLine(FILE* out, const char* name, const char* text) {
    fprintf(out, "%s: ", name);
    WriteEscaped(out, text ? text : "(null)");
    fputc('\n', out);
}

void LogServiceLine(const char* name, const char* text) {
    FILE* out = ServiceReportStream();
    WriteEscapedLine(out, name, text);
    fflush(out);
}

void LogServiceValue(const char* name, const char* key, const char* value) {
    FILE* out = ServiceReportStream();
    fprintf(out, "%s: %s=\"", name, key);
    WriteEscaped(out, value ? value : "(null)");
    fputs("\"\n", out);
    fflush(out);
}

namespace sample_helpers {

int WriteLogDump(const char* text, size_t size, FILE* out) {
    size_t keep = size < SAMPLE_LOG_DUMP_BYTES ? size : SAMPLE_LOG_DUMP_BYTES;
    // A cut falls between characters, not inside one (UTF-8 continuation
    // bytes are 10xxxxxx).
    if (keep < size)
        while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xc0) == 0x80) --keep;
    // The serialiser's own line breaks (after the XML declaration, at the
    // end) stay; any other control character in the text came with the
    // message and is written as a character reference, which reads the same.
    size_t decl_break = std::string::npos;
    if (keep > 5 && std::string(text, 5) == "<?xml") {
        const char* end = static_cast<const char*>(memmem(text, keep, "?>", 2));
        if (end && static_cast<size_t>(end + 2 - text) < keep && end[2] == '\n') decl_break = end + 2 - text;
    }
    size_t run = 0;  // start of the bytes not written yet
    for (size_t i = 0; i < keep; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        bool own_break = i == decl_break || (i + 1 == size && c == '\n');
        if ((c >= 0x20 && c != 0x7f) || own_break) continue;
        if (fwrite(text + run, 1, i - run, out) != i - run || fprintf(out, "&#%u;", c) < 0)
            return SAMPLE_E_GENERIC;
        run = i + 1;
    }
    if (fwrite(text + run, 1, keep - run, out) != keep - run) return SAMPLE_E_GENERIC;
    if (keep < size && fprintf(out, "\n[message of %zu bytes: the first %zu are shown]\n", size, keep) < 0)
        return SAMPLE_E_GENERIC;
    return fflush(out) == 0 ? 0 : SAMPLE_E_GENERIC;
}

}  // namespace sample_helpers
