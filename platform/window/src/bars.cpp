/*
 * Keeps the state of a frame's control bars: the docking side, the status panes and the controls
 * of a dialog bar. Docking and pane changes are stored first and then announced with Changed. A
 * dialog bar builds its controls from a resource template, sends their notifications along the
 * frame's command route and takes the enabled state of its buttons from the frame as well.
 */
#include <kwin/App.h>
#include <kwin/Bars.h>
#include <kwin/Frame.h>

// Looks at the direct parent alone; a bar inside any other kind of window gets nullptr.
CFrameWnd* CControlBar::GetFrame() const { return dynamic_cast<CFrameWnd*>(GetParent()); }

void CControlBar::SetDocking(unsigned side, bool floating) {
    docked_side_ = side;
    floating_ = floating;
    Changed(kwin::Change::Dock);
}

// ---- Status bar ------------------------------------------------------------

bool CStatusBar::Create(CWnd* parent, unsigned style, int id) {
    SetBarStyle(style);
    WindowParams params;
    params.style = style;
    if (!CreateWindow(parent, id, params)) return false;
    // A window starts out visible, so a bar whose style lacks the flag is hidden here.
    Show((style & kwin::kBarVisible) != 0);
    return true;
}

bool CStatusBar::SetIndicators(const int* ids, int count) {
    if (!ids || count <= 0) return false;
    CWinApp* app = kwin::CurrentApp();
    // Built aside, so that a missing string makes the call fail with the old panes untouched.
    std::vector<Pane> panes;
    for (int i = 0; i < count; ++i) {
        Pane pane{ids[i], {}, false};
        if (ids[i] != kwin::kIndicatorSeparator) {
            const std::string* text = app ? app->Resources().String(ids[i]) : nullptr;
            if (!text) return false;
            pane.text = *text;
        }
        panes.push_back(pane);
    }
    panes_ = std::move(panes);
    // The message pane starts with the idle text.
    if (!panes_.empty() && panes_[0].id == kwin::kIndicatorSeparator && app)
        panes_[0].text = app->LoadString(kwin::kStrIdleMessage);
    Changed(kwin::Change::Panes);
    return true;
}

int CStatusBar::PaneId(int index) const {
    if (index < 0 || index >= PaneCount()) return -1;
    return panes_[static_cast<size_t>(index)].id;
}

// An indicator that is off reads as empty, while a separator pane shows its text in either state.
// For an indicator "CAP" that is off, this gives "" and IndicatorText gives "CAP".
std::string CStatusBar::GetPaneText(int index) const {
    if (index < 0 || index >= PaneCount()) return {};
    const Pane& pane = panes_[static_cast<size_t>(index)];
    if (pane.id == kwin::kIndicatorSeparator || pane.on) return pane.text;
    return {};
}

std::string CStatusBar::IndicatorText(int index) const {
    if (index < 0 || index >= PaneCount()) return {};
    return panes_[static_cast<size_t>(index)].text;
}

bool CStatusBar::SetPaneText(int index, const std::string& text) {
    if (index < 0 || index >= PaneCount()) return false;
    panes_[static_cast<size_t>(index)].text = text;
    Changed(kwin::Change::Panes);
    return true;
}

void CStatusBar::SetIndicatorState(int id, bool on) {
    for (auto& pane : panes_) {
        // Separators share one id and have no on state, so they are skipped. Setting the state a
        // pane already has announces nothing.
        if (pane.id == id && pane.id != kwin::kIndicatorSeparator && pane.on != on) {
            pane.on = on;
            Changed(kwin::Change::Panes);
        }
    }
}

bool CStatusBar::IndicatorState(int id) const {
    for (const auto& pane : panes_)
        if (pane.id == id) return pane.on;
    return false;
}

// ---- Dialog bar ------------------------------------------------------------

bool CDialogBar::Create(CWnd* parent, int template_id, unsigned style, int id) {
    CWinApp* app = kwin::CurrentApp();
    const kwin::DialogTemplate* tmpl = app ? app->Resources().FindDialog(template_id) : nullptr;
    if (!tmpl || !parent) return false;
    template_ = *tmpl;
    template_id_ = template_id;
    SetBarStyle(style);
    WindowParams params;
    params.width = tmpl->cx;
    params.height = tmpl->cy;
    params.style = style;
    if (!CreateWindow(parent, id, params)) return false;
    for (const auto& control : template_.controls) {
        auto made = kwin::MakeControl(control);
        if (!made->Create(this)) {
            // Taken down while the finished controls still exist, because the list of children
            // holds plain pointers to them.
            Destroy();
            controls_.clear();
            return false;
        }
        controls_.push_back(std::move(made));
    }
    return true;
}

// The control's identifier serves as the command number. The bars are refreshed afterwards because
// the handler may have changed which commands are enabled.
void CDialogBar::OnChildNotify(int id, kwin::Notify code) {
    CFrameWnd* frame = GetFrame();
    if (frame) {
        frame->RouteCommand(id, code);
        frame->UpdateControlBars();
    }
}

void CDialogBar::UpdateButtons() {
    CFrameWnd* frame = GetFrame();
    if (!frame) return;
    for (auto& control : controls_) {
        // Other kinds of control keep their enabled state.
        if (auto* button = dynamic_cast<CButton*>(control.get())) {
            CCmdUI ui = frame->QueryCommand(button->GetId());
            button->Enable(ui.Enabled());
        }
    }
}
