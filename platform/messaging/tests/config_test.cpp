// The configuration file: every directive read, and an unusable line refused
// by its number.
#include "config.h"

#include <gtest/gtest.h>

using namespace messaging;

namespace {

// Besides the directives, the text holds a comment, a blank line and an indented line, none of
// which may disturb the parsing.
TEST(MessagingConfig, ReadsEveryDirective) {
    const std::string text =
        "# comment\n"
        "\n"
        "store /var/x/store.db\n"
        "  route http://ns/a/ stdio /opt/bin/service a\n"
        "route http://ns/b/ http http://127.0.0.1:8080/cgi-bin/B.cgi\n"
        "route http://ns/a/ stdio /elsewhere\n"
        "allow-forward http://127.0.0.1:8080/cgi-bin/soapInterface.cgi\n"
        "allow-endpoint https://bank.example/pay\n"
        "server-url http://127.0.0.1:8080/\n"
        "max-hopcount 3\n"
        "max-forward-path 4\n"
        "max-async-jobs 5\n"
        "store-max-entries 6\n"
        "store-max-bytes 7000000000\n";
    Config c;
    std::string error;
    ASSERT_TRUE(parse_config(text, c, error)) << error;
    EXPECT_EQ(c.store, "/var/x/store.db");
    ASSERT_EQ(c.routes.size(), 2u);  // the first route for a namespace wins
    // The target is the rest of the line, so the program's argument "a" stays part of it. It also
    // shows that the later /elsewhere route for the same namespace did not replace this one.
    EXPECT_EQ(c.routes[0].target, "/opt/bin/service a");
    EXPECT_EQ(c.routes[1].kind, Route::Kind::Http);
    EXPECT_TRUE(c.forward_allowed("http://127.0.0.1:8080/cgi-bin/soapInterface.cgi"));
    // The whole URL must match: an added query string is refused here, and a trailing slash is
    // refused for the endpoint below.
    EXPECT_FALSE(c.forward_allowed("http://127.0.0.1:8080/cgi-bin/soapInterface.cgi?x"));
    EXPECT_TRUE(c.endpoint_allowed("https://bank.example/pay"));
    EXPECT_FALSE(c.endpoint_allowed("https://bank.example/pay/"));
    // The trailing slash of the directive is dropped, so that a script path starting with a slash
    // can be appended without doubling it.
    EXPECT_EQ(c.server_url, "http://127.0.0.1:8080");
    EXPECT_EQ(c.limits.max_hopcount, 3);
    EXPECT_EQ(c.limits.max_forward_path, 4);
    EXPECT_EQ(c.limits.max_async_jobs, 5);
    EXPECT_EQ(c.limits.store_max_entries, 6);
    // Larger than 32 bits can hold, so the value must be parsed and stored in a wider type.
    EXPECT_EQ(c.limits.store_max_bytes, 7000000000LL);
    // Unset, each has its default.
    ASSERT_TRUE(parse_config("", c, error));
    // The same Config is parsed into again, so this also proves that parse_config clears what an
    // earlier call left in it.
    EXPECT_EQ(c.server_url, "");
    EXPECT_EQ(c.limits.max_hopcount, Limits{}.max_hopcount);
    EXPECT_EQ(c.limits.store_max_bytes, Limits{}.store_max_bytes);
}

TEST(MessagingConfig, RefusesUnusableLinesNamingTheLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"store relative/path.db\n", "line 1: store needs an absolute"},
        {"# x\nroute http://ns/ stdio bin/service\n", "line 2: a stdio route needs an absolute"},
        {"route http://ns/ http ftp://host/x\n", "line 1: an http route needs"},
        {"route http://ns/ smtp /x\n", "route kind must be stdio or http"},
        {"route http://ns/\n", "route needs a namespace URI, a kind and a target"},
        {"allow-forward\n", "allow-forward needs one http"},
        {"allow-endpoint http://a/ http://b/\n", "allow-endpoint needs one http"},
        {"forward-everything yes\n", "unknown directive \"forward-everything\""},
        {"server-url 127.0.0.1\n", "server-url needs one http"},
        {"server-url https:///\n", "server-url needs one http"},
        {"allow-forward http://?x\n", "allow-forward needs one http"},
        {"max-hopcount 0\n", "max-hopcount needs a whole number from 1 to 1000"},
        {"max-async-jobs -3\n", "max-async-jobs needs a whole number"},
        {"store-max-bytes 10MB\n", "store-max-bytes needs a whole number"},
        {"store-max-entries\n", "store-max-entries needs a whole number"},
    };
    for (const auto& c : cases) {
        // Both are fresh for each case, so a message left by an earlier line cannot satisfy the
        // check.
        Config config;
        std::string error;
        EXPECT_FALSE(parse_config(c.text, config, error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " -> " << error;
    }
}

}  // namespace
