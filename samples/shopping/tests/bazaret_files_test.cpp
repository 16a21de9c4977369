// The catalogue and stock file rules: how lines become records, which lines
// are damaged (kept or skipped) or refused, what a save writes, and what a
// failure tells the peer.
#include <gtest/gtest.h>
#include <process.h>
#include <SampleHelpers.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "../BazaretServiceSettings.h"
#include "../ProductFiles.h"

namespace {

// Selects the loader, the path the content is written to and the global list that is read back.
// Only the stock side has a save.
enum class Kind { Spec, Stock };

// One row of the table below: a file's bytes and what loading them must give. A damaged line still
// counts as a successful load, so rc is 1 only where the whole file is refused.
struct FileCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // and underscores.
    const char* name;
    Kind kind;
    // A std::string rather than a char pointer, because some rows hold NUL bytes, which would end
    // a plain C string early.
    std::string content;
    int rc;               // of the load
    // Compared only when rc is 0; after a refused load the list must be empty whatever stands
    // here.
    std::string records;  // "code=qty|..." or "maker/name/code=price|..."
    std::string log;      // a text the log must hold ("" = nothing logged)
    std::string saved;    // the stock file after a save ("" = not checked)
};

// Flattens the global list that the last load filled into one string, so that a single comparison
// covers the number of records, their order and their fields. Lines "A,5" and "B,7" give
// "A=5|B=7", and an empty list gives "".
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

// The length rows fix the limit exactly: "A," with 1020 digits and the line break is 1023 bytes
// and loads, one digit more is refused. The number row does the same for 32 bits: 2147483647 is
// kept, -2147483649 is one below the range. A string literal holding a NUL needs its explicit
// length, 13 here, or it would be cut to "A,5".
const FileCase kCases[] = {
    {"crlf_line_breaks", Kind::Stock, "A,5\r\nB,7\r\n", 0, "A=5|B=7", "", "A,5\nB,7\n"},
    {"no_final_line_break", Kind::Stock, "A,5\nB,77", 0, "A=5|B=77", "", "A,5\nB,77\n"},
    {"digits_then_letters", Kind::Stock, "A,12abc\n", 0, "A=12", "", "A,12\n"},
    // A number field without leading digits reads as 0, as atol reads it.
    {"leading_letter", Kind::Stock, "KA-220,x12\nB,1\n", 0, "KA-220=0|B=1",
     "LoadProductStock: line 1 has no digits in its qty field, read as 0: \"KA-220,x12\"\n",
     "KA-220,0\nB,1\n"},
    {"empty_qty_field", Kind::Stock, "KA-100,25\nKA-220,\nNL-07,40\n", 0, "KA-100=25|KA-220=0|NL-07=40",
     "LoadProductStock: line 2 has no digits in its qty field, read as 0: \"KA-220,\"\n",
     "KA-100,25\nKA-220,0\nNL-07,40\n"},
    {"blank_and_sign_before_digits", Kind::Stock, "A, -3\nB,+4\n", 0, "A=-3|B=4", "", ""},
    {"third_field", Kind::Stock, "A,5,extra\n", 0, "A=5", "", "A,5\n"},
    {"blanks_belong_to_the_code", Kind::Stock, " A ,5\n", 0, " A =5", "", " A ,5\n"},
    // Damaged lines stay in the file, byte for byte, where they were.
    {"line_without_a_comma", Kind::Stock, "A5\nB,3\n", 0, "B=3",
     "LoadProductStock: line 1 is damaged (no qty field) and kept as it is: \"A5\"\n", "A5\nB,3\n"},
    {"truncated_last_line", Kind::Stock, "KA-100,25\nTS-K8", 0, "KA-100=25",
     "LoadProductStock: line 2 is damaged (no qty field) and kept as it is: \"TS-K8\"\n", "KA-100,25\nTS-K8"},
    {"empty_line", Kind::Stock, "A,1\n\nB,2\n", 0, "A=1|B=2",
     "LoadProductStock: line 2 is damaged (no qty field) and kept as it is: \"\"\n", "A,1\n\nB,2\n"},
    {"damaged_crlf_lines_keep_their_breaks", Kind::Stock, "A,5\r\n,\r\n -\r\nB, +\r\n", 0, "A=5|=0|B=0",
     "line 3 is damaged (no qty field)", "A,5\n,0\n -\r\nB,0\n"},
    {"damaged_line_with_control_characters", Kind::Stock, "A\tB\x01\n", 0, "",
     "LoadProductStock: line 1 is damaged (no qty field) and kept as it is: \"A\\tB\\x01\"\n", "A\tB\x01\n"},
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
    {"number_beyond_32_bits", Kind::Stock, "A,99999999999\nB,-2147483649\nC,2147483647\n", 0, "C=2147483647",
     "line 2 is damaged (its qty does not fit in 32 bits)", "A,99999999999\nB,-2147483649\nC,2147483647\n"},

    {"catalogue_lines", Kind::Spec, "Maker,Name,C1,120\r\nMk 2,N,C2,99x,more\n", 0,
     "Maker/Name/C1=120|Mk 2/N/C2=99", "", ""},
    {"catalogue_line_without_price", Kind::Spec, "M,N,C\nM,N,D,5\n", 0, "M/N/D=5",
     "LoadProductSpec: line 1 is damaged (no price field) and skipped: \"M,N,C\"\n", ""},
    // An empty price is a price of 0: the record keeps its place.
    {"catalogue_line_with_an_empty_price", Kind::Spec, "M,N,D,5\nM,N,E,\nM,N,F,x7\nM,N,G,9\n", 0,
     "M/N/D=5|M/N/E=0|M/N/F=0|M/N/G=9",
     "LoadProductSpec: line 2 has no digits in its price field, read as 0: \"M,N,E,\"\nLoadProductSpec: "
     "line 3 has no digits in its price field, read as 0: \"M,N,F,x7\"\n",
     ""},
    {"catalogue_price_beyond_32_bits", Kind::Spec, "M,N,D,5\nM,N,E,4294967296\n", 0, "M/N/D=5",
     "LoadProductSpec: line 2 is damaged (its price does not fit in 32 bits) and skipped", ""},
    {"empty_catalogue", Kind::Spec, "", 0, "", "", ""},
    {"catalogue_line_too_long", Kind::Spec, "M,N,C," + std::string(1030, '7'), 1, "",
     "LoadProductSpec: Cannot read product spec", ""},
};

