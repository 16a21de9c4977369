#include <kwin/Dialog.h>
#include <kwin/Headless.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kwin {

struct HeadlessBackend::Completions {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> done;
    // Work started but not yet collected by RunCompleted(); guarded by mutex, like done.
    int outstanding = 0;
};

void HeadlessBackend::RunInBackground(std::function<void()> work, std::function<void()> done) {
    if (!threaded) {
        Backend::RunInBackground(std::move(work), std::move(done));
        return;
    }
    if (!completions_) completions_ = std::make_shared<Completions>();
    // The detached thread holds its own reference, so the queue and its mutex live on even if the
    // backend goes first.
    auto completions = completions_;
    {
        std::lock_guard<std::mutex> lock(completions->mutex);
        ++completions->outstanding;
    }
    std::thread([completions, work = std::move(work), done = std::move(done)]() mutable {
        work();
        std::lock_guard<std::mutex> lock(completions->mutex);
        completions->done.push_back(std::move(done));
        completions->ready.notify_all();
    }).detach();
}

int HeadlessBackend::RunCompleted(std::chrono::milliseconds wait) {
    if (!completions_) return 0;
    std::deque<std::function<void()>> ready;
    {
        std::unique_lock<std::mutex> lock(completions_->mutex);
        completions_->ready.wait_for(lock, wait, [&] { return !completions_->done.empty(); });
        // Taken out under the lock but run after it is released, so a callback may itself call
        // RunInBackground() without deadlock.
        ready.swap(completions_->done);
        completions_->outstanding -= static_cast<int>(ready.size());
    }
    for (auto& done : ready) done();
    return static_cast<int>(ready.size());
}

int HeadlessBackend::RunTimers() {
    int ran = 0;
    while (!timers_.empty()) {
        auto done = std::move(timers_.front());
        timers_.pop_front();
        done();
        ++ran;
    }
    return ran;
}

int HeadlessBackend::Outstanding() const {
    if (!completions_) return 0;
    std::lock_guard<std::mutex> lock(completions_->mutex);
    return completions_->outstanding;
}

int HeadlessBackend::RunModal(CDialog& dialog) {
    dialogs_shown.push_back(dialog.TemplateId());
    if (!dialog_actions.empty()) {
        auto action = std::move(dialog_actions.front());
        // Popped before it runs, so a dialog opened by the action takes the next entry.
        dialog_actions.pop_front();
        action(dialog);
    } else if (auto* ok = dynamic_cast<CButton*>(dialog.FindChild(kIdOk))) {
        ok->Click();
    } else {
        dialog.EndDialog(kIdCancel);
    }
    // An action that leaves the dialog open counts as Cancel.
    return dialog.IsEnded() ? dialog.Result() : kIdCancel;
}

std::optional<std::string> HeadlessBackend::AskFileName(bool, const std::string&) {
    if (file_answers.empty()) return std::nullopt;
    auto answer = file_answers.front();
    file_answers.pop_front();
    return answer;
}

}  // namespace kwin
