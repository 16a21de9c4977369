// A standalone server's worker: one thread that runs libmicrohttpd's event
// loop and takes its own connections from the listening socket it shares
// with the other workers. A connection stays with the worker that took it,
// so the connections are spread evenly as they come: a worker leaves a new
// one to an idle worker that holds fewer (their counts are in memory the
// workers share), unless that one has not taken it within a millisecond (it
// may be gone, or busy after all). Left to the kernel, one worker would
// take most of a burst of connections and the others idle.
#include "service_standalone.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace kalvor::standalone {

struct WorkerSlots {
    struct Slot {
        std::atomic<int> connections;
        std::atomic<int> idle;  // waiting for the next event
    };
    int count;
    Slot* slot;  // count of them, in memory the workers share
};

namespace {

volatile sig_atomic_t g_stop = 0;

void on_stop(int) { g_stop = 1; }

long long now_us() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

constexpr long long kDeferUs = 1000;
constexpr int kMaxWaitMs = 500;  // a stop that comes just before a wait is seen within it

class Worker {
public:
    Worker(const Server& server, MHD_Daemon* daemon, int listening, WorkerSlots* slots, int slot,
           unsigned connection_limit)
        : mhd_(*server.mhd),
          daemon_(daemon),
          listening_(listening),
          slots_(slots),
          slot_(slot),
          limit_(connection_limit) {}

    int run() {
        ep_ = epoll_create1(EPOLL_CLOEXEC);
        const MHD_DaemonInfo* own = mhd_.get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
        if (ep_ < 0 || !own) return -1;
        epoll_event loop{EPOLLIN, {}};
        loop.data.u32 = 0;
        epoll_ctl(ep_, EPOLL_CTL_ADD, own->epoll_fd, &loop);
        epoll_event incoming{EPOLLIN, {}};
        incoming.data.u32 = 1;
        epoll_ctl(ep_, EPOLL_CTL_ADD, listening_, &incoming);
        while (!g_stop) {
            const int timeout = wait_ms();
            mark_idle(true);
            epoll_event ready[2];
            const int n = epoll_wait(ep_, ready, 2, timeout);
            mark_idle(false);
            if (n < 0 && errno != EINTR) break;
            bool incoming = false;
            for (int i = 0; i < n; ++i) incoming = incoming || ready[i].data.u32 == 1;
            if (deferred_until_ && now_us() >= deferred_until_) {
                deferred_until_ = 0;
                take_next_ = true;
                watch(true);
            }
            if (incoming) take_one();
            mhd_.run(daemon_);
            publish();
        }
        close(ep_);
        return 0;
    }

private:
    int connections() const {
        const MHD_DaemonInfo* info = mhd_.get_daemon_info(daemon_, MHD_DAEMON_INFO_CURRENT_CONNECTIONS);
        return info ? static_cast<int>(info->num_connections) : 0;
    }

    void publish() {
        const int n = connections();
        if (slots_) slots_->slot[slot_].connections.store(n, std::memory_order_relaxed);
        // A worker at its limit leaves new connections to the others (or
        // to the socket's queue) until one of its own closes.
        if (full_ && static_cast<unsigned>(n) < limit_) {
            full_ = false;
            if (!deferred_until_) watch(true);
        }
    }

    void mark_idle(bool idle) {
        if (slots_) slots_->slot[slot_].idle.store(idle ? 1 : 0, std::memory_order_relaxed);
    }

    void watch(bool on) {
        if (on == watching_) return;
        epoll_event incoming{on ? static_cast<uint32_t>(EPOLLIN) : 0u, {}};
        incoming.data.u32 = 1;
        epoll_ctl(ep_, EPOLL_CTL_MOD, listening_, &incoming);
        watching_ = on;
    }

    // Whether an idle worker holds fewer connections than mine.
    bool another_should_take(int mine) const {
        if (!slots_) return false;
        for (int i = 0; i < slots_->count; ++i)
            if (i != slot_ && slots_->slot[i].idle.load(std::memory_order_relaxed) &&
                slots_->slot[i].connections.load(std::memory_order_relaxed) < mine)
                return true;
        return false;
    }

    void take_one() {
        const int mine = connections();
        if (static_cast<unsigned>(mine) >= limit_) {
            full_ = true;
            watch(false);
            return;
        }
        if (!take_next_ && another_should_take(mine)) {
            deferred_until_ = now_us() + kDeferUs;
            watch(false);
            return;
        }
        take_next_ = false;
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        const int fd =
            accept4(listening_, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;  // another worker took it
        mhd_.add_connection(daemon_, fd, reinterpret_cast<sockaddr*>(&peer),
                            size);  // closes it when it cannot
        publish();
    }

    int wait_ms() const {
        long long ms = kMaxWaitMs;
        MHD_UNSIGNED_LONG_LONG due = 0;
        if (mhd_.get_timeout(daemon_, &due) == MHD_YES && due < static_cast<MHD_UNSIGNED_LONG_LONG>(ms))
            ms = static_cast<long long>(due);
        if (deferred_until_) {
            const long long left = (deferred_until_ - now_us() + 999) / 1000;
            if (left < ms) ms = left < 0 ? 0 : left;
        }
        return static_cast<int>(ms);
    }

    const MhdApi& mhd_;
    MHD_Daemon* daemon_;
    int listening_;
    WorkerSlots* slots_;
    int slot_;
    unsigned limit_;
    int ep_ = -1;
    bool watching_ = true;
    bool full_ = false;
    bool take_next_ = false;
    long long deferred_until_ = 0;
};

}  // namespace

std::unique_ptr<WorkerSlots, ReleaseWorkerSlots> share_worker_slots(int count) {
    const size_t size = sizeof(WorkerSlots::Slot) * static_cast<size_t>(count);
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;  // the kernel spreads the connections then
    return std::unique_ptr<WorkerSlots, ReleaseWorkerSlots>(
        new WorkerSlots{count, static_cast<WorkerSlots::Slot*>(memory)});
}

void ReleaseWorkerSlots::operator()(WorkerSlots* slots) const {
    munmap(slots->slot, sizeof(WorkerSlots::Slot) * static_cast<size_t>(slots->count));
    delete slots;
}

int serve_worker(const Server& server, MHD_Daemon* daemon, int listening, WorkerSlots* slots, int slot,
                 unsigned connection_limit) {
    struct sigaction stop {};
    stop.sa_handler = on_stop;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    if (slots && slot >= 0) {
        slots->slot[slot].connections.store(0);
        slots->slot[slot].idle.store(0);
    } else {
        slots = nullptr;
    }
    return Worker(server, daemon, listening, slots, slot, connection_limit).run();
}

}  // namespace kalvor::standalone