// Gives each test its own data files and a captured log. The record lists, the file paths and the
// helper settings are global to the process, so SetUp points them at this test and TearDown has to
// undo what could reach the next one.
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
        // Starts from the service's own settings and changes just the stream, so reports keep the
        // form they have in the service.
        ServiceHelperSettings s = kBazaretServiceSettings;
        s.report_stream = log;
        SetServiceHelperSettings(&s);
    }
    // Frees both lists whichever one the test loaded, so no records carry over. The settings are
    // replaced before fclose, because those given in SetUp name this stream.
    void TearDown() override {
        FreeProductSpecList();
        FreeProductStockList();
        SetServiceHelperSettings(nullptr);
        fclose(log);
    }
    // Returns everything logged since SetUp, not just what is new since the last call. Reading on
    // to end of file also matters for later reports: C allows a write straight after a read on the
    // same stream only if that read met the end of the file.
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

// Runs one row: write the file, load it, compare the result, the records and the log, then save
// and compare the bytes where the row asks for it.
TEST_P(ProductFile, LoadsAsTheRulesSay) {
    const FileCase& c = GetParam();
    kalvor_test::write_file(c.kind == Kind::Stock ? stock : spec, c.content);
    int rc = c.kind == Kind::Stock ? LoadProductStock() : LoadProductSpec();
    EXPECT_EQ(rc, c.rc);
    if (c.rc == 0) {
        EXPECT_EQ(records_text(c.kind), c.records);
    }
    // Taken before the save below, so the text holds only what the load reported.
    std::string text = logged();
    // An empty expectation is strict, as any report at all fails the row; otherwise the text need
    // only occur somewhere in the log.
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
        // Good lines before the bad one must not survive either: in line_too_long the record B=1
        // comes first, yet the list has to end up empty.
        EXPECT_EQ(records_text(c.kind), "");
    }
    if (!c.saved.empty()) {
        // An assertion that stops the test, since after a failed save the file could not show what
        // a save writes.
        ASSERT_EQ(SaveProductStock(), 0);
        EXPECT_EQ(kalvor_test::read_file(stock), c.saved);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProductFile, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

using ProductFileSave = ProductFile;

// ProductFileSave is the same fixture under a second suite name. Its tests run without a
// parameter, so they must not call GetParam.
TEST_F(ProductFileSave, ReplacesTheFileWholeAndKeepsItsPermissions) {
    kalvor_test::write_file(stock, "A,5\nB,6\n");
    // A mode set explicitly, so that the check does not depend on the umask the tests run under.
    chmod(stock.c_str(), 0640);
    ASSERT_EQ(LoadProductStock(), 0);
    // A quantity of 0 does not drop the record: the line stays as "B,0".
    productStockList[1].qty = 0;
    ASSERT_EQ(SaveProductStock(), 0);
    EXPECT_EQ(kalvor_test::read_file(stock), "A,5\nB,0\n");
    struct stat st;
    ASSERT_EQ(stat(stock.c_str(), &st), 0);
    // The mask removes the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Finds any helper file the save might have left beside the stock file.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_TRUE(entry.path().filename() == "ProductStock.data") << entry.path();
}

TEST_F(ProductFileSave, AnOrderRewritesTheGoodLinesAndKeepsTheDamagedOnes) {
    kalvor_test::write_file(stock, "KA-100,25\nKA-220,\nNL-07,40\r\nbroken\nNL-12,15\nTS-K8");
    ASSERT_EQ(LoadProductStock(), 0);
    ASSERT_EQ(records_text(Kind::Stock), "KA-100=25|KA-220=0|NL-07=40|NL-12=15");
    // Indexes count records, not lines. Index 2 is NL-07, whose 40 becomes 37; the damaged line
    // "broken" takes no index, so NL-12 follows at 3.
    productStockList[2].qty -= 3;
    ASSERT_EQ(SaveProductStock(), 0);
    // The rewritten NL-07 line loses its carriage return and the empty quantity becomes 0, while
    // "broken" and the unterminated "TS-K8" come back unchanged.
    const std::string once = "KA-100,25\nKA-220,0\nNL-07,37\nbroken\nNL-12,15\nTS-K8";
    EXPECT_EQ(kalvor_test::read_file(stock), once);
    // And so on every rewrite.
    ASSERT_EQ(LoadProductStock(), 0);
    ASSERT_EQ(SaveProductStock(), 0);
    EXPECT_EQ(kalvor_test::read_file(stock), once);
}

// The fault text gives only the file's base name, while the log gives its full path; both forms
// are checked for a load.
TEST_F(ProductFileSave, MissingFilesAreLoggedFailuresThatNameThem) {
    EXPECT_EQ(LoadProductStock(), 1);
    EXPECT_STREQ(ProductFileFault(),
                 "cannot open product stock file ProductStock.data: No such file or directory");
    EXPECT_EQ(LoadProductSpec(), 1);
    EXPECT_STREQ(ProductFileFault(),
                 "cannot open product spec file ProductSpec.data: No such file or directory");
    std::string text = logged();
    EXPECT_NE(text.find("LoadProductStock: Cannot open product stock file\n ---> Kalvor Error "
                        "Code: 0x0001\nLoadProductStock: cannot open product stock file " +
                        stock + ": No such file or directory\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("LoadProductSpec: Cannot open product spec file\n ---> Kalvor Error Code: 0x0001\n"
                        "LoadProductSpec: cannot open product spec file " +
                        spec),
              std::string::npos)
        << text;

    // Here the folder itself is missing, so the save cannot create anything. Only the stock path
    // changes.
    SetProductFilePaths(spec.c_str(), (dir + "/no/such/folder/ProductStock.data").c_str());
    EXPECT_EQ(SaveProductStock(), 1);
    // The log still holds the earlier load failures, so the search relies on the SaveProductStock
    // prefix to tell this one apart.
    EXPECT_NE(logged().find("SaveProductStock: Cannot open product stock file"), std::string::npos);
    EXPECT_STREQ(ProductFileFault(),
                 "cannot write product stock file ProductStock.data: No such file or directory");
}

TEST_F(ProductFileSave, ARefusedFileNamesTheLineInItsFault) {
    // The second line is 1103 bytes with its break, well past the limit, and follows a good one,
    // so the line number in the fault must be 2.
    kalvor_test::write_file(stock, "A,1\nB," + std::string(1100, '2') + "\n");
    EXPECT_EQ(LoadProductStock(), 1);
    EXPECT_STREQ(ProductFileFault(),
                 "cannot read product stock file ProductStock.data: line 2 is longer than 1023 bytes");
}

// Writes beyond max_bytes fail as on a full disk (EFBIG rather than ENOSPC)
// while it lives.
class FileSizeLimit {
public:
    // SIGXFSZ would end the process by default; once it is ignored, the write fails with EFBIG
    // instead. Only the soft limit is lowered, because an unprivileged process could not raise a
    // lowered hard limit again. The limit covers every file the process writes, the log included.
    explicit FileSizeLimit(rlim_t max_bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit lower = saved_;
        lower.rlim_cur = max_bytes;
        setrlimit(RLIMIT_FSIZE, &lower);
    }
    // Lifts the limit before giving the signal its old handling back, so no write can meet the
    // lowered limit with the default action in force.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit saved_;
    void (*old_handler_)(int);
};

TEST_F(ProductFileSave, AFullDiskLeavesTheOldFileAndNoTemporaryOne) {
    std::string content = "KA-100,25\nKA-220,\n";
    // Brings the content to 46908 bytes, so the limit of half of that, 23454, is reached well
    // before the whole list is written.
    for (int i = 0; i < 4000; ++i) content += "FILL-" + std::to_string(i) + ",7\n";
    kalvor_test::write_file(stock, content);
    ASSERT_EQ(LoadProductStock(), 0);
    // Makes the list differ from the file, so a save that went through would show up in the
    // comparison below.
    productStockList[0].qty = 24;
    {
        // The inner scope ends the limit before the checks, so that nothing after the save runs
        // under it.
        FileSizeLimit limit(content.size() / 2);
        EXPECT_EQ(SaveProductStock(), 1);
    }
    // Byte for byte the old content, even "KA-220," with its empty quantity, which a completed
    // save would have written as "KA-220,0".
    EXPECT_EQ(kalvor_test::read_file(stock), content);
    EXPECT_STREQ(ProductFileFault(), "cannot write product stock file ProductStock.data: File too large");
    EXPECT_NE(logged().find("SaveProductStock: Cannot write product stock file"), std::string::npos);
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_TRUE(entry.path().filename() == "ProductStock.data") << entry.path();
}

}  // namespace
