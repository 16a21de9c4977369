#include "msg_client.h"

#include "loopback_connect.h"
#include "process.h"
#include "stack_env.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace msgtest {

namespace {

const char* const kHeaderNs = KALVOR_HEADER_NS;

// Puts the new element in the header namespace at once, so nested ones such as hopcount under
// forwarder carry it too.
KalvorXMLElm* header_child(KalvorXMLElm* parent, const char* name) {
    KalvorXMLElm* c = nullptr;
    KalvorXMLElmAddChildMB(parent, name, &c);
    KalvorXMLElmSetNamespaceMB(c, kHeaderNs, "kalvor-header");
    return c;
}

void add_header(KalvorEnvelope* env, const Header& h) {
    if (!h.present) return;
    KalvorBlock* block = nullptr;
    KalvorEnvelopeAddHeaderBlockMB(env, "kalvor-header-block", &block);
    KalvorBlockSetNamespaceMB(block, kHeaderNs, "kalvor-header");
    if (h.async) {
        KalvorXMLElm* ttl = header_child(block, "ttl");
        KalvorXMLElmSetValueMB(ttl, "int", &h.ttl);
        kalvor::set_text(header_child(block, "async"), "true");
    }
    if (h.hopcount >= 0 || !h.paths.empty() || h.time_left >= 0) {
        KalvorXMLElm* forwarder = header_child(block, "forwarder");
        if (h.hopcount >= 0) KalvorXMLElmSetValueMB(header_child(forwarder, "hopcount"), "int", &h.hopcount);
        for (const std::string& p : h.paths) kalvor::set_text(header_child(forwarder, "forward_path"), p);
        if (h.time_left >= 0)
            KalvorXMLElmSetValueMB(header_child(forwarder, "time_left"), "int", &h.time_left);
    }
}

// The text of a child of the Fault block ("" when there is none).
std::string fault_child(KalvorEnvelope* env, const char* name) {
    KalvorBlock* fault = nullptr;
    KalvorEnvelopeGetBodyBlockMB(env, "Fault", &fault);
    // A child that is missing and one that is empty both come out as "", so callers cannot tell
    // them apart.
    return kalvor::child_text(fault, name).value_or(std::string());
}

KalvorXMLElm* first_child(KalvorXMLElm* elm) {
    // Starting from a null cursor asks the iterator for the first child; an element without
    // children leaves the result null.
    KalvorXMLElm* c = nullptr;
    KalvorXMLElmGetNextChild(elm, &c);
    return c;
}

}  // namespace

// Parameters become children of the body block in the order given, each typed "double". With the
// default header the header block is still sent, but empty: present is true, while ttl and async
// need async and the forwarder needs a hopcount or a path.
Envelope request(const std::string& ns, const std::string& method,
                 const std::vector<std::pair<std::string, double>>& params, const Header& header) {
    Envelope owned;
    KalvorEnvelopeCreateMB("1.1", nullptr, kalvor::out_ptr(owned));
    KalvorEnvelope* env = owned.get();
    add_header(env, header);
    KalvorBlock* block = nullptr;
    KalvorEnvelopeAddBodyBlockMB(env, method.c_str(), &block);
    KalvorBlockSetNamespaceMB(block, ns.c_str(), "m");
    for (const auto& [name, value] : params)
        KalvorBlockSetChildValueMB(block, name.c_str(), "double", &value);
    return owned;
}

std::string text_of(Envelope env) {
    std::string text;
    kalvor::serialize(env.get(), text);
    return text;
}

