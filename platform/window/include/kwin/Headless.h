// A backend that shows nothing: windows keep their state, and a test
// drives them through their public operations.
#pragma once

#include <kwin/Window.h>

#include <chrono>
#include <deque>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kwin {

class HeadlessBackend : public Backend {
public:
    std::unique_ptr<Peer> MakePeer(CWnd&) override { return nullptr; }
    void Run() override {}
    void Quit() override { quit_ = true; }
    // Runs the queued dialog action (by default: press OK), records the
    // dialog's template number and returns its result.
    int RunModal(CDialog& dialog) override;
    // Answers with the next queued file name (nullopt = the user cancels).
    std::optional<std::string> AskFileName(bool for_saving, const std::string& suggestion) override;
    void ReportError(const std::string& text) override { errors.push_back(text); }
    // At once, unless threaded is set: then work runs on a thread and done
    // waits for RunCompleted.
    void RunInBackground(std::function<void()> work, std::function<void()> done) override;
    // Runs the done steps of finished work, waiting up to wait for the first;
    // how many ran.
    int RunCompleted(std::chrono::milliseconds wait);
    // Work started and not yet completed by RunCompleted.
    int Outstanding() const;
    // Keeps done for RunTimers: a test says when the time has passed.
    void RunAfter(int, std::function<void()> done) override { timers_.push_back(std::move(done)); }
    // Runs every done step waiting for its time (and those they add); how many ran.
    int RunTimers();

    bool threaded = false;

    // What happened.
    std::vector<int> dialogs_shown;
    std::vector<std::string> errors;
    bool QuitRequested() const { return quit_; }

    // What the user will do.
    std::deque<std::optional<std::string>> file_answers;
    std::deque<std::function<void(CDialog&)>> dialog_actions;

private:
    bool quit_ = false;
    std::deque<std::function<void()>> timers_;
    struct Completions;
    // Shared with the threads, which may outlive the backend.
    std::shared_ptr<Completions> completions_;
};

}  // namespace kwin
