// The shop's catalogue and stock files: the input as each file. A file with
// a line longer than 1023 bytes (its line break included) must be refused;
// a stock table that was loaded must be saved and load back the same.
#include "fuzz_support.h"

#include "ProductFiles.h"

#include <SampleHelpers.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Set once by LLVMFuzzerInitialize; each input then overwrites the same two files in it.
std::string folder;

void write_file(const std::string& path, const std::string& data) {
    FILE* f = fopen(path.c_str(), "wb");
    // fclose is checked too, because buffered bytes may fail to reach the file only when they are
    // flushed there.
    if (!f || fwrite(data.data(), 1, data.size(), f) != data.size() || fclose(f) != 0)
        kalvor_fuzz::fault("cannot write " + path);
}

// Lengths include the line break: 1022 characters and a line feed make 1023 and pass, 1023 and a
// line feed make 1024 and are too long. A last line without a break counts up to the end of the
// data.
bool has_long_line(const std::string& data) {
    size_t start = 0;
    while (start < data.size()) {
        size_t lf = data.find('\n', start);
        size_t end = lf == std::string::npos ? data.size() : lf + 1;
        if (end - start > 1023) return true;
        start = end;
    }
    return false;
}

// Copies the global table, codes included, so that the snapshot can be compared after a reload has
// replaced the list.
std::vector<std::pair<std::string, int32_t>> stock_table() {
    std::vector<std::pair<std::string, int32_t>> t;
    for (int i = 0; i < productStockCount; ++i)
        t.emplace_back(productStockList[i].code, productStockList[i].qty);
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char tmpl[] = "/tmp/kalvor-fuzz-products-XXXXXX";
    // mkdtemp writes the final name over the X characters, so tmpl must be a writable array and
    // not a pointer to a literal.
    if (!mkdtemp(tmpl)) kalvor_fuzz::fault("cannot make a folder");
    folder = tmpl;
    SetProductFilePaths((folder + "/ProductSpec.data").c_str(), (folder + "/ProductStock.data").c_str());
    // The routines log each skipped line; the run's output stays readable.
    static ServiceHelperSettings settings{};
    settings.report_stream = fopen("/dev/null", "w");
    // settings is static so that the pointer handed over stays valid after this function returns.
    SetServiceHelperSettings(&settings);
    // folder was constructed before this registration, so the handler runs before its destructor.
    // The files go first because rmdir removes only an empty folder.
    atexit([] {
        unlink((folder + "/ProductSpec.data").c_str());
        unlink((folder + "/ProductStock.data").c_str());
        rmdir(folder.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    const bool too_long = has_long_line(text);
    write_file(folder + "/ProductSpec.data", text);
    write_file(folder + "/ProductStock.data", text);

    // Checked in one direction only: a catalogue may be refused for other reasons, and that is no
    // fault here.
    if (LoadProductSpec() == 0 && too_long)
        kalvor_fuzz::fault("a catalogue with a long line was loaded", text);
    FreeProductSpecList();
    if (LoadProductStock() != 0) {
        // A refusal is accepted for a long line or a null byte; text without either has to load,
        // whatever it says.
        if (!too_long && text.find('\0') == std::string::npos)
            kalvor_fuzz::fault("a stock file of short lines was refused", text);
        return 0;
    }
    if (too_long) kalvor_fuzz::fault("a stock file with a long line was loaded", text);
    auto loaded = stock_table();
    if (SaveProductStock() != 0) kalvor_fuzz::fault("the stock cannot be saved");
    // The reload must come first in this condition: stock_table() reads the globals that it fills.
    if (LoadProductStock() != 0 || stock_table() != loaded)
        kalvor_fuzz::fault("the saved stock loads back as another table", text);
    FreeProductStockList();
    return 0;
}
