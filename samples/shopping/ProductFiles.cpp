// Loading the catalogue and the stock, and saving the stock.
#include "ProductFiles.h"

#include <SampleHelpers.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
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

// A line and its line break must fit in this many bytes.
constexpr size_t kLineBytes = 1023;

void LogLine(const char* routine, const char* what, long line) {
    FILE* out = ServiceReportStream();
    fprintf(out, "%s: line %ld %s\n", routine, line, what);
    fflush(out);
}

enum class Line { kRead, kEnd, kTooLong, kNul, kError };

// One line without its line break into buf (kLineBytes + 1 bytes), read
// byte by byte so that its true length counts: a NUL byte would end the
// text early and leave the rest of an over-long line to be read as a record
// of its own. A line holding a NUL is refused: no record holds one.
Line ReadLine(FILE* f, char* buf) {
    size_t n = 0;
    bool nul = false;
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
            if (n > 0 && buf[n - 1] == '\r') --n;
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

// Read the way atol reads (blanks, a sign, digits up to the first other
// character; none gives 0), kept within the 32 bits the records hold.
int32_t ReadNumber(const char* text) {
    long v = strtol(text, NULL, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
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
bool Fill(ProductSpec& rec, const std::vector<char*>& parts) {
    rec.manufacturer = CopyText(parts[0]);
    rec.name = CopyText(parts[1]);
    rec.code = CopyText(parts[2]);
    rec.price = ReadNumber(parts[3]);
    return rec.manufacturer && rec.name && rec.code;
}

bool Fill(ProductStock& rec, const std::vector<char*>& parts) {
    rec.code = CopyText(parts[0]);
    rec.qty = ReadNumber(parts[1]);
    return rec.code != NULL;
}

// Reads the file at path line by line; fields == 4 for the catalogue,
// 2 for the stock. On success the table is replaced.
template <typename Record>
int Load(const char* routine, const std::string& path, size_t fields, const char* open_phrase,
         const char* read_phrase, const char* number_name, Record** list, int* count) {
    FILE* f = fopen(path.c_str(), "r");
    if (!f) {
        ReportServiceError(routine, open_phrase, 1);
        return 1;
    }
    std::vector<Record> records;
    char buf[kLineBytes + 1];
    long line_no = 0;
    bool failed = false;
    std::string skipped = std::string("skipped: no ") + number_name + " field";
    for (;;) {
        Line r = ReadLine(f, buf);
        if (r == Line::kEnd) break;
        ++line_no;
        if (r == Line::kTooLong) {
            LogLine(routine, "is longer than 1023 bytes", line_no);
            failed = true;
            break;
        }
        if (r == Line::kNul) {
            LogLine(routine, "holds a NUL byte", line_no);
            failed = true;
            break;
        }
        if (r == Line::kError) {
            failed = true;
            break;
        }
        std::vector<char*> parts = Split(buf, fields);
        if (parts.size() < fields) {
            LogLine(routine, skipped.c_str(), line_no);
            continue;
        }
        Record rec{};
        bool ok = Fill(rec, parts);
        records.push_back(rec);
        if (!ok || records.size() >= INT_MAX) {
            failed = true;
            break;
        }
    }
    fclose(f);

    Record* table = NULL;
    if (!failed && !records.empty()) {
        table = static_cast<Record*>(calloc(records.size(), sizeof(Record)));
        if (!table) failed = true;
    }
    if (failed) {
        for (Record& rec : records) FreeTexts(rec);
        ReportServiceError(routine, read_phrase, 1);
        return 1;
    }
    for (size_t i = 0; i < records.size(); ++i) table[i] = records[i];
    FreeRecords(*list, *count);
    *list = table;
    *count = static_cast<int>(records.size());
    return 0;
}

}  // namespace

void SetProductFilePaths(const char* spec, const char* stock) {
    g_spec_file = spec ? spec : SHOPPING_SPEC_FILE;
    g_stock_file = stock ? stock : SHOPPING_STOCK_FILE;
}

int LoadProductSpec(void) {
    return Load("LoadProductSpec", g_spec_file, 4, "open product spec file", "read product spec", "price",
                &productSpecList, &productSpecCount);
}

int LoadProductStock(void) {
    return Load("LoadProductStock", g_stock_file, 2, "open product stock file", "read product stock", "qty",
                &productStockList, &productStockCount);
}

int SaveProductStock(void) {
    static const char* const kName = "SaveProductStock";
    std::string tmp = g_stock_file + ".XXXXXX";
    int fd = mkstemp(&tmp[0]);
    if (fd < 0) {
        ReportServiceError(kName, "open product stock file", 1);
        return 1;
    }
    // The new file keeps the old one's permissions.
    struct stat st;
    fchmod(fd, stat(g_stock_file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
    FILE* f = fdopen(fd, "w");
    if (!f) {
        close(fd);
        unlink(tmp.c_str());
        ReportServiceError(kName, "open product stock file", 1);
        return 1;
    }
    bool ok = true;
    for (int i = 0; i < productStockCount && ok; ++i)
        ok =
            fprintf(f, "%s,%ld\n", productStockList[i].code, static_cast<long>(productStockList[i].qty)) >= 0;
    ok = ok && fflush(f) == 0 && fsync(fd) == 0;
    ok = (fclose(f) == 0) && ok;
    ok = ok && rename(tmp.c_str(), g_stock_file.c_str()) == 0;
    if (!ok) {
        unlink(tmp.c_str());
        ReportServiceError(kName, "write product stock file", 1);
        return 1;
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
    if (fd < 0) {
        ReportServiceError(kName, "open product stock lock file", 1);
        return 1;
    }
    while (flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        close(fd);
        ReportServiceError(kName, "lock product stock file", 1);
        return 1;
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
}
