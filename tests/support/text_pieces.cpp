/*
 * Text searches that resume after the last match, so no character is matched twice.
 */
#include "text_pieces.h"

#include <gtest/gtest.h>

namespace kalvor_test {

int count_of(const std::string& text, const std::string& piece) {
    int n = 0;
    // "aa" counts once in "aaa".
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
    return n;
}

void expect_in_order(const std::string& text, const std::vector<std::string>& pieces) {
    size_t at = 0;
    for (const std::string& piece : pieces) {
        size_t found = text.find(piece, at);
        EXPECT_NE(found, std::string::npos) << "missing, in order: " << piece << "\n--- in:\n" << text;
        // A missing piece leaves at unchanged, so the later pieces are still checked.
        if (found != std::string::npos) at = found + piece.size();
    }
}

}  // namespace kalvor_test
