#include "async_call.h"

#include "job_slot.h"
#include "log.h"
#include "store.h"

#include <kalvor_build_settings.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace messaging {

namespace {

bool is_message_id(const std::string& id) {
    if (id.size() != 32) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A message id as it may appear in a fault text.
std::string shown(const std::string& id) { return id.size() > 64 ? id.substr(0, 64) + "..." : id; }

kalvor::Envelope accepted_envelope(const std::string& id, int ttl) {
    kalvor::Envelope env;
    KalvorBlock* header = nullptr;
    KalvorBlock* body = nullptr;
    int rc = KalvorEnvelopeCreateMB("1.1", nullptr, kalvor::out_ptr(env));
    if (rc == KALVOR_OK) rc = add_header_block(env.get(), kHeaderBlock, &header);
    if (rc == KALVOR_OK) rc = add_header_text(header, "message_id", id);
    if (rc == KALVOR_OK) rc = add_header_body_block(env.get(), kAcceptedBlock, &body);
    if (rc == KALVOR_OK) rc = add_header_text(body, "message_id", id);
    if (rc == KALVOR_OK) rc = add_header_int(body, "ttl", ttl);
    return rc == KALVOR_OK ? std::move(env) : nullptr;
}

void sleep_ms(long ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

// How long a job may run, from its start to its answer stored: a
// transaction's four exchanges of at most 40 s each, and the store's waits,
// fit well within it. A job still running then is ended.
constexpr unsigned kJobSeconds = 300;

std::string failed_text(const std::string& id, const std::string& why) {
    return "the asynchronous call " + id + " failed: " + why;
}

// Stores the answer of a call. When that cannot be done (a full disk, a
// store that stays busy), the record that the call failed and why, which
// is much smaller, is stored instead: false, with error set, when not even
// that could be.
bool store_result(const Context& ctx, const std::string& id, const Reply& reply, std::string& error) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) sleep_ms(1000);
        Store store;
        if (store.open(ctx.config.store) && store.finish_message(id, reply.body, reply.status != 200))
            return true;
        error = store.error();
    }
    const std::string why = "its answer could not be stored: " + error;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) sleep_ms(1000);
        Store store;
        if (store.open(ctx.config.store) && store.fail_message(id, why)) {
            error = why;
            return false;
        }
        error = why + "; nor could its failure: " + store.error();
    }
    return false;
}

// The background half of an accepted call, in a process of its own that
// the web server no longer waits for. Standard error stays: it is the web
// server's error log, not the response.
[[noreturn]] void run_in_background(const Context& ctx, KalvorEnvelope* request, CallRunner run_call,
                                    const std::string& id) {
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        dup2(null_fd, STDIN_FILENO);
        dup2(null_fd, STDOUT_FILENO);
        if (null_fd > STDERR_FILENO) close(null_fd);
    }
    // A job that hangs is ended; the call's next result request finds it
    // gone and records the failure.
    alarm(kJobSeconds);
    Context job = ctx;
    job.message_id = id;
    job.header.async = false;
    std::string error;
    if (!store_result(ctx, id, run_call(job, request), error))
        log_line("the answer of the asynchronous call " + id + " could not be stored: " + error);
    _exit(0);
}

// A job of another node may still stop on its own time after this much:
// its alarm, and the store's waits for its answer.
constexpr long long kForeignJobSeconds = kJobSeconds + 60;

// Whether the job of a call that has no answer yet has ended. This node
// asks its job lock; the job of another node's call (whose locks are out of
// reach) has ended only once it ran out of its time.
bool job_is_gone(const Context& ctx, const std::string& id, const StoredMessage& message) {
    const std::string lock_file = ctx.config.job_lock_file();
    if (!message.node.empty() && message.node != job_node(lock_file))
        return now_seconds() - message.created >= kForeignJobSeconds;
    std::string error;
    return call_job(lock_file, id, error) == CallJob::Gone;
}

Reply busy(const Context& ctx) {
    return reply_for(server_fault(ctx, "the messaging server is busy: " +
                                           std::to_string(ctx.config.limits.max_async_jobs) +
                                           " asynchronous calls are running already; try again later")
                         .get());
}

}  // namespace

