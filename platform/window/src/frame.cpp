/*
 * Runs the main frame: it creates the view, routes commands, and keeps the caption, menu, prompts
 * and control bars current. Commands go to the view and its document, then the frame, then the
 * application, stopping at the first that answers. RunCommand is the common path: it asks
 * QueryCommand whether the command is enabled, routes it, then refreshes the bars. Menus are built
 * on request from the resource table, with recent files filled in.
 */
#include <kwin/App.h>
#include <kwin/DocView.h>
#include <kwin/Frame.h>

#include <string>

CFrameWnd::CFrameWnd() {
    OnCommand(kwin::kCmdViewStatusBar, [this] {
        if (CStatusBar* bar = GetStatusBar()) bar->Show(!bar->IsVisible());
    });
    // The bar is looked up on every query, so the command is grayed while no status bar exists.
    // The trailing true marks the command as one that carries a check.
    OnUpdate(
        kwin::kCmdViewStatusBar,
        [this](CCmdUI& ui) {
            CStatusBar* bar = GetStatusBar();
            ui.Enable(bar != nullptr);
            ui.SetCheck(bar && bar->IsVisible());
        },
        true);
}

CFrameWnd::~CFrameWnd() { view_.reset(); }

// Needs a current application, since titles, accelerators and the menu come from its resources.
bool CFrameWnd::LoadFrame(int resource_id, kwin::CreateContext* context) {
    CWinApp* app = kwin::CurrentApp();
    if (!app) return false;
    resource_id_ = resource_id;
    const kwin::ResourceTable& res = app->Resources();
    if (const auto* accel = res.FindAccelerators(resource_id)) accelerators_ = *accel;
    // The window title is the template string's first field.
    if (const std::string* doc = res.String(resource_id)) window_title_ = doc->substr(0, doc->find('\n'));
    if (window_title_.empty()) window_title_ = app->LoadString(kwin::kStrAppTitle);
    context_ = context;
    WindowParams params;
    params.text = window_title_;
    Show(false);  // until the first document is ready
    bool ok = CreateWindow(nullptr, 0, params);
    // The context belongs to the caller and is meant for OnCreate alone, so the pointer is not
    // kept past creation.
    context_ = nullptr;
    return ok;
}

bool CFrameWnd::PreCreateWindow(WindowParams&) { return true; }

// Returns -1 when the view cannot be made. view_ is set only after its Create succeeds, so routing
// never meets a half-made view.
int CFrameWnd::OnCreate(const WindowParams&) {
    if (context_ && context_->make_view) {
        auto view = context_->make_view();
        if (!view || !view->Create(this, context_)) return -1;
        view_ = std::move(view);
    }
    return 0;
}

// The view is destroyed while the frame's window still exists. A second call finds view_ empty and
// skips that step.
void CFrameWnd::Destroy() {
    if (view_) {
        view_->Destroy();
        view_.reset();
    }
    CWnd::Destroy();
}

CDocument* CFrameWnd::GetActiveDocument() const { return view_ ? view_->GetDocument() : nullptr; }

void CFrameWnd::SetWindowTitle(const std::string& title) {
    window_title_ = title;
    UpdateCaption();
}

// With title "a.txt" and window title "Editor" the caption is "a.txt - Editor"; without a document
// it is just "Editor".
void CFrameWnd::UpdateCaption() {
    CDocument* doc = GetActiveDocument();
    if (doc)
        SetText(doc->GetTitle() + " - " + window_title_);
    else
        SetText(window_title_);
}

CStatusBar* CFrameWnd::GetStatusBar() const {
    return dynamic_cast<CStatusBar*>(FindChild(kwin::kStatusBarId));
}

// Remembers the text as well as showing it, so MenuClosed can bring it back after menu prompts
// have overwritten the pane.
void CFrameWnd::SetMessageText(const std::string& text) {
    message_ = text;
    has_message_ = true;
    ShowPrompt(text);
}

