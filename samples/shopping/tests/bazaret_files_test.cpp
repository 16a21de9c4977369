// The catalogue and stock file rules: how lines become records, which lines
// are skipped or refused, and what a save writes.
#include <gtest/gtest.h>
#include <process.h>
#include <SampleHelpers.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "../BazaretServiceSettings.h"
#include "../ProductFiles.h"

namespace {

enum class Kind { Spec, Stock };

struct FileCase {
    const char* name;
    Kind kind;
    std::string content;
    int rc;               // of the load
    std::string records;  // "code=qty|..." or "maker/name/code=price|..."
    std::string log;      // a text the log must hold ("" = nothing logged)
    std::string saved;    // the stock file after a save ("" = not checked)
};

std::string records_text(Kind kind) {
    std::string s;
    if (kind == Kind::Stock) {
        for (int i = 0; i < productStockCount; ++i)
            s += (i ? "|" : "") + std::string(productStockList[i].code) + "=" +
                 std::to_string(productStockList[i].qty);
    } else {
        for (int i = 0; i < productSpecCount; ++i)
            s += (i ? "|" : "") + std::string(productSpecList[i].manufacturer) + "/" +
                 productSpecList[i].name + "/" + productSpecList[i].code + "=" +
                 std::to_string(productSpecList[i].price);
    }
    return s;
}

const FileCase kCases[] = {
    {"crlf_line_breaks", Kind::Stock, "A,5\r\nB,7\r\n", 0, "A=5|B=7", "", "A,5\nB,7\n"},
    {"no_final_line_break", Kind::Stock, "A,5\nB,77", 0, "A=5|B=77", "", "A,5\nB,77\n"},
    {"digits_then_letters", Kind::Stock, "A,12abc\n", 0, "A=12", "", "A,12\n"},
    {"leading_letter", Kind::Stock, "A,x12\n", 0, "A=0", "", "A,0\n"},
    {"blank_and_sign_before_digits", Kind::Stock, "A, -3\nB,+4\n", 0, "A=-3|B=4", "", ""},
    {"third_field", Kind::Stock, "A,5,extra\n", 0, "A=5", "", "A,5\n"},
    {"blanks_belong_to_the_code", Kind::Stock, " A ,5\n", 0, " A =5", "", " A ,5\n"},
    {"empty_qty_field", Kind::Stock, "A,\n", 0, "A=0", "", ""},
    {"line_without_a_comma", Kind::Stock, "A5\nB,3\n", 0, "B=3",
     "LoadProductStock: line 1 skipped: no qty field", "B,3\n"},
    {"empty_line", Kind::Stock, "A,1\n\nB,2\n", 0, "A=1|B=2",
     "LoadProductStock: line 2 skipped: no qty field", ""},
    {"empty_file", Kind::Stock, "", 0, "", "", ""},
    {"longest_line", Kind::Stock, "A," + std::string(1020, '0') + "\n", 0, "A=0", "", ""},
    {"line_too_long", Kind::Stock, "B,1\nA," + std::string(1021, '1') + "\n", 1, "",
     "LoadProductStock: line 2 is longer than 1023 bytes", ""},
    // The NUL ends what strlen sees after 8 bytes; the line goes on past
    // 1023 bytes into "PHANTOM,999", which must not become a record.
    {"nul_hides_a_line_too_long", Kind::Stock,
     kalvor_test::read_file(BAZARET_FIXTURES "/stock-nul-hides-long-line.data"), 1, "",
     "LoadProductStock: line 2 is longer than 1023 bytes", ""},
    {"nul_in_a_short_line", Kind::Stock, std::string("A,5\0junk\nB,6\n", 13), 1, "",
     "LoadProductStock: line 1 holds a NUL byte", ""},
    {"huge_number_stays_in_32_bits", Kind::Stock, "A,99999999999\n", 0, "A=2147483647", "", ""},

    {"catalogue_lines", Kind::Spec, "Maker,Name,C1,120\r\nMk 2,N,C2,99x,more\n", 0,
     "Maker/Name/C1=120|Mk 2/N/C2=99", "", ""},
    {"catalogue_line_without_price", Kind::Spec, "M,N,C\nM,N,D,5\n", 0, "M/N/D=5",
     "LoadProductSpec: line 1 skipped: no price field", ""},
    {"empty_catalogue", Kind::Spec, "", 0, "", "", ""},
    {"catalogue_line_too_long", Kind::Spec, "M,N,C," + std::string(1030, '7'), 1, "",
     "LoadProductSpec: Cannot read product spec", ""},
};

class ProductFile : public ::testing::TestWithParam<FileCase> {
protected:
    std::string dir, spec, stock;
    FILE* log = nullptr;

