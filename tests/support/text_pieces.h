// Pieces of text looked for in what a program or a call wrote.
#pragma once

#include <string>
#include <vector>

namespace kalvor_test {

// How many times piece occurs in text, counted without overlaps.
int count_of(const std::string& text, const std::string& piece);

// A GoogleTest failure for each of pieces that text does not hold after the
// end of the piece before it, naming the piece and showing text.
void expect_in_order(const std::string& text, const std::vector<std::string>& pieces);

}  // namespace kalvor_test