void CFrameWnd::ShowPrompt(const std::string& text) {
    if (CStatusBar* bar = GetStatusBar()) bar->SetPaneText(0, text);
}

bool CFrameWnd::DockControlBar(CControlBar* bar, unsigned side) {
    if (!bar) return false;
    // Side 0 means the bar's style decides, testing right, then top, then bottom. A style with
    // none of these docks left.
    if (side == 0) {
        unsigned style = bar->BarStyle();
        side = (style & kwin::kBarAlignRight)    ? kwin::kDockRight
               : (style & kwin::kBarAlignTop)    ? kwin::kDockTop
               : (style & kwin::kBarAlignBottom) ? kwin::kDockBottom
                                                 : kwin::kDockLeft;
    }
    // Both masks must allow the side: the frame's dock_sides_ and the bar's own Dockable().
    if (!(dock_sides_ & side) || !(bar->Dockable() & side)) return false;
    bar->SetDocking(side, false);
    return true;
}

bool CFrameWnd::FloatControlBar(CControlBar* bar) {
    // A bar that may dock nowhere may not float either.
    if (!bar || !bar->Dockable()) return false;
    bar->SetDocking(kwin::kDockNone, true);
    return true;
}

std::vector<CControlBar*> CFrameWnd::ControlBars() const {
    std::vector<CControlBar*> bars;
    for (CWnd* child : Children())
        if (auto* bar = dynamic_cast<CControlBar*>(child)) bars.push_back(bar);
    return bars;
}

namespace {
// The placeholder item (the first recent-file command) becomes the list's
// entries, or stays, grayed, while the list is empty.
void ExpandRecentFiles(std::vector<kwin::MenuItem>& items, const std::vector<std::string>& files) {
    for (size_t i = 0; i < items.size(); ++i) {
        auto& item = items[i];
        if (item.kind == kwin::MenuItem::Kind::Popup) {
            ExpandRecentFiles(item.items, files);
        } else if (item.kind == kwin::MenuItem::Kind::Command && item.command == kwin::kCmdRecentFileFirst &&
                   !files.empty()) {
            std::vector<kwin::MenuItem> entries;
            for (size_t n = 0; n < files.size(); ++n)
                entries.push_back(kwin::MenuItem::Item("&" + std::to_string(n + 1) + " " + files[n],
                                                       kwin::kCmdRecentFileFirst + static_cast<int>(n)));
            // From here item no longer refers to the placeholder, so its fields must not be read
            // after the erase.
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
            items.insert(items.begin() + static_cast<std::ptrdiff_t>(i), entries.begin(), entries.end());
            // Skips the new entries. With the placeholder at 1 and two files, i becomes 2 and the
            // loop goes on at 3. Without this the first entry, which has the placeholder's own
            // command id, would be expanded again without end.
            i += entries.size() - 1;
        }
    }
}
}  // namespace

kwin::Menu CFrameWnd::CurrentMenu() const {
    CWinApp* app = kwin::CurrentApp();
    if (!app) return {};
    const kwin::Menu* menu = app->Resources().FindMenu(resource_id_);
    if (!menu) return {};
    // Expansion works on a copy, so the resource menu keeps its placeholder and each call reflects
    // the current recent files.
    kwin::Menu shown = *menu;
    for (auto& popup : shown.popups) {
        std::vector<kwin::MenuItem> one{popup};
        ExpandRecentFiles(one, app->RecentFiles());
        popup = one[0];
    }
    return shown;
}

// A command that no target answers for comes back disabled.
CCmdUI CFrameWnd::QueryCommand(int id) {
    CCmdUI ui(id);
    if (!RouteUpdate(ui)) ui.Enable(false);
    return ui;
}

bool CFrameWnd::CommandHasCheck(int id) { return RouteHasCheck(id); }

