/*
 * Works out from environment variables, with build-time defaults, where the tests' stack listens
 * and which URL reaches a service. The port feeds both the default base URL and the state folder,
 * so setting only the URL leaves that folder tied to the port. The connection type then picks the
 * path or, for standalone, the service's own port. The variables are read again on every call.
 */
#include "stack_env.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "process.h"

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
    const char* set = std::getenv("KALVOR_TEST_STANDALONE_PORTS");
    std::string list = set ? set : "";
    // A variable that is set but empty means no standalone services; only an unset one falls back
    // to the file.
    if (!set) {
        std::ifstream file(stack_state_dir() + "/standalone/ports");
        list.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    const std::string wanted = name + "=";
    size_t at = 0;
    while (at < list.size()) {
        // The last entry may lack a separator, so npos is cut to the list's size, and the next at
        // ends the loop.
        const size_t end = std::min(list.find_first_of(",\n", at), list.size());
        // The name must match from the entry's start and have something after its "=": in
        // "BA=82,A=81" the name A gives 81.
        if (list.compare(at, wanted.size(), wanted) == 0 && at + wanted.size() < end)
            return std::atoi(list.c_str() + at + wanted.size());
        at = end + 1;
    }
    return 0;
}

std::string cgi_url(const std::string& name) {
    if (test_connection() == "standalone") {
        // A name without ".cgi" gives npos here and is used whole.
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

void give_to_stack_user(const std::string& path) { give_to_owner_of(stack_state_dir(), path); }

}  // namespace kalvor_test
