// The shop's catalogue and stock files and the tables loaded from them.
//
// Both files are comma-separated text, one record per line:
//   catalogue: manufacturer,name,code,price
//   stock:     code,qty
// A line ends at a line feed (a carriage return before it belongs to the
// line break) and, line break included, fits in 1023 bytes. Fields are split
// at single commas with no quoting; blanks belong to the field; fields after
// the last one used are ignored; numbers read like atol, so a number field
// without leading digits (an empty one too) reads as 0, which the log
// notes. A damaged line, one that ends before its number field (an empty
// line too) or whose number is beyond 32 bits, is logged with its text; a
// damaged stock line is kept byte for byte and written back where it was by
// every save, a damaged catalogue line is skipped. A line that is longer, or
// that holds a NUL byte, makes the load fail.
//
// Failures are logged in the service report format on the service report
// stream (SampleHelpers.h), with a line naming the file and the cause, and
// the routines return 1; ProductFileFault() then holds the failure as a
// faultstring for the peer.
#pragma once

#include <stdint.h>

struct ProductSpec {
    char* manufacturer;
    char* name;
    char* code;
    int32_t price;
};

struct ProductStock {
    char* code;
    int32_t qty;
};

extern ProductSpec* productSpecList;
extern int productSpecCount;
extern ProductStock* productStockList;
extern int productStockCount;

// The last failure of a load, save or lock as a peer may read it: what
// failed, the file's name without its folder and the cause, e.g. "cannot
// open product stock file ProductStock.data: No such file or directory".
const char* ProductFileFault(void);

// The files the routines use (default: the build settings' paths).
void SetProductFilePaths(const char* spec_file, const char* stock_file);

// The catalogue file into productSpecList (replacing what was there).
int LoadProductSpec(void);

// The stock file into productStockList (replacing what was there).
int LoadProductStock(void);

// productStockList (and the kept damaged lines) to the stock file: written
// to a temporary file in the same folder, flushed to disk and renamed over
// the old file, so that a reader sees the old content or the new, never a
// part; when any step fails (a full disk) the old file stays as it was.
int SaveProductStock(void);

// Concurrent service processes take this exclusive lock from loading the
// stock to saving it (a lock file beside the stock file). Lock waits for
// the holder; it returns 0, or 1 after logging a failure.
int LockProductStock(void);
void UnlockProductStock(void);

void FreeProductSpecList(void);
void FreeProductStockList(void);