    void SetUp() override {
        dir = kalvor_test::temp_dir("bazaret-files");
        spec = dir + "/ProductSpec.data";
        stock = dir + "/ProductStock.data";
        SetProductFilePaths(spec.c_str(), stock.c_str());
        log = tmpfile();
        ServiceHelperSettings s = kBazaretServiceSettings;
        s.report_stream = log;
        SetServiceHelperSettings(&s);
    }
    void TearDown() override {
        FreeProductSpecList();
        FreeProductStockList();
        SetServiceHelperSettings(nullptr);
        fclose(log);
    }
    std::string logged() {
        fflush(log);
        rewind(log);
        std::string s;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, log)) > 0) s.append(buf, n);
        return s;
    }
};

TEST_P(ProductFile, LoadsAsTheRulesSay) {
    const FileCase& c = GetParam();
    kalvor_test::write_file(c.kind == Kind::Stock ? stock : spec, c.content);
    int rc = c.kind == Kind::Stock ? LoadProductStock() : LoadProductSpec();
    EXPECT_EQ(rc, c.rc);
    if (c.rc == 0) {
        EXPECT_EQ(records_text(c.kind), c.records);
    }
    std::string text = logged();
    if (c.log.empty()) {
        EXPECT_EQ(text, "");
    } else {
        EXPECT_NE(text.find(c.log), std::string::npos) << text;
    }
    if (c.rc != 0) {
        // A refused file is not read as several records.
        EXPECT_NE(text.find(c.kind == Kind::Stock ? "Cannot read product stock" : "Cannot read product spec"),
                  std::string::npos)
            << text;
        EXPECT_EQ(records_text(c.kind), "");
    }
    if (!c.saved.empty()) {
        ASSERT_EQ(SaveProductStock(), 0);
        EXPECT_EQ(kalvor_test::read_file(stock), c.saved);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProductFile, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

using ProductFileSave = ProductFile;

TEST_F(ProductFileSave, ReplacesTheFileWholeAndKeepsItsPermissions) {
    kalvor_test::write_file(stock, "A,5\nB,6\n");
    chmod(stock.c_str(), 0640);
    ASSERT_EQ(LoadProductStock(), 0);
    productStockList[1].qty = 0;
    ASSERT_EQ(SaveProductStock(), 0);
    EXPECT_EQ(kalvor_test::read_file(stock), "A,5\nB,0\n");
    struct stat st;
    ASSERT_EQ(stat(stock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_TRUE(entry.path().filename() == "ProductStock.data") << entry.path();
}

TEST_F(ProductFileSave, MissingFilesAreLoggedFailures) {
    EXPECT_EQ(LoadProductStock(), 1);
    EXPECT_EQ(LoadProductSpec(), 1);
    std::string text = logged();
    EXPECT_NE(text.find("LoadProductStock: Cannot open product stock file\n ---> Kalvor Error "
                        "Code: 0x0001"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("LoadProductSpec: Cannot open product spec file"), std::string::npos);

    SetProductFilePaths(spec.c_str(), (dir + "/no/such/folder/ProductStock.data").c_str());
    EXPECT_EQ(SaveProductStock(), 1);
    EXPECT_NE(logged().find("SaveProductStock: Cannot open product stock file"), std::string::npos);
}

}  // namespace
