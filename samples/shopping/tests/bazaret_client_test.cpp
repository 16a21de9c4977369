// BazaretClient's command line: which option takes which value, and the
// exit status of a run that does not reach the shop.
#include <gtest/gtest.h>
#include <process.h>

#include <string>
#include <vector>

namespace {

// args follow the program's name on the command line. status must match exactly, while the texts
// in lines need only occur somewhere in standard error, in whatever order, so a case can pin the
// settings it is about and leave the rest.
struct Intake {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines;  // texts standard error must hold
};

// Defined ahead of kIntakes because the cases copy it while they are initialised, and globals of
// one source file are initialised in the order they stand in.
const std::string kDefault = "SOAPEndpoint: http://localhost/cgi-bin/soapInterface.cgi\n";

// The names become test names, so they must be unique and made of letters, digits and underscores.
// The options have a fixed order: after -b a later -s no longer sets the endpoint, which keeps its
// default. A quantity is read up to its first non-digit, so 12abc gives 12.
const Intake kIntakes[] = {
    {"no_method_prints_the_settings_only",
     {},
     0,
     {kDefault + "SOAPAction: (null)\ncharacter encoding: UTF-8\nnamespace: http://",
      "service's public key file: (null)\nclient's private key file: (null)\nmethod: (null)\n"
      "code: (null)\nqty: 0\n"}},
    {"every_option_in_order",
     {"-s", "http://127.0.0.1:9/x", "-a", "Act", "-c", "EUC-JP", "-b", "pub.pem", "-v", "key.pem"},
     0,
     {"SOAPEndpoint: http://127.0.0.1:9/x\nSOAPAction: Act\ncharacter encoding: EUC-JP\n",
      "service's public key file: pub.pem\nclient's private key file: key.pem\n"}},
    {"a_key_option_before_the_endpoint_leaves_the_default",
     {"-b", "pub.pem", "-s", "http://127.0.0.1:9/x"},
     0,
     {kDefault, "service's public key file: pub.pem\n", "method: (null)\n"}},
    {"lone_dashes_fill_the_next_setting",
     {"-", "http://127.0.0.1:9/x", "-", "Act"},
     0,
     {"SOAPEndpoint: http://127.0.0.1:9/x\nSOAPAction: Act\n"}},
    {"positional_arguments_after_the_options",
     {"-v", "key.pem", "Nothing", "KA-1", "12abc", "ignored"},
     1,
     {"method: Nothing\ncode: KA-1\nqty: 12\n", "unknown method \"Nothing\""}},
};

class ClientIntake : public ::testing::TestWithParam<Intake> {};

TEST_P(ClientIntake, TakesTheCommandLine) {
    const Intake& c = GetParam();
    std::vector<std::string> argv = {kalvor_test::bin("BazaretClient")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = kalvor_test::run(argv);
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const auto& l : c.lines) EXPECT_NE(r.err.find(l), std::string::npos) << l << "\n" << r.err;
    EXPECT_EQ(r.err.find("Usage:"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClientIntake, ::testing::ValuesIn(kIntakes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
