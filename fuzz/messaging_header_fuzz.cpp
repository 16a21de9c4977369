// The messaging server's reading of a request: its messaging header, the
// request it would send the next hop (the header for that hop and a copy of
// every body block), and its checks of a transaction request, which end in a
// fault here before any bank is called or the store is opened (the store's
// path cannot be made). What the server would send must parse again.
#include "fuzz_support.h"

#include "header.h"
#include "server.h"
#include "transaction.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// What relay.cpp sends the next hop, built the same way.
kalvor::Envelope next_hop(KalvorEnvelope* request, const messaging::MessagingHeader& header) {
    kalvor::Envelope out;
    int rc = KalvorEnvelopeCreateMB("1.1", nullptr, kalvor::out_ptr(out));
    if (rc == KALVOR_OK) rc = messaging::add_next_hop_header(out.get(), header);
    KalvorBlock* block = nullptr;
    while (rc == KALVOR_OK && (rc = KalvorEnvelopeGetNextBodyBlock(request, &block)) == KALVOR_OK && block) {
        KalvorBlock* copy = nullptr;
        rc = KalvorEnvelopeAddBodyBlockCopy(out.get(), block, &copy);
    }
    if (rc != KALVOR_OK) kalvor_fuzz::fault(std::string("no next hop request: ") + KalvorGetErrorString(rc));
    return out;
}

void require_sendable(KalvorEnvelope* env, const char* what) {
    messaging::Reply reply = messaging::reply_for(env);
    kalvor::Envelope back = kalvor_fuzz::require_readable(reply.body, what);
    kalvor_fuzz::require_rewritable(back.get(), what);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return KalvorInitialize(nullptr); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kalvor::Envelope request;
    if (kalvor::parse(std::string_view(reinterpret_cast<const char*>(data), size), request) != KALVOR_OK)
        return 0;
    messaging::Context ctx;
    ctx.self = "http://127.0.0.1/cgi-bin/soapInterface.cgi";
    ctx.config.store = "/dev/null/store.db";
    ctx.config.allow_endpoint = {"http://127.0.0.1/cgi-bin/BankService.cgi", "http://127.0.0.1/bank-b"};
    std::string error;
    if (!messaging::read_messaging_header(request.get(), ctx.header, error)) {
        require_sendable(messaging::client_fault(ctx, "the messaging header is unusable: " + error).get(),
                         "a header fault");
        return 0;
    }
    // Forwarded unless the hop count is used up.
    if (!ctx.header.forward_path.empty() && !(ctx.header.has_hopcount && ctx.header.hopcount == 0)) {
        kalvor::Envelope next = next_hop(request.get(), ctx.header);
        kalvor::Envelope back = kalvor_fuzz::require_readable(
            kalvor_fuzz::require_rewritable(next.get(), "a next hop request"), "a next hop request");
        messaging::MessagingHeader again;
        if (!messaging::read_messaging_header(back.get(), again, error))
            kalvor_fuzz::fault("the next hop's header is unusable: " + error);
        if (again.forward_path.size() + 1 != ctx.header.forward_path.size() ||
            again.has_hopcount != ctx.header.has_hopcount ||
            (again.has_hopcount && again.hopcount != ctx.header.hopcount - 1))
            kalvor_fuzz::fault("the next hop's forwarder is not this one's less one hop");
    }
    if (messaging::is_transaction_request(kalvor::first_body_block(request.get()))) {
        kalvor::Envelope answer = messaging::run_transaction(ctx, request.get());
        if (!answer || !kalvor::is_fault(answer.get()))
            kalvor_fuzz::fault("a transaction ran without a store");
        require_sendable(answer.get(), "a transaction fault");
    }
    return 0;
}
