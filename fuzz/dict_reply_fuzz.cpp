// The DICT client and the dictionary gateway over a server whose whole side
// of one session is the input: the banner, then the replies to the
// commands of a dictionary list, a search and an information request. Every
// text the gateway would answer with, made fit for XML, must be taken by
// the toolkit and read back unchanged.
#include "fuzz_support.h"

#include "dict_client.h"
#include "entry_format.h"
#include "vocabrix_gateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace {

int listener = -1;
int port = 0;

// The server side: the input, then whatever the client sends is read and
// dropped until it hangs up.
void serve(const std::string& script) {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    for (size_t sent = 0; sent < script.size();) {
        ssize_t n = send(fd, script.data() + sent, script.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    char buf[4096];
    while (recv(fd, buf, sizeof buf, 0) > 0) {}
    close(fd);
}

void answerable(const std::string& text) {
    kalvor_fuzz::require_settable(vocabrix::clean_text(text), "a DICT text");
}

// Every text and attribute value of an entry's markup, as the service
// writes them into its answer.
void answerable(const vocabrix::MarkupNode& node) {
    answerable(node.text);
    for (const auto& attribute : node.attributes) answerable(attribute.second);
    for (const vocabrix::MarkupNode& child : node.children) answerable(child);
}

void session(vocabrix::DictClient& client) {
    client.connect("127.0.0.1", port);
    std::string dic_id = "db";
    for (const vocabrix::DictionaryEntry& e : vocabrix::list_dictionaries(client)) {
        answerable(e.id);
        answerable(e.description);
        dic_id = e.id;
    }
    vocabrix::SearchRequest request;
    request.dic_id = dic_id;
    request.query = "w";
    request.scope = "HEADWORD";
    request.match = "STARTWITH";
    request.title_count = 4;
    request.content_count = 2;
    vocabrix::SearchResult result = vocabrix::search(client, request);
    for (const vocabrix::FoundItem& item : result.items) {
        answerable(item.item_id);
        answerable(item.title);
        for (const vocabrix::Entry& entry : item.entries) answerable(vocabrix::entry_markup(entry));
    }
    answerable(client.show_info(dic_id));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    KalvorInitialize(nullptr);
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener, 4) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        kalvor_fuzz::fault("cannot listen on 127.0.0.1");
    port = ntohs(a.sin_port);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Loopback buffers hold this much without the client reading.
    if (size > 256 * 1024) return 0;
    std::thread server(serve, std::string(reinterpret_cast<const char*>(data), size));
    {
        vocabrix::DictClient::Limits limits;
        limits.timeout_ms = 2000;
        vocabrix::DictClient client(limits);
        try {
            session(client);
        } catch (const vocabrix::DictError& e) {
            answerable(vocabrix::fault_for(e).what());
        } catch (const vocabrix::ServiceFault& e) {
            answerable(e.what());
        }
    }  // hangs up
    server.join();
    return 0;
}
