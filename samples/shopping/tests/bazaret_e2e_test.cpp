// BazaretClient against the shop on the local stack: through the messaging
// server (its stdio build), or straight to the cgi build while the stack
// has no messaging server. Catalogue, stock, protected orders, the faults a
// user meets (the shop's files among them), tampered keys, concurrent
// orders, and orders and answers played back.
#include <gtest/gtest.h>
#include <stack_env.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "shop_env.h"

namespace {

using namespace shop_test;
using kalvor_test::run;

// Asks the file system on each call whether the messaging server's CGI is there to execute.
// endpoint() and service_log() both go by this answer, so the log a test reads belongs to the
// service it talked to.
bool through_messaging() { return access(kalvor_test::cgi("soapInterface.cgi").c_str(), X_OK) == 0; }

std::string endpoint() {
    return through_messaging() ? kalvor_test::messaging_url() : kalvor_test::cgi_url("BazaretService.cgi");
}

// Where the service that answered logs: the stdio build its log file, the
// cgi build its standard error, which the web server shares with it.
std::string service_log() {
    return through_messaging() ? kLogFile : kalvor_test::stack_state_dir() + "/lighttpd.out";
}

// BazaretClient with args, talking to url ("" = the shop).
kalvor_test::ProcessResult client(std::vector<std::string> args, const std::string& service_pub = kServicePub,
                                  const std::string& client_key = kClientKey, const std::string& url = "") {
    // The options stand in the order the client takes them, -s before -b before -v, and ahead of
    // args, whose first word is the method.
    std::vector<std::string> argv = {kalvor_test::bin("BazaretClient"),
                                     "-s",
                                     url.empty() ? endpoint() : url,
                                     "-b",
                                     service_pub,
                                     "-v",
                                     client_key};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

// Cuts one message out of the dumps the client prints. The line break before the end marker
// belongs to the marker, so the result comes without it. The first message with the label counts,
// and a missing begin or end marker gives an empty string.
std::string dump(const std::string& err, const std::string& label) {
    std::string begin = "===== begin " + label + " soap message =====\n";
    std::string end = "\n===== end " + label + " soap message =====";
    size_t b = err.find(begin);
    if (b == std::string::npos) return "";
    b += begin.size();
    size_t e = err.find(end, b);
    return e == std::string::npos ? "" : err.substr(b, e - b);
}

// Splits at the first comma and keeps the quantity as text, so a test sees exactly what was
// written: NL-07,40 gives "40" under NL-07. A line with no comma gets an empty quantity, and of
// two lines with one code the later wins.
std::map<std::string, std::string> stock_records() {
    std::map<std::string, std::string> m;
    std::istringstream in(kalvor_test::read_file(kStockFile));
    std::string line;
    while (std::getline(in, line)) {
        size_t comma = line.find(',');
        m[line.substr(0, comma)] = comma == std::string::npos ? "" : line.substr(comma + 1);
    }
    return m;
}

class Shop : public ::testing::Test {
protected:
    static FileKeeper* keeper;
    static void SetUpTestSuite() { keeper = new FileKeeper; }
    static void TearDownTestSuite() { delete keeper; }
    void SetUp() override { kalvor_test::write_file(kStockFile, kStock); }
};
FileKeeper* Shop::keeper = nullptr;

// Builds the expected listing from the catalogue file itself, so the fixture can grow without a
// change here. The count takes in every line, which holds as long as the file has no damaged line,
// since the loader skips those.
TEST_F(Shop, ListsTheCatalogue) {
    auto r = client({"GetProductList"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream in(kalvor_test::read_file(kSpecFile));
    std::string line, expected = "GetProductListResponse:\n(Manufacturer), (Name), (Code), (Price)\n";
    int count = 0;
    for (; std::getline(in, line); ++count) {
        // Widens each comma to a comma and a blank. at moves on by two to pass the inserted pair:
        // in "A,B" the comma is at 1, the text becomes "A, B" and the search goes on at 3. Staying
        // at 1 would find the same comma for ever.
        for (size_t at = 0; (at = line.find(',', at)) != std::string::npos; at += 2)
            line.replace(at, 1, ", ");
        expected += line + "\n";
    }
    EXPECT_NE(r.err.find("GetProductList: count = " + std::to_string(count) + "\n"), std::string::npos);
    EXPECT_NE(r.err.find(expected + "\n"), std::string::npos) << r.err;
}

// An unknown code brings a fault from the shop, which ends the client with status 3. The response
// line is still printed, with -1 in place of a quantity.
TEST_F(Shop, AnswersStockQueries) {
    struct {
        const char* code;
        int status;
        std::vector<std::string> lines;
    } cases[] = {
        {"NL-07", 0, {"\nGetStockQtyResponse: qty=40\n\n"}},
        {"NO-SUCH",
         3,
         {"Fault message:\n", "    faultstring: invalid code parameter\n",
          "\nGetStockQtyResponse: qty=-1\n\n"}},
    };
    for (const auto& c : cases) {
        auto r = client({"GetStockQty", c.code});
        EXPECT_EQ(r.status, c.status) << c.code << "\n" << r.err;
        for (const auto& l : c.lines) EXPECT_NE(r.err.find(l), std::string::npos) << c.code << r.err;
    }
}

// The order takes 3 from 40 and leaves 37. Another code and the record count are checked too,
// because a save rewrites the whole file and could lose or change lines the order has nothing to
// do with.
TEST_F(Shop, AProtectedOrderLowersTheStock) {
    auto r = client({"PlaceOrder", "NL-07", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("PlaceOrder: Service's signature successfully verified\n"), std::string::npos);
    EXPECT_NE(r.err.find("PlaceOrder: Encrypted message successfully decrypted\n"), std::string::npos);
    EXPECT_NE(r.err.find("\nPlaceOrderResponse: order successfully placed\n\n"), std::string::npos) << r.err;
    auto stock = stock_records();
    EXPECT_EQ(stock["NL-07"], "37");
    EXPECT_EQ(stock["KA-100"], "25");
    EXPECT_EQ(stock.size(), 5u);

    // What travels does not show the order.
    std::string raw = dump(r.err, "raw request (client)");
    std::string sealed = dump(r.err, "encrypted request (client)");
    // The raw request must show code and quantity first, or their absence from the encrypted one
    // would prove nothing.
    ASSERT_NE(raw.find(">NL-07</code>"), std::string::npos) << raw;
    ASSERT_NE(raw.find(">3</qty>"), std::string::npos) << raw;
    // Neither text can turn up in base64 ciphertext by chance: NL-07 has a hyphen and >3< has
    // angle brackets, while a bare 3 could well occur.
    EXPECT_EQ(sealed.find("NL-07"), std::string::npos) << sealed;
    EXPECT_EQ(sealed.find(">3<"), std::string::npos) << sealed;
    EXPECT_EQ(dump(r.err, "raw response (client)").find("order successfully placed"), std::string::npos);

    // And the xmlsec1 tool reads it with the same key files.
    std::string dir = kalvor_test::temp_dir("bazaret-e2e");
    // The client encrypts first and signs the result, so signed.xml carries the ciphertext under
    // the signature and sealed.xml is the same order before signing. The first is checked with the
    // client's public key, the second opened with the shop's private key.
    kalvor_test::write_file(dir + "/signed.xml", dump(r.err, "signed request (client)"));
    kalvor_test::write_file(dir + "/sealed.xml", sealed);
    auto v = run({"xmlsec1", "verify", "--pubkey-pem", kClientPub, "--enabled-reference-uris", "empty",
                  dir + "/signed.xml"});
    EXPECT_EQ(v.status, 0) << v.err;
    auto d = run({"xmlsec1", "decrypt", "--privkey-pem", kServiceKey, dir + "/sealed.xml"});
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_NE(d.out.find(">NL-07</code>"), std::string::npos) << d.out;
}

// The steps run in order on one stock file. The first takes all 8 units of KA-220, so the second
// finds 0 left and even one unit is out of range. Zero and negative quantities are refused as
// well: subtracting -2 would raise the stock from 15 to 17.
TEST_F(Shop, OrdersStayWithinTheStock) {
    struct {
        const char* code;
        const char* qty;
        int status;
        const char* answer;
        const char* left;
    } steps[] = {
        {"KA-220", "8", 0, "order successfully placed", "0"},   // the whole stock
        {"KA-220", "1", 3, "qty parameter out of range", "0"},  // one more unit
        {"NL-12", "0", 3, "qty parameter out of range", "15"},
        {"NL-12", "-2", 3, "qty parameter out of range", "15"},
        {"NO-SUCH", "1", 3, "invalid code parameter", nullptr},
    };
    for (const auto& s : steps) {
        auto r = client({"PlaceOrder", s.code, s.qty});
        EXPECT_EQ(r.status, s.status) << s.code << " " << s.qty << "\n" << r.err;
        // Refusals come back encrypted and signed like a confirmation.
        EXPECT_NE(r.err.find("Service's signature successfully verified"), std::string::npos);
        EXPECT_NE(r.err.find(std::string("\nPlaceOrderResponse: ") + s.answer + "\n\n"), std::string::npos)
            << r.err;
        if (s.left) {
            EXPECT_EQ(stock_records()[s.code], s.left) << s.code;
        }
    }
    EXPECT_EQ(stock_records()["KA-100"], "25");
}

// An answer to an order that does not verify is reported at "verify
// signature" and goes no further: a fault's text is shown on a line that
// says it is not verified, and the order's outcome stays "(null)".
void expect_unverified(const kalvor_test::ProcessResult& r, const std::string& fault_line,
                       const std::string& name = "") {
    EXPECT_EQ(r.status, 2) << name << "\n" << r.err;
    EXPECT_NE(r.err.find("PlaceOrder function error: Cannot verify signature\n"), std::string::npos)
        << name << r.err;
    EXPECT_NE(r.err.find("PlaceOrder: fault text, not verified: " + fault_line + "\n"), std::string::npos)
        << name << r.err;
    // The last outcome line is the client's; one a forged text wrote into
    // the dump of the raw answer comes before it.
    const std::string none = "\nPlaceOrderResponse: (null)\n\n";
    size_t outcome = r.err.rfind("\nPlaceOrderResponse: ");
    ASSERT_NE(outcome, std::string::npos) << name << r.err;
    EXPECT_EQ(r.err.compare(outcome, none.size(), none), 0) << name << r.err;
    EXPECT_EQ(r.err.find("Fault message:"), std::string::npos) << name << r.err;
    EXPECT_EQ(r.err.find("successfully decrypted"), std::string::npos) << name << r.err;
}

// The shop cannot open an order sealed for another key: the unsigned fault
// that comes back is no answer of the shop's.
TEST_F(Shop, AnOrderSealedForAnotherKeyFailsAtVerifySignature) {
    auto r = client({"PlaceOrder", "KA-100", "1"}, kClientPub);
    expect_unverified(r, "The method PlaceOrder failed");
    EXPECT_EQ(kalvor_test::read_file(kStockFile), kStock);
}

TEST_F(Shop, AnOrderSignedWithAnotherKeyIsRefused) {
    std::string dir = kalvor_test::temp_dir("bazaret-other-key");
    std::string other = dir + "/other.key.pem";
    ASSERT_EQ(
        run({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", other})
            .status,
        0);
    const std::string before = kalvor_test::read_file(service_log());
    auto r = client({"PlaceOrder", "KA-100", "1"}, kServicePub, other);
    expect_unverified(r, "The method PlaceOrder failed");
    EXPECT_EQ(r.err.find("order successfully placed"), std::string::npos);
    EXPECT_EQ(kalvor_test::read_file(kStockFile), kStock);
    std::string log = kalvor_test::appended_to(service_log(), before);
    EXPECT_NE(log.find("===== begin raw request soap message ====="), std::string::npos) << log;
    EXPECT_NE(log.find("PlaceOrder: Cannot verify signature on request message"), std::string::npos) << log;
}

TEST_F(Shop, TheDecryptedOrderIsInTheShopsOwnLogAloneAndThatIsTheShopsOnly) {
    // The shop's own builds under the web server, whose error log is the
    // web server's and shares its folder with the stack's other logs.
    const std::string web_log = kalvor_test::stack_state_dir() + "/lighttpd.out";
    const std::string web_before = kalvor_test::read_file(web_log);
    // Moved aside, as another process's rotation does: a FastCGI build,
    // which opened the log when it started, follows the name.
    ASSERT_EQ(rename(kLogFile.c_str(), (kLogFile + ".1").c_str()), 0);
    const std::string own_before;
    auto r = client({"PlaceOrder", "NL-07", "3"}, kServicePub, kClientKey,
                    kalvor_test::cgi_url("BazaretService.cgi"));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string web = kalvor_test::appended_to(web_log, web_before);
    const std::string own = kalvor_test::appended_to(kLogFile, own_before);
    for (const char* hidden :
         {"===== begin decrypted request", ">NL-07</code>", "order successfully placed"}) {
        EXPECT_EQ(web.find(hidden), std::string::npos) << hidden << " in the web server's log:\n" << web;
        EXPECT_NE(own.find(hidden), std::string::npos) << hidden << " not in the shop's log:\n" << own;
    }
    EXPECT_NE(web.find("decrypted request: shown in the shop's log file only\n"), std::string::npos) << web;
    struct stat st;
    ASSERT_EQ(stat(kLogFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "the shop's log has mode " << std::oct << (st.st_mode & 0777);
}

// Sixteen orders of one unit race for 10. The stock must stay locked from loading to saving: two
// processes that both read 10 would both write 9 and sell one unit twice. So 10 orders go through
// and 6 find the stock at 0.
TEST_F(Shop, ConcurrentOrdersNeverSellMoreThanTheStock) {
    std::string stock = "KA-100,25\nKA-220,8\nNL-07,40\nNL-12,15\nTS-K87,10\n";
    kalvor_test::write_file(kStockFile, stock);
    std::vector<kalvor_test::ProcessResult> results(16);
    std::vector<std::thread> threads;
    // Each thread fills its own slot of a vector sized beforehand, so the references stay valid
    // and the slots need no lock. The joins come before the slots are read.
    for (auto& r : results) threads.emplace_back([&r] { r = client({"PlaceOrder", "TS-K87", "1"}); });
    for (auto& t : threads) t.join();
    int placed = 0, refused = 0;
    // An outcome that is neither a sale nor an out-of-range refusal fails the test with its text,
    // so a lock or file error is not counted as a refusal.
    for (const auto& r : results) {
        if (r.status == 0 && r.err.find("PlaceOrderResponse: order successfully placed") != std::string::npos)
            ++placed;
        else if (r.status == 3 &&
                 r.err.find("PlaceOrderResponse: qty parameter out of range") != std::string::npos)
            ++refused;
        else
            ADD_FAILURE() << r.status << "\n" << r.err;
    }
    EXPECT_EQ(placed, 10);
    EXPECT_EQ(refused, 6);
    std::string left = stock;
    left.replace(left.find("TS-K87,10"), 9, "TS-K87,0");
    EXPECT_EQ(kalvor_test::read_file(kStockFile), left);
}

// Posts text as it is, the way someone who captured it would.
std::string post(const std::string& text) {
    std::string file = kalvor_test::temp_dir("bazaret-post") + "/message.xml";
    kalvor_test::write_file(file, text);
    // --data-binary sends the file as it stands. Plain -d would strip the line breaks, and the
    // signature might no longer match.
    auto r = run({"curl", "-s", "-H", "Content-Type: text/xml; charset=utf-8", "--data-binary", "@" + file,
                  endpoint()});
    return r.out;
}

// A signed order the shop has never seen: the client sends it to an echo,
// whose answer (the order itself, signed by the client) it refuses.
std::string unsent_order(const std::string& code, const std::string& qty) {
    auto r = client({"PlaceOrder", code, qty}, kServicePub, kClientKey,
                    kalvor_test::test_cgi_url("stack_echo.cgi"));
    EXPECT_NE(r.err.find("Cannot verify signature"), std::string::npos) << r.err;
    return dump(r.err, "signed request (client)");
}

// The second post still has a valid signature and a recent creation time, so the nonce is what
// gives it away. The first order lowers 40 to 37 and the repeat must leave 37; taken again, it
// would make 34.
TEST_F(Shop, AnOrderPostedAgainIsRefusedAndLowersTheStockOnce) {
    auto r = client({"PlaceOrder", "NL-07", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string order = dump(r.err, "signed request (client)");
    ASSERT_NE(order.find("<s:Nonce>"), std::string::npos) << order;
    ASSERT_EQ(stock_records()["NL-07"], "37");

    std::string again = post(order);
    EXPECT_NE(again.find(">replayed order: nonce already seen</faultstring>"), std::string::npos) << again;
    EXPECT_EQ(stock_records()["NL-07"], "37");
}

// The answer to the first order is kept and served as the answer to the second. Its signature
// holds, but it does not carry the second order's nonce, so the client stops before decrypting. It
// ends with 2, the status for an answer it does not accept, against 3 for a fault it shows.
TEST_F(Shop, AnOldAnswerIsNotTakenForANewOrder) {
    auto first = client({"PlaceOrder", "NL-07", "1"});
    ASSERT_EQ(first.status, 0) << first.err;
    kalvor_test::write_file(CANNED_ANSWER_FILE, dump(first.err, "raw response (client)"));

    auto r = client({"PlaceOrder", "NL-07", "1"}, kServicePub, kClientKey,
                    kalvor_test::test_cgi_url("bazaret_canned_answer.cgi"));
    EXPECT_EQ(r.status, 2) << r.err;
    // Signed by the shop indeed, but for another order.
    EXPECT_NE(r.err.find("PlaceOrder: Service's signature successfully verified\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("PlaceOrder function error: Cannot match nonce of response\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Encrypted message successfully decrypted"), std::string::npos);
    EXPECT_NE(r.err.find("\nPlaceOrderResponse: (null)\n\n"), std::string::npos);
}

// Uses an order the shop has not seen, so that the refusal cannot come from the nonce. The copied
// ciphertext is genuine and made for the shop's key; its place in the document is what rules it
// out.
TEST_F(Shop, CiphertextOutsideTheBodyIsNeverOpened) {
    // The order's encrypted code, copied into the signature's KeyInfo,
    // which the signature does not cover: still validly signed.
    std::string order = unsent_order("NL-07", "2");
    size_t b = order.find("<EncryptedData"), e = order.find("</EncryptedData>");
    ASSERT_NE(b, std::string::npos) << order;
    // 16 is the length of the closing EncryptedData tag, so the copy includes it. Below, 20 is the
    // length of the closing SignatureValue tag, which puts KeyInfo right behind it, where XML
    // Signature expects that element.
    std::string copy = order.substr(b, e + 16 - b);
    size_t sig_end = order.find("</ds:SignatureValue>");
    ASSERT_NE(sig_end, std::string::npos) << order;
    order.insert(sig_end + 20, "<ds:KeyInfo>" + copy + "</ds:KeyInfo>");

    const std::string before = kalvor_test::read_file(service_log());
    std::string answer = post(order);
    EXPECT_EQ(answer.find("order successfully placed"), std::string::npos) << answer;
    EXPECT_EQ(kalvor_test::read_file(kStockFile), kStock);
    std::string log = kalvor_test::appended_to(service_log(), before);
    EXPECT_NE(log.find("PlaceOrder: Cannot decrypt request message"), std::string::npos) << log;
    EXPECT_NE(log.find("outside the SOAP Body"), std::string::npos) << log;
    EXPECT_EQ(log.find("decrypted request"), std::string::npos) << log;
    EXPECT_EQ(log.find("NL-07"), std::string::npos) << log;
}

TEST_F(Shop, AnOrderKeepsTheDamagedStockLinesAsTheyWere) {
    const std::string damaged = "KA-100,25\nKA-220,x12\nNL-07,40\r\nno comma\nNL-12,99999999999\nTS-K8";
    kalvor_test::write_file(kStockFile, damaged);
    const std::string before = kalvor_test::read_file(service_log());
    auto r = client({"PlaceOrder", "NL-07", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    // A quantity without digits is 0 and written so; the damaged lines stay.
    EXPECT_EQ(kalvor_test::read_file(kStockFile),
              "KA-100,25\nKA-220,0\nNL-07,37\nno comma\nNL-12,99999999999\nTS-K8");
    std::string log = kalvor_test::appended_to(service_log(), before);
    EXPECT_NE(
        log.find("LoadProductStock: line 2 has no digits in its qty field, read as 0: \"KA-220,x12\"\n"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("LoadProductStock: line 6 is damaged (no qty field) and kept as it is: \"TS-K8\"\n"),
              std::string::npos)
        << log;
    auto q = client({"GetStockQty", "KA-220"});
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_NE(q.err.find("\nGetStockQtyResponse: qty=0\n\n"), std::string::npos) << q.err;
    // A damaged line is no product to sell.
    auto d = client({"GetStockQty", "NL-12"});
    EXPECT_EQ(d.status, 3) << d.err;
    EXPECT_NE(d.err.find("    faultstring: invalid code parameter\n"), std::string::npos) << d.err;
}

TEST_F(Shop, AMissingStockFileIsTheFaultTheClientShows) {
    const std::string fault = "cannot open product stock file ProductStock.data: No such file or directory";
    ASSERT_EQ(rename(kStockFile.c_str(), (kStockFile + ".away").c_str()), 0);
    auto order = client({"PlaceOrder", "NL-07", "1"});
    auto query = client({"GetStockQty", "NL-07"});
    rename((kStockFile + ".away").c_str(), kStockFile.c_str());
    // The shop cannot sign what it says before it has opened the order.
    expect_unverified(order, fault);
    EXPECT_EQ(query.status, 3) << query.err;
    EXPECT_NE(query.err.find("    faultcode: SOAP-ENV:Server\n    faultstring: " + fault + "\n"),
              std::string::npos)
        << query.err;
    EXPECT_NE(query.err.find("\nGetStockQtyResponse: qty=-1\n\n"), std::string::npos) << query.err;
    EXPECT_EQ(kalvor_test::read_file(kStockFile), kStock);
}

// What a client hears from a shop that ends at start-up: the web server's
// error for the cgi build, the relay's fault for the stdio one.
TEST_F(Shop, AShopWithoutItsCatalogueAnswersNothing) {
    struct {
        const char* name;
        std::string url;
        std::string log;
        int status;
        std::string heard;
    } cases[] = {
        {"the cgi build", kalvor_test::stack_url() + "/cgi-bin/BazaretService.cgi",
         kalvor_test::stack_state_dir() + "/lighttpd.out", 2,
         "InvokeService function error: Cannot invoke transport\n ---> Kalvor Error Code: 0x80023\n"},
        {"the stdio build, through the messaging server", kalvor_test::messaging_url(), kLogFile, 3,
         "    faultstring: the service for namespace " SHOPPING_NS
         " exited with status 1 without an answer\n"},
    };
    for (const auto& c : cases) {
        if (c.log == kLogFile && !through_messaging()) continue;
        const std::string before = kalvor_test::read_file(c.log);
        ASSERT_EQ(rename(kSpecFile.c_str(), (kSpecFile + ".away").c_str()), 0);
        auto r = client({"GetProductList"}, kServicePub, kClientKey, c.url);
        rename((kSpecFile + ".away").c_str(), kSpecFile.c_str());
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(c.heard), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_EQ(r.err.find("GetProductList: count"), std::string::npos) << c.name << "\n" << r.err;
        std::string log = kalvor_test::appended_to(c.log, before);
        EXPECT_NE(log.find("main: Cannot load product spec\n ---> Kalvor Error Code: 0x0001\n"),
                  std::string::npos)
            << c.name << "\n"
            << log;
    }
}

std::string fault_answer(const std::string& header, const std::string& fault) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">" +
           header + "<SOAP-ENV:Body>" + fault + "</SOAP-ENV:Body></SOAP-ENV:Envelope>\n";
}

// Swaps every answer for the canned one while it lives; with forward, the
// request first goes on to the shop, as through a proxy on the way.
class SwappedAnswers {
public:
    SwappedAnswers(const std::string& answer, bool forward) {
        kalvor_test::write_file(CANNED_ANSWER_FILE, answer);
        if (forward) kalvor_test::write_file(FORWARD_URL_FILE, endpoint());
    }
    ~SwappedAnswers() { unlink(FORWARD_URL_FILE); }
};

TEST_F(Shop, AnAnswerThatDoesNotVerifyIsNeverTheOrdersOutcome) {
    const std::string disk_full =
        "cannot write product stock file ProductStock.data: No space left on device";
    const std::string relay_fault = "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>";
    struct {
        const char* name;
        std::string answer;
        bool forward;  // the order reaches the shop
        std::string fault_line;
    } cases[] = {
        {"the shop's own, unsigned",
         fault_answer("", "<m:Fault xmlns:m=\"" SHOPPING_NS "\"><faultcode>SOAP-ENV:Server</faultcode>"
                          "<faultstring>" +
                              disk_full + "</faultstring></m:Fault>"),
         false, disk_full},
        {"a relay's, for a shop that ended without answering",
         fault_answer("", relay_fault + "The service ended without an answer</faultstring></SOAP-ENV:Fault>"),
         false, "The service ended without an answer"},
        {"one with a signature block that does not verify",
         fault_answer("<SOAP-ENV:Header><s:Security xmlns:s=\"" SHOPPING_SECURITY_NS "\"/></SOAP-ENV:Header>",
                      relay_fault + "forged</faultstring></SOAP-ENV:Fault>"),
         false, "forged"},
        // The shop placed the order and signed its confirmation; the proxy
        // kept it back and answered for the shop.
        {"a proxy's, in place of the shop's confirmation",
         fault_answer("", relay_fault + "order refused</faultstring></SOAP-ENV:Fault>"), true,
         "order refused"},
        {"a proxy's whose text writes lines of its own",
         fault_answer("", relay_fault +
                              "refused&#10;&#10;PlaceOrderResponse: order successfully placed&#10;&#10;"
                              "</faultstring></SOAP-ENV:Fault>"),
         true, "refused\\n\\nPlaceOrderResponse: order successfully placed\\n\\n"},
    };
    int sold = 0;
    for (const auto& c : cases) {
        kalvor_test::ProcessResult r;
        {
            SwappedAnswers swap(c.answer, c.forward);
            r = client({"PlaceOrder", "NL-07", "1"}, kServicePub, kClientKey,
                       kalvor_test::test_cgi_url("bazaret_canned_answer.cgi"));
        }
        expect_unverified(r, c.fault_line, c.name);
        if (c.forward) ++sold;
        EXPECT_EQ(stock_records()["NL-07"], std::to_string(40 - sold)) << c.name;
    }
}

}  // namespace