bool CFrameWnd::RunCommand(int id) {
    // Checked again here, so a disabled command does not run whichever way it was triggered.
    if (!QueryCommand(id).Enabled()) return false;
    bool handled = RouteCommand(id, kwin::Notify::Command);
    CWinApp* app = kwin::CurrentApp();
    // The handler may have closed the application or this window, and then there are no bars to
    // refresh.
    if (handled && app && !app->IsClosed() && IsCreated()) UpdateControlBars();
    return handled;
}

// True means the key was consumed. The first accelerator matching both key and modifiers settles
// the outcome, and later entries for the same key are not tried.
bool CFrameWnd::HandleKey(int key, unsigned modifiers) {
    // An edit box's open list of choices takes the keys that move through it first.
    if (auto* edit = dynamic_cast<CEdit*>(CWnd::GetFocus()); edit && edit->UserChoiceKey(key, modifiers))
        return true;
    for (const auto& accel : accelerators_) {
        if (accel.key == key && accel.modifiers == modifiers) {
            // A command nobody handles leaves the key to the focused control.
            if (!QueryCommand(accel.command).Enabled()) return false;
            RunCommand(accel.command);
            return true;
        }
    }
    return false;
}

void CFrameWnd::MenuSelect(int id) {
    CWinApp* app = kwin::CurrentApp();
    if (!app) return;
    std::string prompt;
    if (id >= kwin::kCmdRecentFileFirst && id <= kwin::kCmdRecentFileLast)
        prompt =
            kwin::PromptPart(app->LoadString(kwin::kCmdRecentFileFirst + (id - kwin::kCmdRecentFileFirst)));
    else
        prompt = kwin::PromptPart(app->LoadString(id));
    // Goes through ShowPrompt, not SetMessageText, so browsing a menu leaves the remembered
    // message untouched.
    ShowPrompt(prompt);
}

// Restores the last message set, even an empty one, and falls back to the idle text only if none
// was ever set.
void CFrameWnd::MenuClosed() {
    if (has_message_)
        ShowPrompt(message_);
    else if (CWinApp* app = kwin::CurrentApp())
        ShowPrompt(app->LoadString(kwin::kStrIdleMessage));
}

// Records the size without sending Changed, whereas SetSize refuses non-positive values and sends
// it.
void CFrameWnd::UserResized(int width, int height) {
    width_ = width;
    height_ = height;
}

void CFrameWnd::SetSize(int width, int height) {
    if (width <= 0 || height <= 0) return;
    width_ = width;
    height_ = height;
    Changed(kwin::Change::Size);
}

void CFrameWnd::Close() {
    if (CWinApp* app = kwin::CurrentApp()) app->CloseMainWindow();
}

// RouteUpdate and RouteHasCheck below use the same order. Keep the three alike, so that a
// command's state comes from the target that would run it.
bool CFrameWnd::RouteCommand(int id, kwin::Notify code) {
    if (view_ && view_->RouteCommand(id, code)) return true;
    if (HandleHere(id, code)) return true;
    CWinApp* app = kwin::CurrentApp();
    return app && app->RouteCommand(id, code);
}

bool CFrameWnd::RouteUpdate(CCmdUI& ui) {
    if (view_ && view_->RouteUpdate(ui)) return true;
    if (UpdateHere(ui)) return true;
    CWinApp* app = kwin::CurrentApp();
    return app && app->RouteUpdate(ui);
}

bool CFrameWnd::RouteHasCheck(int id) {
    if (view_ && view_->RouteHasCheck(id)) return true;
    if (HasCheckHere(id)) return true;
    CWinApp* app = kwin::CurrentApp();
    return app && app->RouteHasCheck(id);
}

void CFrameWnd::UpdateControlBars() {
    // Only dialog bars have buttons to update; other bars are passed over.
    for (CControlBar* bar : ControlBars())
        if (auto* dialog_bar = dynamic_cast<CDialogBar*>(bar)) dialog_bar->UpdateButtons();
}
