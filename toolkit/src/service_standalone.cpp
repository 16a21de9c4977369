// The "standalone" connection: the service serves HTTP/1.1 itself, with no
// web server in front. The process KalvorServiceRun runs in reads the
// settings, listens, loads libmicrohttpd and the TLS files, then supervises
// its workers (fcgi_supervisor.h), forked with all of that in hand: each is
// one libmicrohttpd server on the shared listening socket in the worker's
// one thread, so that the handlers run one at a time as in any other build;
// a worker that crashes is replaced at once, and the connections waiting
// are taken by the others meanwhile.
#include "cgi/cgi_io.h"
#include "cgi/fcgi_supervisor.h"
#include "error.h"
#include "limit_settings.h"
#include "service_internal.h"
#include "service_standalone.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <utility>

namespace kalvor {

namespace {

// A connection's buffer for its request line, headers and the body as it
// comes: a body's pieces are up to about half of it, so a large request
// takes few reads and callbacks.
constexpr size_t kConnectionBuffer = 32 * 1024;
// The largest TLS certificate chain or key file read.
constexpr std::streamsize kMaxTlsFile = 1 << 20;

struct Settings {
    unsigned port = 0, workers = 0, connections = 0, idle_seconds = 0;
    std::string address = "127.0.0.1";
    std::string tls_cert, tls_key;  // PEM texts; both or neither
};

// A start that failed: one line for the operator on standard error, and
// the code with its detail.
int cannot_start(const KalvorService* service, int code, std::string detail) {
    std::string line = service->name.empty() ? std::string() : service->name + ": ";
    line += "the standalone server cannot start: " + detail + "\n";
    std::fflush(stderr);
    cgi::write_all(STDERR_FILENO, line);
    return fail(code, std::move(detail));
}

// The address as a URL holds it.
std::string host_of(const Settings& s) {
    return s.address.find(':') == std::string::npos ? s.address : "[" + s.address + "]";
}

// A setting that is not valid: the runner's own line for the operator.
int bad_setting(const KalvorService* service) {
    Reply refusal = misconfigured(service);
    return fail(KALVOR_E_BAD_SETTING, std::move(refusal.detail));
}

// The PEM file a text setting names, read up to its cap.
int read_tls_file(const KalvorService* service, const char* variable, const char* path, std::string& out) {
    std::ifstream file(path, std::ios::binary);
    char buf[16384];
    while (file && static_cast<std::streamsize>(out.size()) <= kMaxTlsFile) {
        file.read(buf, sizeof buf);
        out.append(buf, static_cast<size_t>(file.gcount()));
    }
    if (out.empty() || static_cast<std::streamsize>(out.size()) > kMaxTlsFile)
        return cannot_start(
            service, KALVOR_E_TLS_FILE,
            std::string("the file ") + variable + " names cannot be read, is empty or is over 1 MiB");
    return KALVOR_OK;
}

int read_settings(const KalvorService* service, Settings& s) {
    const char* address = nullptr;
    const char* cert = nullptr;
    const char* key = nullptr;
    if (standalone_port(s.port) || standalone_workers(s.workers) || standalone_connections(s.connections) ||
        standalone_idle_seconds(s.idle_seconds) || text_setting("KALVOR_STANDALONE_ADDRESS", address) ||
        text_setting("KALVOR_STANDALONE_TLS_CERT", cert) || text_setting("KALVOR_STANDALONE_TLS_KEY", key))
        return bad_setting(service);
    if (address) s.address = address;
    in6_addr probe{};
    if (inet_pton(AF_INET, s.address.c_str(), &probe) != 1 &&
        inet_pton(AF_INET6, s.address.c_str(), &probe) != 1) {
        set_error_detail("KALVOR_STANDALONE_ADDRESS=\"" + printable_text(s.address, 40) +
                         "\" is not an IPv4 or IPv6 address");
        return bad_setting(service);
    }
    if (!cert != !key) {
        set_error_detail(
            "KALVOR_STANDALONE_TLS_CERT and KALVOR_STANDALONE_TLS_KEY go together: one is not set");
        return bad_setting(service);
    }
    if (cert) {
        if (int rc = read_tls_file(service, "KALVOR_STANDALONE_TLS_CERT", cert, s.tls_cert)) return rc;
        if (int rc = read_tls_file(service, "KALVOR_STANDALONE_TLS_KEY", key, s.tls_key)) return rc;
    }
    return KALVOR_OK;
}

// The listening socket every worker shares, kept from the programs a
// handler starts; s.port becomes the port it has (the one the system chose
// for 0).
int listen_on(const KalvorService* service, Settings& s, int& fd) {
    const bool v6 = s.address.find(':') != std::string::npos;
    sockaddr_storage at{};
    socklen_t size;
    if (!v6) {
        auto* in = reinterpret_cast<sockaddr_in*>(&at);
        in->sin_family = AF_INET;
        in->sin_port = htons(static_cast<uint16_t>(s.port));
        inet_pton(AF_INET, s.address.c_str(), &in->sin_addr);
        size = sizeof *in;
    } else {
        auto* in = reinterpret_cast<sockaddr_in6*>(&at);
        in->sin6_family = AF_INET6;
        in->sin6_port = htons(static_cast<uint16_t>(s.port));
        inet_pton(AF_INET6, s.address.c_str(), &in->sin6_addr);
        size = sizeof *in;
    }
    fd = socket(at.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&at), size) != 0 || listen(fd, SOMAXCONN) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
        const std::string why = strerror(errno);
        if (fd >= 0) close(fd);
        return cannot_start(service, KALVOR_E_IO,
                            "it cannot listen on " + host_of(s) + ":" + std::to_string(s.port) + ": " + why);
    }
    s.port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&at)->sin6_port
                      : reinterpret_cast<sockaddr_in*>(&at)->sin_port);
    return KALVOR_OK;
}

