#include "stack_env.h"

#include <cstdlib>
#include <cstring>

namespace kalvor_test {

int stack_port() {
    const char* port = std::getenv("KALVOR_STACK_PORT");
    return port && *port ? std::atoi(port) : KALVOR_TEST_STACK_PORT;
}

std::string stack_url() {
    const char* url = std::getenv("KALVOR_STACK_URL");
    return url && *url ? url : "http://127.0.0.1:" + std::to_string(stack_port());
}

std::string test_connection() {
    const char* type = std::getenv("KALVOR_TEST_CONNECTION");
    return type && *type ? type : "cgi";
}

std::string service_base_path() { return test_connection() == "fastcgi" ? "/fcgi/" : "/cgi-bin/"; }

int standalone_port(const std::string& name) {
    const char* list = std::getenv("KALVOR_TEST_STANDALONE_PORTS");
    const std::string wanted = name + "=";
    for (const char* p = list ? list : ""; *p;) {
        const char* end = std::strchr(p, ',');
        const std::string entry(p, end ? static_cast<size_t>(end - p) : std::strlen(p));
        if (entry.compare(0, wanted.size(), wanted) == 0) return std::atoi(entry.c_str() + wanted.size());
        p = end ? end + 1 : p + entry.size();
    }
    return 0;
}

std::string cgi_url(const std::string& name) {
    if (test_connection() == "standalone") {
        const std::string service = name.substr(0, name.rfind(".cgi"));
        if (int port = standalone_port(service))
            return "http://127.0.0.1:" + std::to_string(port) + "/" + name;
        return stack_url() + "/cgi-bin/" + name;
    }
    return stack_url() + service_base_path() + name;
}

std::string test_cgi_url(const std::string& name) { return stack_url() + "/test-cgi-bin/" + name; }

std::string messaging_url() { return cgi_url("soapInterface.cgi"); }

std::string dictionary_url() { return stack_url() + "/Vocabrix/Vocabrixv06.asmx"; }

std::string stack_state_dir() {
    return std::string(KALVOR_TEST_BUILD_DIR) + "/stack/" + std::to_string(stack_port());
}

}  // namespace kalvor_test