Envelope transfer_request(const Transfer& t) {
    Envelope owned;
    KalvorEnvelopeCreateMB("1.1", nullptr, kalvor::out_ptr(owned));
    KalvorEnvelope* env = owned.get();
    // Present and async, ttl 80, no hopcount and no paths. A synchronous transfer carries no
    // messaging header at all.
    if (t.async) add_header(env, Header{true, true, 80, -1, {}});
    KalvorBlock* control = nullptr;
    KalvorEnvelopeAddBodyBlockMB(env, "TransactionControl", &control);
    KalvorBlockSetNamespaceMB(control, kTransactionNs.c_str(), "tp");
    if (!t.client_id.empty()) kalvor::set_attribute_text(control, "clientTransactionID", t.client_id);
    // The ids tie the two halves of the message together: endpoint "1" names bank_a and belongs to
    // the payment, endpoint "2" names bank_b and belongs to the deposit. Both loops index this
    // array, so the order of items below must match the order of banks.
    const std::string ids[] = {"1", "2"}, banks[] = {t.bank_a, t.bank_b};
    for (int i = 0; i < 2; ++i) {
        KalvorXMLElm* e = nullptr;
        KalvorBlockAddChildMB(control, "endpoint", &e);
        kalvor::set_attribute_text(e, "transactionRequestID", ids[i]);
        kalvor::set_text(e, banks[i]);
    }
    // Each side names its own account first and the counterpart second. With payer "ann" and payee
    // "bob", the payment has account ann and to bob, the deposit account bob and from ann; the
    // amount is the same text in both.
    struct Item {
        const char* method;
        const char* ns;
        std::string account, other_name, other;
    } items[] = {{"PaymentRequest", "/a_bank_transfer/", t.payer, "to", t.payee},
                 {"DepositRequest", "/b_bank_transfer/", t.payee, "from", t.payer}};
    for (int i = 0; i < 2; ++i) {
        KalvorBlock* block = nullptr;
        KalvorEnvelopeAddBodyBlockMB(env, "TransactionBodyBlock", &block);
        KalvorBlockSetNamespaceMB(block, kTransactionNs.c_str(), "tp");
        kalvor::set_attribute_text(block, "transactionRequestID", ids[i]);
        KalvorXMLElm* req = nullptr;
        KalvorBlockAddChildMB(block, items[i].method, &req);
        KalvorXMLElmSetNamespaceMB(
            req, (std::string("http://") + KALVOR_SERVICES_NS_HOST + items[i].ns).c_str(), "p");
        kalvor::set_child_text(req, "account", items[i].account);
        kalvor::set_child_text(req, "amount", t.amount);
        kalvor::set_child_text(req, items[i].other_name.c_str(), items[i].other);
    }
    return owned;
}

// The request stays the caller's and can be sent again, as wait_for_result does. The transport's
// code and the HTTP status are kept apart, so a test can check each on its own.
Answer send(const std::string& url, KalvorEnvelope* request) {
    Answer a;
    kalvor::Transport t;
    KalvorTransportCreate(kalvor::out_ptr(t));
    KalvorTransportSetURL(t.get(), url.c_str());
    a.code = KalvorTransportInvoke(t.get(), request, kalvor::out_ptr(a.env));
    KalvorTransportGetHTTPStatus(t.get(), &a.status);
    return a;
}

std::string child_string(KalvorXMLElm* elm, const char* name) {
    return kalvor::child_text(elm, name).value_or(std::string());
}

std::string fault_string(KalvorEnvelope* env) { return fault_child(env, "faultstring"); }
std::string fault_actor(KalvorEnvelope* env) { return fault_child(env, "faultactor"); }

bool result_value(KalvorEnvelope* env, const char* block, const char* child, double& value) {
    KalvorBlock* b = nullptr;
    // The block pointer is tested as well as the code, so a lookup that succeeds without finding a
    // block also counts as absent. Use value only when the function returns true.
    if (!env || KalvorEnvelopeGetBodyBlockMB(env, block, &b) != KALVOR_OK || !b) return false;
    return KalvorBlockGetChildValueMB(b, child, "double", &value) == KALVOR_OK;
}

std::string header_message_id(KalvorEnvelope* env) {
    KalvorBlock* h = nullptr;
    if (env) KalvorEnvelopeGetHeaderBlockMB(env, "kalvor-header-block", &h);
    return child_string(h, "message_id");
}

