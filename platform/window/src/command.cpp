/*
 * Holds the process-wide backend pointer and the per-target tables that turn a command id into a
 * handler call. Registration fills three tables: exact handlers keyed by id and notification code,
 * id ranges, and update handlers. HandleHere, UpdateHere and HasCheckHere search just the target's
 * own tables, and the Route methods here end at that search. A false result tells the caller to
 * try its next target.
 */
#include <kwin/Window.h>

namespace kwin {
namespace {
Backend* g_backend = nullptr;
}
Backend* CurrentBackend() { return g_backend; }
void SetBackend(Backend* backend) { g_backend = backend; }

// Runs both steps on the calling thread, so done has finished before this returns.
void Backend::RunInBackground(std::function<void()> work, std::function<void()> done) {
    work();
    done();
}

void Backend::RunAfter(int, std::function<void()> done) { done(); }
}  // namespace kwin

void CCmdTarget::OnCommand(int id, std::function<void()> handler) {
    handlers_[{id, static_cast<int>(kwin::Notify::Command)}] = std::move(handler);
}

void CCmdTarget::OnCommandRange(int first, int last, std::function<void(int)> handler) {
    ranges_.push_back({first, last, std::move(handler)});
}

// Registering the same id and code again replaces the earlier handler.
void CCmdTarget::OnNotify(int id, kwin::Notify code, std::function<void()> handler) {
    handlers_[{id, static_cast<int>(code)}] = std::move(handler);
}

void CCmdTarget::OnUpdate(int id, std::function<void(CCmdUI&)> handler, bool sets_check) {
    updates_[id] = {std::move(handler), sets_check};
}

bool CCmdTarget::HandleHere(int id, kwin::Notify code) {
    auto it = handlers_.find({id, static_cast<int>(code)});
    if (it != handlers_.end()) {
        // A copy: the handler may replace the table's entry while it runs.
        auto handler = it->second;
        handler();
        return true;
    }
    // Ranges answer commands only, after the exact table, and the first registered range
    // containing id wins. Both ends are included.
    if (code == kwin::Notify::Command) {
        for (const auto& range : ranges_) {
            if (id >= range.first && id <= range.last) {
                auto handler = range.handler;
                handler(id);
                return true;
            }
        }
    }
    return false;
}

bool CCmdTarget::UpdateHere(CCmdUI& ui) {
    auto up = updates_.find(ui.Id());
    if (up != updates_.end()) {
        // Enabled before the handler runs, so a handler that says nothing about the state leaves
        // the command enabled.
        ui.Enable(true);
        up->second.first(ui);
        return true;
    }
    if (handlers_.count({ui.Id(), static_cast<int>(kwin::Notify::Command)})) {
        ui.Enable(true);
        return true;
    }
    for (const auto& range : ranges_) {
        if (ui.Id() >= range.first && ui.Id() <= range.last) {
            ui.Enable(true);
            return true;
        }
    }
    return false;
}

bool CCmdTarget::HasCheckHere(int id) const {
    auto up = updates_.find(id);
    return up != updates_.end() && up->second.second;
}

bool CCmdTarget::RouteCommand(int id, kwin::Notify code) { return HandleHere(id, code); }
bool CCmdTarget::RouteUpdate(CCmdUI& ui) { return UpdateHere(ui); }
bool CCmdTarget::RouteHasCheck(int id) { return HasCheckHere(id); }
