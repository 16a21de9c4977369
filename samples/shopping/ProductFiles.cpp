// Loading the catalogue and the stock, and saving the stock.
#include "ProductFiles.h"

#include <SampleHelpers.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ShoppingSettings.h"

ProductSpec* productSpecList = NULL;
int productSpecCount = 0;
ProductStock* productStockList = NULL;
int productStockCount = 0;

namespace {

std::string g_spec_file = SHOPPING_SPEC_FILE;
std::string g_stock_file = SHOPPING_STOCK_FILE;
int g_lock_fd = -1;

// The damaged lines of the loaded stock file, each kept byte for byte
// (line break included) before the good record of index `before`, so that
// a save writes them back where they were.
struct KeptLine {
    size_t before;
    std::string bytes;
};
std::vector<KeptLine> g_kept_stock;

// The faultstring of the last failure (ProductFileFault).
std::string g_fault;

// A line and its line break must fit in this many bytes.
constexpr size_t kLineBytes = 1023;

void LogLine(const char* routine, const char* what, long line) {
    FILE* out = ServiceReportStream();
    fprintf(out, "%s: line %ld %s\n", routine, line, what);
    fflush(out);
}

std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// Logs a failure on the file at path (the routine's report, then what
// happened with the whole path) and keeps the faultstring a peer gets,
// which names the file but not its folder: "<what> <file name>: <cause>".
int FileFailure(const char* routine, const char* phrase, const char* what, const std::string& path,
                const std::string& cause) {
    ReportServiceError(routine, phrase, 1);
    LogServiceLine(routine, (std::string(what) + " " + path + ": " + cause).c_str());
    g_fault = std::string(what) + " " + BaseName(path) + ": " + cause;
    return 1;
}

enum class Line { kRead, kEnd, kTooLong, kNul, kError };

// One line without its line break into buf (kLineBytes + 1 bytes), read
// byte by byte so that its true length counts: a NUL byte would end the
// text early and leave the rest of an over-long line to be read as a record
// of its own. A line holding a NUL is refused: no record holds one.
// *line_break is what ended the line: "\n", "\r\n" or "" (the end of the
// file).
Line ReadLine(FILE* f, char* buf, const char** line_break) {
    size_t n = 0;
    bool nul = false;
    *line_break = "";
    for (;;) {
        int c = getc(f);
        if (c == EOF) {
            if (ferror(f)) return Line::kError;
            if (n == 0) return Line::kEnd;
            break;  // a last line without a line break
        }
        if (c == '\n') {
            // The line break counts towards the line's bytes.
            if (n + 1 > kLineBytes) return Line::kTooLong;
            *line_break = "\n";
            if (n > 0 && buf[n - 1] == '\r') {
                --n;
                *line_break = "\r\n";
            }
            break;
        }
        if (n == kLineBytes) return Line::kTooLong;
        if (c == '\0') nul = true;
        buf[n++] = static_cast<char>(c);
    }
    buf[n] = '\0';
    return nul ? Line::kNul : Line::kRead;
}

// The fields of a line: each ends at the next comma or at the end.
std::vector<char*> Split(char* line, size_t wanted) {
    std::vector<char*> fields;
    char* p = line;
    while (fields.size() < wanted) {
        fields.push_back(p);
        char* comma = strchr(p, ',');
        if (!comma) break;
        *comma = '\0';
        p = comma + 1;
    }
    return fields;
}

// A number field read the way atol reads it (blanks, a sign, digits up to
// the first other character); a field without leading digits reads as 0
// and *no_digits says so. NULL and *value set, or why the field holds no
// number a record can keep: a value beyond the 32 bits of the records
// (clamped or cut, it would be rewritten as another number).
const char* ReadNumber(const char* text, const char* number_name, int32_t* value, bool* no_digits,
                       std::string* why) {
    const char* p = text;
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p == '+' || *p == '-') ++p;
    *no_digits = !isdigit(static_cast<unsigned char>(*p));
    if (*no_digits) {
        *value = 0;
        return NULL;
    }
    errno = 0;
    long v = strtol(text, NULL, 10);
    if (errno == ERANGE || v > INT32_MAX || v < INT32_MIN) {
        *why = std::string("its ") + number_name + " does not fit in 32 bits";
        return why->c_str();
    }
    *value = static_cast<int32_t>(v);
    return NULL;
}

char* CopyText(const char* text) { return strdup(text ? text : ""); }

void FreeTexts(ProductSpec& rec) {
    free(rec.manufacturer);
    free(rec.name);
    free(rec.code);
}

