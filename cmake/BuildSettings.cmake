# Every build setting lives here, as a cache variable with a default. The
# values the programs name end up in the generated header
# <kalvor_build_settings.h>.

set(KALVOR_SERVICES_NS_HOST "soap.kalvor.org" CACHE STRING
    "Host part of the sample services' namespace URIs")
set(KALVOR_HEADER_NS_HOST "header.kalvor.org" CACHE STRING
    "Host part of the messaging header namespace URI")
set(KALVOR_SECURITY_NS_HOST "security.kalvor.org" CACHE STRING
    "Host part of the security namespace URI")
set(KALVOR_PREFIX "/usr/local/kalvor" CACHE PATH
    "Folder of the services' data and log files")
set(KALVOR_STACK_DEFAULT_PORT "8080" CACHE STRING
    "Port of the local stack when KALVOR_STACK_PORT is not set")
set(LEXIVANE_ENDPOINT "http://127.0.0.1:${KALVOR_STACK_DEFAULT_PORT}/Vocabrix/Vocabrixv06.asmx" CACHE STRING
    "Lexivane's dictionary service endpoint")
set(LEXIVANE_INFO_PAGE "http://127.0.0.1:${KALVOR_STACK_DEFAULT_PORT}/Vocabrix/" CACHE STRING
    "Lexivane's information page")
set(LEXIVANE_NS_HOST "vocabrix.kalvor.org" CACHE STRING
    "Host part of the dictionary service's namespace URI")
# The dictionary service's namespace and its two SOAPActions: fixed texts of
# the build on that host, shared by Lexivane and the service.
set(VOCABRIX_NAMESPACE "http://${LEXIVANE_NS_HOST}/Vocabrix/VocabrixV06")
set(VOCABRIX_ACTION_GET_DIC_LIST "${VOCABRIX_NAMESPACE}/GetDicList")
set(VOCABRIX_ACTION_SEARCH_DIC_ITEM "${VOCABRIX_NAMESPACE}/SearchDicItem")

# What is built, and how.
option(KALVOR_BUILD_TESTS "Build the test suite" ON)
option(KALVOR_BUILD_BENCH "Build the benchmarks" ON)
option(KALVOR_BUILD_GUI "Build Lexivane's GTK window (needs GTK 3 and WebKitGTK 4.1)" ON)
option(KALVOR_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(KALVOR_FUZZ "Build the libFuzzer targets (fuzz/; needs clang), everything with the sanitizers" OFF)
set(KALVOR_TEST_STACK_PORT "18080" CACHE STRING "Port of the stack the end-to-end tests start")

# Where the builds land inside the build tree.
set(KALVOR_CGI_DIR "${CMAKE_BINARY_DIR}/cgi-bin")   # served by the web server
set(KALVOR_FCGI_DIR "${CMAKE_BINARY_DIR}/fcgi-bin") # FastCGI builds, started by the web server
set(KALVOR_STANDALONE_DIR "${CMAKE_BINARY_DIR}/standalone-bin") # standalone builds, HTTP servers of their own
set(KALVOR_BIN_DIR "${CMAKE_BINARY_DIR}/bin")       # console programs, stdio builds
file(MAKE_DIRECTORY "${KALVOR_CGI_DIR}" "${KALVOR_FCGI_DIR}" "${KALVOR_STANDALONE_DIR}" "${KALVOR_BIN_DIR}")

set(KALVOR_GENERATED_INCLUDE "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_SOURCE_DIR}/cmake/kalvor_build_settings.h.in"
               "${KALVOR_GENERATED_INCLUDE}/kalvor_build_settings.h" @ONLY)
add_library(kalvor_build_settings INTERFACE)
target_include_directories(kalvor_build_settings INTERFACE "${KALVOR_GENERATED_INCLUDE}")