// Serves in this worker until it is asked to stop.
int serve(KalvorService* service, const MhdApi* mhd, int listening, const Settings& s,
          standalone::WorkerSlots* slots, int slot) {
    standalone::Server server;
    server.service = service;
    server.mhd = mhd;
    server.port = std::to_string(s.port);
    server.tls = !s.tls_cert.empty();
    server.own_environment = standalone::environment_without_requests();
    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(s.connections), nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(s.idle_seconds), nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(kConnectionBuffer), nullptr},
        {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(standalone::on_request_line), &server},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(standalone::on_request_done), &server},
    };
    // The worker takes its connections itself (service_standalone_worker.cpp).
    unsigned flags = MHD_USE_EPOLL | MHD_USE_TURBO | MHD_USE_NO_LISTEN_SOCKET;
    if (server.tls) {
        flags |= MHD_USE_TLS;
        options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(s.tls_key.c_str())});
        options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(s.tls_cert.c_str())});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    MHD_Daemon* daemon = mhd->start_daemon(flags, 0, nullptr, nullptr, standalone::on_request, &server,
                                           MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
    if (!daemon) return cannot_start(service, KALVOR_E_IO, "libmicrohttpd cannot be set up");
    const int rc = standalone::serve_worker(server, daemon, listening, slots, slot, s.connections);
    mhd->stop_daemon(daemon);
    return rc == 0 ? KALVOR_OK : cannot_start(service, KALVOR_E_IO, "its event loop cannot be set up");
}

}  // namespace

int run_standalone(KalvorService* service) {
    Settings s;
    if (int rc = read_settings(service, s)) return rc;
    const char* why = nullptr;
    const MhdApi* mhd = mhd_api(&why);
    if (!mhd)
        return cannot_start(service, KALVOR_E_TRANSPORT_UNAVAILABLE,
                            std::string("libmicrohttpd cannot be loaded: ") + (why ? why : ""));
    if (!s.tls_cert.empty() && mhd->is_feature_supported(MHD_FEATURE_TLS) != MHD_YES)
        return cannot_start(service, KALVOR_E_TLS, "this libmicrohttpd has no TLS");
    int listening = -1;
    if (int rc = listen_on(service, s, listening)) return rc;
    // The operator's line that it serves, and where (the port the system
    // chose, for 0).
    std::string line = service->name.empty() ? std::string() : service->name + ": ";
    line += std::string("serving ") + (s.tls_cert.empty() ? "http" : "https") + "://" + host_of(s) + ":" +
            std::to_string(s.port) + "/ in " + std::to_string(s.workers) + " worker" +
            (s.workers > 1 ? "s" : "") + "\n";
    std::fflush(stderr);
    cgi::write_all(STDERR_FILENO, line);
    auto slots = standalone::share_worker_slots(static_cast<int>(s.workers));
    const int slot = serve_in_workers(static_cast<int>(s.workers));
    return serve(service, mhd, listening, s, slots.get(), slot);
}

}  // namespace kalvor
