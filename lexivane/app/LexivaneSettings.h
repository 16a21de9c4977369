// Where Lexivane finds the dictionary service and its information page:
// the build's values, unless the environment variables LEXIVANE_ENDPOINT
// or LEXIVANE_INFO_PAGE name others (tests, a stack on another port).
#pragma once

#include <string>

std::string LexivaneEndpoint();
std::string LexivaneInfoPage();
