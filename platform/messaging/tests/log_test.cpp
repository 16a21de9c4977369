// The log's line escaping.
#include "log.h"

#include <gtest/gtest.h>

using namespace messaging;

namespace {

TEST(MessagingLog, EscapesEveryControlCharacterSoThatNoValueStartsALine) {
    // The NUL case passes its length, 19 bytes, because the string would otherwise end at "nul".
    // Backslashes are doubled, so a literal \n in a value stays distinct from an escaped line
    // break.
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain text, UTF-8 \xe2\x82\xac", "plain text, UTF-8 \xe2\x82\xac"},
        {"pt1\nsoapInterface: forged", "pt1\\nsoapInterface: forged"},
        {"a\r\tb", "a\\r\\tb"},
        {std::string("nul\0bell\a del\x7f esc\x1b", 19), "nul\\x00bell\\x07 del\\x7f esc\\x1b"},
        {"back\\slash\\n", "back\\\\slash\\\\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_for_log(c.in), c.out) << c.in;
}

}  // namespace