// Stops at the first answer that is not the "not ready" fault, whether that is a result or some
// other fault. The deadline is checked only after an exchange, so at least one request goes out
// even with seconds = 0. When time runs out the returned answer still holds the "not ready" fault,
// which the caller has to check for.
Answer wait_for_result(const std::string& url, KalvorEnvelope* accepted, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        Answer a = send(url, accepted);
        // rfind from position 0 is a prefix test, so the fault may carry more text after these
        // words but none before them.
        if (fault_string(a.env.get()).rfind("result not ready yet", 0) != 0 ||
            std::chrono::steady_clock::now() > deadline)
            return a;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string configure_test_server(const std::string& name, const std::string& row, const std::string& lines) {
    const std::string state = kalvor_test::stack_state_dir();
    const std::string dir = state + "/" + name + "/" + row;
    std::filesystem::remove_all(dir);
    const std::string store = dir + "/messaging.db";
    const std::string conf = state + "/messaging-" + name + ".conf";
    kalvor_test::write_file(
        conf + ".new", kalvor_test::read_file(state + "/messaging.conf") + "\nstore " + store + "\n" + lines);
    std::filesystem::rename(conf + ".new", conf);
    kalvor_test::ProcessOptions options;
    options.env = {{"KALVOR_MESSAGING_CONFIG", conf}};
    kalvor_test::ProcessResult r =
        kalvor_test::run({kalvor_test::cgi("soapInterface.cgi"), "--set-up"}, options);
    kalvor_test::give_to_stack_user(state + "/" + name);
    return r.status == 0 ? store : "set-up failed: " + r.err;
}

std::string transaction_result(KalvorEnvelope* env) {
    KalvorBlock* b = nullptr;
    if (env) KalvorEnvelopeGetBodyBlockMB(env, "TransactionResponse", &b);
    return child_string(b, "Result");
}

// Gathers up to two kinds of body block with the same request id: the bank's answer and the
// outcome of the later action. An id that matches nothing gives a default Side, and a later block
// of the same kind overwrites the earlier one.
Side transaction_side(KalvorEnvelope* env, const std::string& request_id) {
    Side side;
    // b is both the result and the iterator's cursor, so the body must not change it. A null env
    // ends the loop before the first step.
    for (KalvorBlock* b = nullptr; env && KalvorEnvelopeGetNextBodyBlock(env, &b) == KALVOR_OK && b;) {
        if (kalvor::attribute_text(b, "transactionRequestID") != request_id) continue;
        KalvorXMLElm* inner = first_child(b);
        if (!inner) continue;
        const std::string name = kalvor::local_name(b);
        if (name == "TransactionBodyBlock") {
            // A fault of one side sits inside its TransactionBodyBlock, where fault_string, which
            // looks for a Fault directly in the body, does not find it.
            side.answer_name = kalvor::local_name(inner);
            side.fault = child_string(inner, "faultstring");
            side.result = child_string(inner, "TransactionResult");
            side.comment = child_string(inner, "Comment");
            // The element is fetched again because child_string yields only its text, and the id
            // is an attribute.
            KalvorXMLElm* r = nullptr;
            KalvorXMLElmGetChildMB(inner, "TransactionResult", &r);
            side.transaction_id = kalvor::attribute_text(r, "transactionID").value_or(std::string());
        } else if (name == "TransactionActionResponseBodyBlock") {
            // Set separately so that an action block with empty text can be told from no action
            // block.
            side.has_action = true;
            side.action = kalvor::text_of(inner).value_or(std::string());
            side.action_transaction_id =
                kalvor::attribute_text(inner, "transactionID").value_or(std::string());
        }
    }
    return side;
}

RawReply raw_request(const std::string& method, const std::string& path, const std::string& body,
                     const std::string& content_type) {
    RawReply reply;
    int fd = kalvor_test::connect_to_loopback(kalvor_test::stack_port());
    if (fd < 0) return reply;
    std::string text = method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: " + content_type +
                       "\r\n" + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    std::string in;
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) in.append(buf, static_cast<size_t>(n));
    close(fd);
    if (in.rfind("HTTP/", 0) == 0 && in.size() > 12) reply.status = std::stoi(in.substr(9, 3));
    size_t end = in.find("\r\n\r\n");
    if (end != std::string::npos) reply.body = in.substr(end + 4);
    return reply;
}

}  // namespace msgtest
