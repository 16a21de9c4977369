// BazaretService's stdio build, one request per run: its answers and
// faults, orders out of their time, files it cannot read or write, and what
// it logs (bounded, escaped, rotated).
#include <gtest/gtest.h>
#include <SampleHelpers.h>
#include <envelope_text.h>
#include <kalvor/KalvorSecurity.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "shop_env.h"

namespace {

using namespace shop_test;

// The body is pasted in as it stands. The exact text <SOAP-ENV:Body>, without attributes, matters
// beyond this function: signed_order searches for it to place its header.
std::string envelope(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<SOAP-ENV:Body>" +
           body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Neither children nor ns is escaped, so callers pass finished markup. That lets a test send
// character references such as &#10; untouched. The children carry no prefix and so sit in no
// namespace; only the method element is in ns.
std::string call(const std::string& method, const std::string& children,
                 const std::string& ns = SHOPPING_NS) {
    return envelope("<m:" + method + " xmlns:m=\"" + ns + "\">" + children + "</m:" + method + ">");
}

// Returns the comma-separated fields of line index and sets *count to the number of lines in the
// whole catalogue. An index past the end gives an empty vector. A trailing empty field is dropped,
// because getline finds nothing after the last comma: "Maker,Two,C2," gives three fields, not
// four.
std::vector<std::string> catalogue_line(size_t index, size_t* count) {
    std::istringstream in(kalvor_test::read_file(kSpecFile));
    std::string line;
    std::vector<std::string> fields;
    *count = 0;
    // The loop runs on after the wanted line is found, since *count has to cover the whole file.
    while (std::getline(in, line)) {
        if (*count == index) {
            std::istringstream f(line);
            std::string field;
            while (std::getline(f, field, ',')) fields.push_back(field);
        }
        ++*count;
    }
    return fields;
}

// One request to the shop with the texts expected from it. The name becomes part of the gtest
// name, so it may hold only letters, digits and underscores and must be unique in the list.
struct Ask {
    const char* name;
    std::string request;
    std::string answer;  // a text the response must hold
    std::string log;     // a text the run's log must hold ("" = not checked)
};

// The expected product texts come from the installed catalogue and are not fixed here, so a
// changed catalogue needs no change to the cases. gtest calls this while it registers the tests,
// before the first test body runs and can replace the catalogue.
std::vector<Ask> asks() {
    size_t count = 0;
    std::vector<std::string> first = catalogue_line(0, &count);
    // Resizing also keeps first[0] to first[3] valid when the catalogue is empty; missing fields
    // become empty strings.
    first.resize(4);  // a short line fails the case below
    // The count doubles as the first index out of range: with 5 lines, 0 to 4 are valid and 5 must
    // be refused.
    std::string n = std::to_string(count);
    return {
        {"product_count", call("GetProductCount", ""), "<count xsi:type=\"xsd:int\">" + n + "</count>", ""},
        {"first_product", call("GetProductSpec", "<index>0</index>"),
         "<m:GetProductSpecResponse xmlns:m=\"" SHOPPING_NS "\"><manufacturer xsi:type=\"xsd:string\">" +
             first[0] + "</manufacturer><name xsi:type=\"xsd:string\">" + first[1] +
             "</name><code xsi:type=\"xsd:string\">" + first[2] + "</code><price xsi:type=\"xsd:int\">" +
             first[3] + "</price>",
         ""},
        {"index_equal_to_count", call("GetProductSpec", "<index>" + n + "</index>"),
         ">index parameter out of range<", ""},
        {"negative_index", call("GetProductSpec", "<index>-1</index>"), ">index parameter out of range<", ""},
        {"missing_index", call("GetProductSpec", ""), ">cannont get index parameter<", ""},
        {"foreign_namespace", call("GetProductCount", "", "urn:elsewhere"),
         ">cannont parse common part of GetProductCount request<",
         "ParseRequestCommon: Cannot match namespace\n ---> Kalvor Error Code: 0xffffffff\n"},
        {"stock_of_a_code", call("GetStockQty", "<code>KA-100</code>"), "<qty xsi:type=\"xsd:int\">25</qty>",
         "GetStockQty: productStockCount=5\n"},
        {"stock_of_an_unknown_code", call("GetStockQty", "<code>ka-100</code>"), ">invalid code parameter<",
         ""},
        {"stock_without_code", call("GetStockQty", ""), ">cannont get code parameter<", ""},
        {"unsigned_order", call("PlaceOrder", "<code>KA-100</code><qty>1</qty>"),
         "The method PlaceOrder failed", "PlaceOrder: Cannot verify signature on request message"},
    };
}

class ShopService : public ::testing::TestWithParam<Ask> {
protected:
    // Built anew for each case and destroyed after it, so the stock file gets its earlier content
    // back even when an expectation fails.
    FileKeeper keep_;
};

TEST_P(ShopService, AnswersEachRequest) {
    const Ask& a = GetParam();
    kalvor_test::write_file(kStockFile, kStock);
    // The log is appended to across runs, so its content is taken before the run and only what
    // follows it is examined.
    const std::string before = kalvor_test::read_file(kLogFile);
    kalvor_test::ProcessOptions opts;
    opts.input = a.request;
    auto r = kalvor_test::run({kalvor_test::bin("BazaretService")}, opts);
    EXPECT_NE(r.out.find(a.answer), std::string::npos) << r.out;
    std::string log = kalvor_test::appended_to(kLogFile, before);
    // rfind with position 0 can match only at the very start, which makes it a prefix test: the
    // start line must be the first thing this run logs.
    EXPECT_EQ(log.rfind("main: [secure version] start logging...\n", 0), 0u) << log;
    if (!a.log.empty()) {
        EXPECT_NE(log.find(a.log), std::string::npos) << log;
    }
    // GetStockQty rewrites the stock file even for a plain question, so this also checks that the
    // rewrite gives back the same bytes.
    EXPECT_EQ(kalvor_test::read_file(kStockFile), kStock);  // nothing was ordered
}

INSTANTIATE_TEST_SUITE_P(Requests, ShopService, ::testing::ValuesIn(asks()),
                         [](const auto& info) { return std::string(info.param.name); });

// The key file names two keys on separate lines. With the final line break gone, the second name
// ends at the end of the file and must still be read whole.
TEST(ShopServiceStart, AKeyNameFileWithoutFinalLineBreakYieldsBothNames) {
    std::string saved = kalvor_test::read_file(kKeysFile);
    ASSERT_FALSE(saved.empty());
    std::string trimmed = saved;
    while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
    kalvor_test::write_file(kKeysFile, trimmed);
    const std::string before = kalvor_test::read_file(kLogFile);
    kalvor_test::ProcessOptions opts;
    opts.input = call("GetProductCount", "");
    auto r = kalvor_test::run({kalvor_test::bin("BazaretService")}, opts);
    // The key file has no FileKeeper here, so it is put back right after the run and before the
    // checks. An ASSERT placed between the two writes could return early and leave the trimmed
    // file to later tests.
    kalvor_test::write_file(kKeysFile, saved);
    EXPECT_EQ(r.status, 0);
    std::string log = kalvor_test::appended_to(kLogFile, before);
    EXPECT_NE(log.find("main: privKeyName=\"" + kServiceKey + "\"\n"), std::string::npos) << log;
    EXPECT_NE(log.find("main: pubKeyName =\"" + kClientPub + "\"\n"), std::string::npos) << log;
}

// Runs the shop once as a process of its own with request on its standard input. It neither
// prepares nor restores files; callers set the stock and hold a FileKeeper.
kalvor_test::ProcessResult serve(const std::string& request) {
    kalvor_test::ProcessOptions opts;
    opts.input = request;
    return kalvor_test::run({kalvor_test::bin("BazaretService")}, opts);
}

// Formats seconds since the epoch as UTC, whatever the machine's time zone: utc(0) gives
// "1970-01-01T00:00:00Z". That is 20 characters and a terminator, within the 32 bytes of text.
std::string utc(long long t) {
    time_t tt = static_cast<time_t>(t);
    struct tm tm;
    gmtime_r(&tt, &tm);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// An order signed with the client's key whose Security block holds what
// security says (its nonce and time), made as a client with another clock
// would.
std::string signed_order(const std::string& security) {
    std::string doc = call("PlaceOrder", "<code>KA-100</code><qty>1</qty>");
    if (!security.empty()) {
        // The header goes directly in front of the Body, because SOAP requires Header to come
        // first. An empty security skips this step, which yields an order signed without any
        // Security block from the test.
        size_t at = doc.find("<SOAP-ENV:Body>");
        doc.insert(at, "<SOAP-ENV:Header><s:Security xmlns:s=\"" SHOPPING_SECURITY_NS "\">" + security +
                           "</s:Security></SOAP-ENV:Header>");
    }
    KalvorEnvelope* env = nullptr;
    // EXPECT and not ASSERT: gtest's ASSERT macros return without a value and so do not compile in
    // a function that returns a string.
    EXPECT_EQ(kalvor_test::parse_envelope_text(doc, &env), KALVOR_OK);
    // Signing comes after the Security block is in place and before the text is written out, so
    // nothing is altered between the signature and the sending.
    EXPECT_EQ(KalvorSecAddSignWithFile(env, SHOPPING_SIGN_METHOD, kClientKey.c_str(), nullptr), KALVOR_OK);
    std::string text = kalvor_test::envelope_text(env);
    KalvorEnvelopeRelease(env);
    return text;
}

TEST(ShopServiceOrders, AnOrderOutOfItsTimeOrWithoutNonceIsRefused) {
    FileKeeper keep;
    // The toolkit is started in the test process for signed_order, which parses and signs here;
    // the shop runs as a separate process.
    ASSERT_EQ(KalvorInitialize(nullptr), KALVOR_OK);
    // The clock is read once, so both shifted times are measured from the same moment. If now is
    // 1700000000 (22:13:20 UTC), the two orders claim 21:13:20 and 23:13:20.
    const long long now = time(nullptr);
    // Three of the cases share this nonce. Their expected faults speak of the time, so a refusal
    // that named a repeated nonce instead would fail the test.
    const std::string nonce = "<s:Nonce>" + std::to_string(now) + "QQ==</s:Nonce>";
    struct {
        const char* name;
        std::string security;
        const char* fault;
    } cases[] = {
        {"an hour old", nonce + "<s:Created>" + utc(now - 3600) + "</s:Created>",
         ">order timestamp outside the accepted window<"},
        {"an hour ahead", nonce + "<s:Created>" + utc(now + 3600) + "</s:Created>",
         ">order timestamp outside the accepted window<"},
        {"no time", nonce, ">missing order nonce or timestamp<"},
        {"no security block at all", "", ">missing order nonce or timestamp<"},
    };
    for (const auto& c : cases) {
        // Each case starts from the same stock, so a quantity wrongly taken by one order is
        // reported under that case's name and does not spill into the next.
        kalvor_test::write_file(kStockFile, kStock);
        auto r = serve(signed_order(c.security));
        EXPECT_NE(r.out.find(c.fault), std::string::npos) << c.name << "\n" << r.out;
        EXPECT_EQ(kalvor_test::read_file(kStockFile), kStock) << c.name;
    }
    KalvorUltimate();
}

// A signed order with a fresh nonce, as the client makes it (unencrypted:
// the shop decrypts what is encrypted).
std::string fresh_order(const std::string& code, int qty) {
    std::string doc = call("PlaceOrder", "<code>" + code + "</code><qty>" + std::to_string(qty) + "</qty>");
    KalvorEnvelope* env = nullptr;
    EXPECT_EQ(kalvor_test::parse_envelope_text(doc, &env), KALVOR_OK);
    // The nonce is added before the signature, the same order of steps as in signed_order; here
    // the toolkit makes the nonce itself, so the test supplies no time of its own.
    EXPECT_EQ(KalvorSecAddNonce(env, nullptr), KALVOR_OK);
    EXPECT_EQ(KalvorSecAddSignWithFile(env, SHOPPING_SIGN_METHOD, kClientKey.c_str(), nullptr), KALVOR_OK);
    std::string text = kalvor_test::envelope_text(env);
    KalvorEnvelopeRelease(env);
    return text;
}

// The two elements are joined without white space because the result is searched for as one piece
// in the answer. The text is not escaped, so it must hold no markup characters.
std::string server_fault(const std::string& faultstring) {
    return "<faultcode xsi:type=\"xsd:string\">SOAP-ENV:Server</faultcode><faultstring "
           "xsi:type=\"xsd:string\">" +
           faultstring + "</faultstring>";
}

// Moves a file away while it lives.
class FileAway {
public:
    // Renames within the same folder, so the content is never copied. The result of rename is not
    // checked: if the file was not there, nothing moves.
    explicit FileAway(const std::string& path) : path_(path) {
        rename(path.c_str(), (path + ".away").c_str());
    }
    // The rename replaces whatever was created at the path in the meantime, so the original
    // content wins.
    ~FileAway() { rename((path_ + ".away").c_str(), path_.c_str()); }

private:
    std::string path_;
};

TEST(ShopServiceFiles, AMissingFileIsAFaultThatNamesIt) {
    FileKeeper keep;
    ASSERT_EQ(KalvorInitialize(nullptr), KALVOR_OK);
    // The fault gives the client only the file's name, while the log line checked below holds its
    // full path.
    const std::string no_stock =
        server_fault("cannot open product stock file ProductStock.data: No such file or directory");
    for (const std::string& request :
         {call("GetStockQty", "<code>KA-100</code>"), fresh_order("KA-100", 1)}) {
        const std::string before = kalvor_test::read_file(kLogFile);
        kalvor_test::ProcessResult r;
        {
            // The inner block ends right after the run, so the stock file is back before the
            // checks and before the next request.
            FileAway away(kStockFile);
            r = serve(request);
        }
        EXPECT_NE(r.out.find(no_stock), std::string::npos) << r.out;
        std::string log = kalvor_test::appended_to(kLogFile, before);
        // The searched text starts at the colon because the words before it depend on which method
        // was asked.
        EXPECT_NE(
            log.find(": cannot open product stock file " + kStockFile + ": No such file or directory\n"),
            std::string::npos)
            << log;
    }
    KalvorUltimate();
}

// Start-up's second step: without its catalogue the shop logs why and ends
// with the load's code before it reads its keys, whatever it was asked.
TEST(ShopServiceStart, AMissingCatalogueEndsTheShopWithoutAnAnswer) {
    FileKeeper keep;
    kalvor_test::write_file(kStockFile, kStock);
    for (const std::string& request :
         {call("GetProductCount", ""), call("GetStockQty", "<code>KA-100</code>")}) {
        const std::string before = kalvor_test::read_file(kLogFile);
        kalvor_test::ProcessResult r;
        {
            // This puts the catalogue back; the FileKeeper above covers only the stock file.
            FileAway away(kSpecFile);
            r = serve(request);
        }
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.out, "");
        // The whole addition is compared, not a part of it: one more line, such as the key names
        // logged in a normal start, would show that start-up went on past the failed load.
        EXPECT_EQ(kalvor_test::appended_to(kLogFile, before),
                  "main: [secure version] start logging...\n"
                  "LoadProductSpec: Cannot open product spec file\n ---> Kalvor Error Code: 0x0001\n"
                  "LoadProductSpec: cannot open product spec file " +
                      kSpecFile +
                      ": No such file or directory\n"
                      "main: Cannot load product spec\n ---> Kalvor Error Code: 0x0001\n");
        EXPECT_EQ(kalvor_test::read_file(kStockFile), kStock);
    }
}

TEST(ShopServiceFiles, ANumberWithoutDigitsIsZeroAndTheLineKeepsItsPlace) {
    // Two keepers, because this test replaces both the stock file and the catalogue.
    FileKeeper keep_stock, keep_catalogue(kSpecFile);
    kalvor_test::write_file(kSpecFile, "Maker,One,C1,100\nMaker,Two,C2,\nMaker,Three,C3,300\n");
    kalvor_test::write_file(kStockFile, "KA-100,25\nKA-220,x12\n");
    // Code and price are joined into one text, so a price counts only when it directly follows its
    // own product's code. A line dropped for its empty price would put C3 at index 1 and fail.
    auto spec = [](const char* code, const char* price) {
        return std::string("<code xsi:type=\"xsd:string\">") + code + "</code><price xsi:type=\"xsd:int\">" +
               price + "</price>";
    };
    struct {
        const char* name;
        std::string request;
        std::string answer;
    } cases[] = {
        {"every line counts", call("GetProductCount", ""), "<count xsi:type=\"xsd:int\">3</count>"},
        {"an empty price is 0", call("GetProductSpec", "<index>1</index>"), spec("C2", "0")},
        {"the line after it keeps its index", call("GetProductSpec", "<index>2</index>"), spec("C3", "300")},
        {"a quantity that starts with a letter is 0", call("GetStockQty", "<code>KA-220</code>"),
         "<qty xsi:type=\"xsd:int\">0</qty>"},
    };
    // The stock file is not reset between cases. The check after the loop reads what the last
    // request, the stock question, left there: "x12" read as 0 and written back as 0.
    for (const auto& c : cases) {
        auto r = serve(c.request);
        EXPECT_NE(r.out.find(c.answer), std::string::npos) << c.name << "\n" << r.out;
    }
    // GetStockQty writes back what it read.
    EXPECT_EQ(kalvor_test::read_file(kStockFile), "KA-100,25\nKA-220,0\n");
}

// Runs the shop with writes beyond max_kib KiB failing as on a full disk.
kalvor_test::ProcessResult serve_with_full_disk(const std::string& request, int max_kib) {
    kalvor_test::ProcessOptions opts;
    opts.input = request;
    // An ignored XFSZ signal stays ignored across exec, so a write past the limit fails with an
    // error instead of killing the shop. In bash, ulimit -f counts units of 1024 bytes: 256 allows
    // files up to 262144 bytes. "$0" is the argument after the script, here the shop's path, which
    // needs no quoting of its own.
    return kalvor_test::run(
        {"bash", "-c", "trap '' XFSZ; ulimit -f " + std::to_string(max_kib) + "; exec \"$0\"",
         kalvor_test::bin("BazaretService")},
        opts);
}

TEST(ShopServiceFiles, AStockFileThatCannotBeRewrittenFailsTheOrderAndStays) {
    FileKeeper keep;
    ASSERT_EQ(KalvorInitialize(nullptr), KALVOR_OK);
    // Bigger than the limit, which the nonce store stays well below.
    std::string big = kStock;
    // Filler lines follow the real stock until the text reaches at least 524288 bytes, twice the
    // limit used below. The real codes stay at the top and the filler codes are all different.
    for (int i = 0; big.size() < 512 * 1024; ++i) big += "FILL-" + std::to_string(i) + ",3\n";
    const std::string fault =
        server_fault("cannot write product stock file ProductStock.data: File too large");
    // The stock question is tried as well as the order, because it too rewrites the file.
    for (const std::string& request : {call("GetStockQty", "<code>KA-100</code>"), fresh_order("NL-07", 2)}) {
        // The limit holds only in the shop's process, so the test itself can write the big file.
        kalvor_test::write_file(kStockFile, big);
        auto r = serve_with_full_disk(request, 256);
        EXPECT_NE(r.out.find(fault), std::string::npos) << r.out << r.err;
        EXPECT_EQ(r.out.find("confirmation"), std::string::npos) << r.out;
        // Compared inside EXPECT_TRUE so that a failure does not print two texts of half a
        // megabyte each.
        EXPECT_TRUE(kalvor_test::read_file(kStockFile) == big);
    }
    // What the client makes of that answer is told in the end-to-end test.
    KalvorUltimate();
}

TEST(ShopServiceLog, ABigOrderLeavesABoundedDumpAndNoForgedLine) {
    // Unsigned, so refused; its dump is all the log gets.
    std::string big(1 << 20, 'x');
    // The references stand for a line feed and a carriage return. If the log held them decoded,
    // the line would break after "A" and the next would read like the shop's own success message.
    std::string order = call(
        "PlaceOrder", "<code>A&#10;PlaceOrder: order successfully placed&#13;</code><qty>" + big + "</qty>");
    const std::string before = kalvor_test::read_file(kLogFile);
    serve(order);
    std::string log = kalvor_test::appended_to(kLogFile, before);
    // Twice the dump size leaves room for the ordinary log lines, yet is exceeded if the quantity
    // of 1048576 characters is logged whole.
    EXPECT_LT(log.size(), 2u * SAMPLE_LOG_DUMP_BYTES) << log.size();
    EXPECT_NE(log.find("\n[message of "), std::string::npos);
    EXPECT_NE(log.find("bytes: the first 65"), std::string::npos);
    // The references must appear in the dump exactly as they were sent.
    EXPECT_NE(log.find("<code>A&#10;PlaceOrder: order successfully placed&#13;</code>"), std::string::npos);
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) EXPECT_NE(line.rfind("PlaceOrder: order", 0), 0u) << line;
}

TEST(ShopServiceLog, AFullLogIsRotatedAtStart) {
    std::string saved = kalvor_test::read_file(kLogFile);
    const std::string old = kLogFile + ".1";
    // An empty text is taken to mean that there was no rotated log before; the end of the test
    // then removes the one made here.
    std::string saved_old = kalvor_test::read_file(old);
    kalvor_test::write_file(kLogFile, "the first line of the full log\n");
    // Here truncate lengthens the file, filling it with zero bytes up to exactly the rotation
    // size. The test thus also fixes the boundary: a log that has just reached the size is
    // rotated.
    ASSERT_EQ(truncate(kLogFile.c_str(), SAMPLE_LOG_ROTATE_BYTES), 0);
    serve(call("GetProductCount", ""));
    struct stat st;
    ASSERT_EQ(stat(old.c_str(), &st), 0);
    // The rotated file has the full size, so the old log was moved whole.
    EXPECT_EQ(st.st_size, SAMPLE_LOG_ROTATE_BYTES);
    std::string log = kalvor_test::read_file(kLogFile);
    EXPECT_EQ(log.rfind("main: [secure version] start logging...\n", 0), 0u) << log.substr(0, 200);
    EXPECT_LT(log.size(), 4096u);
    // Below the size nothing moves.
    serve(call("GetProductCount", ""));
    // A second rotation would have replaced the old file with the small new log of under 4096
    // bytes, so an unchanged size shows that none took place. The current log must have grown
    // instead.
    EXPECT_EQ(stat(old.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, SAMPLE_LOG_ROTATE_BYTES);
    EXPECT_GT(kalvor_test::read_file(kLogFile).size(), log.size());
    kalvor_test::write_file(kLogFile, saved);
    if (saved_old.empty())
        unlink(old.c_str());
    else
        kalvor_test::write_file(old, saved_old);
}

}  // namespace
