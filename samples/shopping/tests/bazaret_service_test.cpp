// BazaretService's stdio build, one request per run: its answers and
// faults, and what it logs.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "shop_env.h"

namespace {

using namespace shop_test;

std::string envelope(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<SOAP-ENV:Body>" +
           body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

std::string call(const std::string& method, const std::string& children,
                 const std::string& ns = SHOPPING_NS) {
    return envelope("<m:" + method + " xmlns:m=\"" + ns + "\">" + children + "</m:" + method + ">");
}

std::vector<std::string> catalogue_line(size_t index, size_t* count) {
    std::istringstream in(kalvor_test::read_file(kSpecFile));
    std::string line;
    std::vector<std::string> fields;
    *count = 0;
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

struct Ask {
    const char* name;
    std::string request;
    std::string answer;  // a text the response must hold
    std::string log;     // a text the run's log must hold ("" = not checked)
};

std::vector<Ask> asks() {
    size_t count = 0;
    std::vector<std::string> first = catalogue_line(0, &count);
    first.resize(4);  // a short line fails the case below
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
    StockKeeper keep_;
};

TEST_P(ShopService, AnswersEachRequest) {
    const Ask& a = GetParam();
    kalvor_test::write_file(kStockFile, kStock);
    size_t offset = kalvor_test::read_file(kLogFile).size();
    kalvor_test::ProcessOptions opts;
    opts.input = a.request;
    auto r = kalvor_test::run({kalvor_test::bin("BazaretService")}, opts);
    EXPECT_NE(r.out.find(a.answer), std::string::npos) << r.out;
    std::string log = grown_since(kLogFile, offset);
    EXPECT_EQ(log.rfind("main: [secure version] start logging...\n", 0), 0u) << log;
    if (!a.log.empty()) {
        EXPECT_NE(log.find(a.log), std::string::npos) << log;
    }
    EXPECT_EQ(kalvor_test::read_file(kStockFile), kStock);  // nothing was ordered
}

INSTANTIATE_TEST_SUITE_P(Requests, ShopService, ::testing::ValuesIn(asks()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ShopServiceStart, AKeyNameFileWithoutFinalLineBreakYieldsBothNames) {
    std::string saved = kalvor_test::read_file(kKeysFile);
    ASSERT_FALSE(saved.empty());
    std::string trimmed = saved;
    while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
    kalvor_test::write_file(kKeysFile, trimmed);
    size_t offset = kalvor_test::read_file(kLogFile).size();
    kalvor_test::ProcessOptions opts;
    opts.input = call("GetProductCount", "");
    auto r = kalvor_test::run({kalvor_test::bin("BazaretService")}, opts);
    kalvor_test::write_file(kKeysFile, saved);
    EXPECT_EQ(r.status, 0);
    std::string log = grown_since(kLogFile, offset);
    EXPECT_NE(log.find("main: privKeyName=\"" + kServiceKey + "\"\n"), std::string::npos) << log;
    EXPECT_NE(log.find("main: pubKeyName =\"" + kClientPub + "\"\n"), std::string::npos) << log;
}

}  // namespace