void FreeTexts(ProductStock& rec) { free(rec.code); }

template <typename Record>
void FreeRecords(Record* list, int count) {
    for (int i = 0; i < count; ++i) FreeTexts(list[i]);
    free(list);
}

// A record from the fields of its line; false when memory ran out.
bool Fill(ProductSpec& rec, const std::vector<char*>& parts, int32_t number) {
    rec.manufacturer = CopyText(parts[0]);
    rec.name = CopyText(parts[1]);
    rec.code = CopyText(parts[2]);
    rec.price = number;
    return rec.manufacturer && rec.name && rec.code;
}

bool Fill(ProductStock& rec, const std::vector<char*>& parts, int32_t number) {
    rec.code = CopyText(parts[0]);
    rec.qty = number;
    return rec.code != NULL;
}

// What a load reads a file with: its routine, the phrases of its reports,
// how many fields a line holds (the last one the number) and what the
// number is called.
struct FileKind {
    const char* routine;
    const char* open_phrase;
    const char* read_phrase;
    const char* file_name;  // "product stock file"
    size_t fields;
    const char* number_name;
};

// Reads the file at path line by line. A damaged line (no number field, or
// a number beyond 32 bits) is logged and, when kept is given, kept as it
// was; otherwise it is skipped. On success the table and *kept are
// replaced.
template <typename Record>
int Load(const FileKind& kind, const std::string& path, Record** list, int* count,
         std::vector<KeptLine>* kept) {
    const char* routine = kind.routine;
    const std::string file = kind.file_name;
    FILE* f = fopen(path.c_str(), "r");
    if (!f)
        return FileFailure(routine, kind.open_phrase, ("cannot open " + file).c_str(), path, strerror(errno));
    std::vector<Record> records;
    std::vector<KeptLine> damaged;
    char buf[kLineBytes + 1];
    long line_no = 0;
    std::string failure;  // why the file cannot be read, "" while it can
    for (;;) {
        const char* line_break = "";
        Line r = ReadLine(f, buf, &line_break);
        if (r == Line::kEnd) break;
        ++line_no;
        std::string at = "line " + std::to_string(line_no);
        if (r == Line::kTooLong) {
            LogLine(routine, "is longer than 1023 bytes", line_no);
            failure = at + " is longer than 1023 bytes";
            break;
        }
        if (r == Line::kNul) {
            LogLine(routine, "holds a NUL byte", line_no);
            failure = at + " holds a NUL byte";
            break;
        }
        if (r == Line::kError) {
            failure = strerror(errno);
            break;
        }
        std::string text = buf;  // before Split cuts it
        std::vector<char*> parts = Split(buf, kind.fields);
        std::string why;
        int32_t number = 0;
        bool no_digits = false;
        const char* damage = parts.size() < kind.fields
                                 ? (why = std::string("no ") + kind.number_name + " field").c_str()
                                 : ReadNumber(parts.back(), kind.number_name, &number, &no_digits, &why);
        if (no_digits) {
            // A rewrite of the stock file writes the 0 in its place.
            std::string note =
                at + " has no digits in its " + kind.number_name + " field, read as 0: \"" + text + "\"";
            LogServiceLine(routine, note.c_str());
        }
        if (damage) {
            std::string note = at + " is damaged (" + damage + ") and " +
                               (kept ? "kept as it is" : "skipped") + ": \"" + text + "\"";
            LogServiceLine(routine, note.c_str());
            if (kept) damaged.push_back(KeptLine{records.size(), text + line_break});
            continue;
        }
        Record rec{};
        bool ok = Fill(rec, parts, number);
        records.push_back(rec);
        if (!ok || records.size() >= INT_MAX) {
            failure = ok ? "too many lines" : "out of memory";
            break;
        }
    }
    fclose(f);

    Record* table = NULL;
    if (failure.empty() && !records.empty()) {
        table = static_cast<Record*>(calloc(records.size(), sizeof(Record)));
        if (!table) failure = "out of memory";
    }
    if (!failure.empty()) {
        for (Record& rec : records) FreeTexts(rec);
        return FileFailure(routine, kind.read_phrase, ("cannot read " + file).c_str(), path, failure);
    }
    for (size_t i = 0; i < records.size(); ++i) table[i] = records[i];
    FreeRecords(*list, *count);
    *list = table;
    *count = static_cast<int>(records.size());
    if (kept) kept->swap(damaged);
    return 0;
}

