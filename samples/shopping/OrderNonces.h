// The nonces of the orders the shop has taken, so that a signed order
// played back to it is refused.
//
// An order carries a nonce and its creation time (KalvorSecGetNonce). The
// shop takes it only while that time lies within SHOPPING_ORDER_WINDOW
// seconds of its own clock, and keeps each nonce it took just as long: a
// nonce that has left the store belongs to an order too old to be taken
// again. The store is an SQLite database beside the stock file; a unique
// key and SQLite's locking make it safe for concurrent service processes.
#pragma once

enum class NonceCheck {
    kNew,     // recorded now: the order may be taken
    kSeen,    // recorded before: a replay
    kFull,    // the store holds its capacity of live nonces; nothing recorded
    kFailed,  // the store cannot be used (logged)
};

// Records nonce for an order created at created (seconds since 1970),
// unless the store at path holds it already. Entries created before
// now - window are purged first; at most capacity live entries are kept.
NonceCheck RecordOrderNonce(const char* path, const char* nonce, long long created, long long now,
                            long long window, long long capacity);
