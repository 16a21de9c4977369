// One call of the dictionary service made away from the user-interface
// thread: the worker calls a method object of its own, and the result is
// handed back on the user-interface thread, where the view takes it over.
// The window stays responsive however long the service takes.
#pragma once

#include <kwin/Window.h>

#include "CKalvor.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

template <class Method>
struct BackgroundCall {
    Method method;
    std::optional<CKalvor::kalvor_failed> failure;
    // The toolkit's detail of the failure, read on the worker's thread.
    std::string failureDetail;
};

// Runs call->method.invoke() through the backend, then done(*call) unless
// the token has gone by then (the view was destroyed).
template <class Method>
void RunBackgroundCall(std::shared_ptr<BackgroundCall<Method>> call, std::weak_ptr<bool> alive,
                       std::function<void(BackgroundCall<Method>&)> done) {
    auto work = [call] {
        try {
            call->method.invoke();
        } catch (const CKalvor::kalvor_failed& failure) {
            call->failure = failure;
            call->failureDetail = CKalvor::lastFailureDetail();
        }
    };
    auto finish = [call, alive = std::move(alive), done = std::move(done)] {
        if (!alive.expired()) done(*call);
    };
    if (kwin::Backend* backend = kwin::CurrentBackend())
        backend->RunInBackground(std::move(work), std::move(finish));
    else {
        work();
        finish();
    }
}