// Writes the kept damaged lines that stand before the record of index
// `upto` (all that are left when upto is the record count) to f.
bool WriteKept(FILE* f, size_t* k, size_t upto) {
    const size_t records = static_cast<size_t>(productStockCount);
    for (; *k < g_kept_stock.size() && (g_kept_stock[*k].before <= upto || upto == records); ++*k) {
        const std::string& bytes = g_kept_stock[*k].bytes;
        if (fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) return false;
        // A kept last line without a line break stays so; one that some
        // line follows gets a line break, or the two would run together.
        bool followed = *k + 1 < g_kept_stock.size() || upto < records;
        if (followed && (bytes.empty() || bytes.back() != '\n') && fputc('\n', f) == EOF) return false;
    }
    return true;
}

// Writes the stock table to f, with the kept damaged lines where they were.
bool WriteStock(FILE* f) {
    size_t k = 0;
    for (int i = 0; i < productStockCount; ++i) {
        if (!WriteKept(f, &k, static_cast<size_t>(i))) return false;
        if (fprintf(f, "%s,%ld\n", productStockList[i].code, static_cast<long>(productStockList[i].qty)) < 0)
            return false;
    }
    return WriteKept(f, &k, static_cast<size_t>(productStockCount));
}

}  // namespace

void SetProductFilePaths(const char* spec, const char* stock) {
    g_spec_file = spec ? spec : SHOPPING_SPEC_FILE;
    g_stock_file = stock ? stock : SHOPPING_STOCK_FILE;
}

const char* ProductFileFault(void) { return g_fault.c_str(); }

int LoadProductSpec(void) {
    static const FileKind kSpec = {
        "LoadProductSpec", "open product spec file", "read product spec", "product spec file", 4, "price"};
    return Load(kSpec, g_spec_file, &productSpecList, &productSpecCount, NULL);
}

int LoadProductStock(void) {
    static const FileKind kStock = {
        "LoadProductStock", "open product stock file", "read product stock", "product stock file", 2, "qty"};
    return Load(kStock, g_stock_file, &productStockList, &productStockCount, &g_kept_stock);
}

int SaveProductStock(void) {
    static const char* const kName = "SaveProductStock";
    std::string tmp = g_stock_file + ".XXXXXX";
    int fd = mkstemp(&tmp[0]);
    if (fd < 0)
        return FileFailure(kName, "open product stock file", "cannot write product stock file", g_stock_file,
                           strerror(errno));
    // The new file keeps the old one's permissions.
    struct stat st;
    fchmod(fd, stat(g_stock_file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
    FILE* f = fdopen(fd, "w");
    if (!f) {
        int err = errno;
        close(fd);
        unlink(tmp.c_str());
        return FileFailure(kName, "open product stock file", "cannot write product stock file", g_stock_file,
                           strerror(err));
    }
    // A full disk shows at the latest in the flush or the fsync; until the
    // rename the old file is untouched.
    errno = 0;
    bool ok = WriteStock(f) && fflush(f) == 0 && fsync(fd) == 0;
    int err = errno;
    if (fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && rename(tmp.c_str(), g_stock_file.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(tmp.c_str());
        return FileFailure(kName, "write product stock file", "cannot write product stock file", g_stock_file,
                           err ? strerror(err) : "write error");
    }
    // The rename itself reaches the disk with the folder.
    std::string dir = g_stock_file.substr(0, g_stock_file.find_last_of('/') + 1);
    int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 0;
}

int LockProductStock(void) {
    static const char* const kName = "LockProductStock";
    if (g_lock_fd >= 0) return 0;
    std::string path = g_stock_file + ".lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return FileFailure(kName, "open product stock lock file", "cannot lock product stock file", path,
                           strerror(errno));
    while (flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        int err = errno;
        close(fd);
        return FileFailure(kName, "lock product stock file", "cannot lock product stock file", path,
                           strerror(err));
    }
    g_lock_fd = fd;
    return 0;
}

void UnlockProductStock(void) {
    if (g_lock_fd < 0) return;
    flock(g_lock_fd, LOCK_UN);
    close(g_lock_fd);
    g_lock_fd = -1;
}

void FreeProductSpecList(void) {
    FreeRecords(productSpecList, productSpecCount);
    productSpecList = NULL;
    productSpecCount = 0;
}

void FreeProductStockList(void) {
    FreeRecords(productStockList, productStockCount);
    productStockList = NULL;
    productStockCount = 0;
    g_kept_stock.clear();
}