std::string new_message_id() {
    unsigned char bits[16];
    size_t got = 0;
    while (got < sizeof bits) {
        ssize_t n = getrandom(bits + got, sizeof bits - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        got += static_cast<size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string id;
    for (unsigned char b : bits) {
        id += digits[b >> 4];
        id += digits[b & 15];
    }
    return id;
}

bool is_result_request(KalvorBlock* block) {
    return kalvor::local_name(block) == kAcceptedBlock && kalvor::in_namespace(block, KALVOR_HEADER_NS);
}

Reply accept_async(const Context& ctx, KalvorEnvelope* request, CallRunner run_call) {
    const Limits& limits = ctx.config.limits;
    std::string request_text;
    if (kalvor::serialize(request, request_text) != KALVOR_OK)
        return reply_for(server_fault(ctx, "cannot store the call").get());
    const int ttl = ctx.header.ttl_seconds();
    std::string id;
    JobSlot slot;
    {
        // The place is taken before the store is even opened: a busy server
        // keeps nothing of a call it refuses, and a burst beyond the cap
        // does not queue on the store's lock.
        std::string error;
        const std::string lock_file = ctx.config.job_lock_file();
        switch (slot.take(lock_file, limits.max_async_jobs, error)) {
        case JobSlot::Taken::Yes: break;
        case JobSlot::Taken::Busy: return busy(ctx);
        case JobSlot::Taken::Failed:
            return reply_for(server_fault(ctx, "the call could not be started: " + error).get());
        }
        Store store;
        if (!store.open(ctx.config.store))
            return reply_for(server_fault(ctx, "the call was not stored: " + store.error()).get());
        Store::Added added = Store::Added::IdTaken;
        for (int attempt = 0; attempt < 3 && added == Store::Added::IdTaken; ++attempt) {
            id = new_message_id();
            if (id.empty()) return reply_for(server_fault(ctx, "no random message id can be made").get());
            // Marked as running before it is stored: while the store has
            // it as running, its mark is held by this process or its job.
            if (!slot.hold_call(id, error))
                return reply_for(server_fault(ctx, "the call could not be started: " + error).get());
            const long long now = now_seconds();
            added = store.add_message(id, now, now + ttl, request_text, limits.store_max_entries,
                                      limits.store_max_bytes, job_node(lock_file));
        }
        switch (added) {
        case Store::Added::Yes: break;
        case Store::Added::IdTaken: return reply_for(server_fault(ctx, "no free message id was found").get());
        case Store::Added::Full:
            return reply_for(server_fault(ctx, "the message store is full: " + store.error()).get());
        case Store::Added::Failed:
            return reply_for(server_fault(ctx, "the call was not stored: " + store.error()).get());
        }
    }  // closed before forking: a store's connection must not cross a fork
    Reply accepted = reply_for(accepted_envelope(id, ttl).get());

    // Double fork: the job runs in a session of its own, as a grandchild
    // that nobody waits for, so the web server ends the response now.
    pid_t child = fork();
    if (child == 0) {
        setsid();
        pid_t job = fork();
        if (job == 0) run_in_background(ctx, request, run_call, id);
        _exit(job > 0 ? 0 : 1);
    }
    int status = 0;
    bool started =
        child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    slot.release();  // the job holds its own copy of the place
    if (!started) {
        Reply fault = reply_for(server_fault(ctx, "the call could not be started").get());
        std::string error;
        store_result(ctx, id, fault, error);
        return fault;
    }
    return accepted;
}

Reply get_result(const Context& ctx, AnswerRefresher refresh) {
    const MessagingHeader& header = ctx.header;
    if (!header.has_message_id || header.message_id.empty())
        return reply_for(client_fault(ctx, "unknown message id: the request names none").get());
    const std::string& id = header.message_id;
    if (!is_message_id(id)) return reply_for(client_fault(ctx, "unknown message id: " + shown(id)).get());
    Store store;
    StoredMessage message;
    if (!store.open(ctx.config.store))
        return reply_for(server_fault(ctx, "the message store cannot be read: " + store.error()).get());
    // Expired answers go now; a store too busy to purge still answers.
    store.purge_expired(now_seconds(), ctx.config.limits.store_max_entries);
    if (!store.find_message(id, message)) {
        if (!store.error().empty())
            return reply_for(server_fault(ctx, "the message store cannot be read: " + store.error()).get());
        return reply_for(client_fault(ctx, "unknown message id: " + id).get());
    }
    if (now_seconds() >= message.expires)
        return reply_for(client_fault(ctx, "message expired: " + id + " (its ttl was " +
                                               std::to_string(message.expires - message.created) + " s)")
                             .get());
    if (!message.done && job_is_gone(ctx, id, message)) {
        // Its job died without an answer, or ran out of time: that is its
        // end, recorded once (unless the job stored its answer meanwhile).
        const long long ran = now_seconds() - message.created;
        const std::string why = ran >= static_cast<long long>(kJobSeconds)
                                    ? "its job ran out of its time of " + std::to_string(kJobSeconds) + " s"
                                    : "its job ended without an answer (it was killed, "
                                      "or it crashed)";
        if (!store.fail_message(id, why) || !store.find_message(id, message))
            return reply_for(server_fault(ctx, "the message store cannot be read: " + store.error()).get());
    }
    if (!message.done) return reply_for(client_fault(ctx, "result not ready yet: " + id).get());
    if (!message.failure.empty()) return reply_for(server_fault(ctx, failed_text(id, message.failure)).get());
    if (refresh && !message.is_fault) {
        std::string now = refresh(ctx, id, message.result);
        if (!now.empty()) return {200, std::move(now)};
    }
    return {message.is_fault ? 500 : 200, message.result};
}

}  // namespace messaging
