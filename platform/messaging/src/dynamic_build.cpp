/*
 * Judges from the configuration alone whether this process can serve its requests, and replaces
 * the process image when told to. The store is checked before the URLs, and the first check that
 * fails settles the answer.
 */
#include "dynamic_build.h"

#include "store_location.h"

#include <kalvor/Kalvor.hpp>

#include <errno.h>
#include <unistd.h>

#include <cstring>

namespace messaging {

bool runs_statically(const Config& config) {
    StoreLocation location;
    std::string unused;
    // A store line that does not parse does not decide anything here; a parsed one with another
    // engine does.
    if (parse_store_location(config.store, location, unused) &&
        location.engine != StoreLocation::Engine::Sqlite)
        return false;
    kalvor::Transport t;
    if (KalvorTransportCreate(kalvor::out_ptr(t)) != KALVOR_OK) return false;
    // A toolkit call that fails counts as not direct, which makes the whole answer false.
    auto posts_directly = [&t](const std::string& url) {
        int directly = 0;
        return KalvorTransportSetURL(t.get(), url.c_str()) == KALVOR_OK &&
               KalvorTransportPostsDirectly(t.get(), &directly) == KALVOR_OK && directly;
    };
    for (const Route& route : config.routes)
        if (route.kind == Route::Kind::Http && !posts_directly(route.target)) return false;
    for (const auto* urls : {&config.allow_forward, &config.allow_endpoint})
        for (const std::string& url : *urls)
            if (!posts_directly(url)) return false;
    return true;
}

void hand_over(const char* program, char** argv, std::string& why) {
    execv(program, argv);
    why = std::string("cannot start ") + program + ": " + std::strerror(errno);
}

}  // namespace messaging
