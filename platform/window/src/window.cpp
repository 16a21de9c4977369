#include <kwin/Window.h>

#include <algorithm>

namespace {
CWnd* g_focus = nullptr;
}

void CWnd::SetFocus() {
    g_focus = this;
    Changed(kwin::Change::Focus);
}

CWnd* CWnd::GetFocus() { return g_focus; }

void CWnd::UserFocused() { g_focus = this; }

// Remaining children get a null parent_, so their own DetachFromParent() later returns at once
// instead of reaching into a dead window.
CWnd::~CWnd() {
    if (g_focus == this) g_focus = nullptr;
    // Children owned elsewhere outlive their link to us only by accident.
    for (CWnd* child : children_) child->parent_ = nullptr;
    children_.clear();
    peer_.reset();
    DetachFromParent();
}

bool CWnd::PreCreateWindow(WindowParams&) { return true; }
int CWnd::OnCreate(const WindowParams&) { return 0; }

bool CWnd::CreateWindow(CWnd* parent, int id, WindowParams params) {
    if (created_) return false;
    if (!PreCreateWindow(params)) return false;
    id_ = id;
    text_ = params.text;
    Attach(parent);
    created_ = true;
    kwin::Backend* backend = kwin::CurrentBackend();
    // Made before OnCreate(), since children created there get a peer only if their parent already
    // has one.
    if (backend && (!parent || parent->GetPeer())) peer_ = backend->MakePeer(*this);
    if (OnCreate(params) == -1) {
        Destroy();
        return false;
    }
    return true;
}

void CWnd::Attach(CWnd* parent) {
    parent_ = parent;
    if (parent) parent->children_.push_back(this);
}

void CWnd::DetachFromParent() {
    if (!parent_) return;
    auto& siblings = parent_->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    parent_ = nullptr;
}

void CWnd::Destroy() {
    // Children first, so that no peer outlives its parent's.
    std::vector<CWnd*> children = children_;
    for (CWnd* child : children) child->Destroy();
    peer_.reset();
    DetachFromParent();
    created_ = false;
    if (g_focus == this) g_focus = nullptr;
}

void CWnd::SetText(const std::string& text) {
    text_ = text;
    Changed(kwin::Change::Text);
}

void CWnd::Show(bool visible) {
    if (visible_ == visible) return;
    visible_ = visible;
    Changed(kwin::Change::Visible);
}

void CWnd::Enable(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    Changed(kwin::Change::Enabled);
}

CWnd* CWnd::FindChild(int id) const {
    for (CWnd* child : children_)
        if (child->id_ == id) return child;
    return nullptr;
}

void CWnd::Changed(kwin::Change what) {
    if (peer_) peer_->Update(what);
}

void CWnd::NotifyParent(kwin::Notify code) {
    if (parent_) parent_->OnChildNotify(id_, code);
}

// Passes the notice up to the next parent under the id of the control that sent it.
void CWnd::OnChildNotify(int id, kwin::Notify code) {
    if (parent_) parent_->OnChildNotify(id, code);
}
