/*
 * Builds a modal dialog from a resource template, runs it through the backend and takes it apart
 * again. OnInitDialog fills the controls with UpdateData(false), and OnOK reads them back with
 * UpdateData(true) before EndDialog records the result. The controls are freed before DoModal
 * returns, so what the caller needs must have been copied out by then.
 */
#include <kwin/App.h>
#include <kwin/Dialog.h>

CDialog::CDialog(int template_id, CWnd* parent) : template_id_(template_id), owner_(parent) {}

CDialog::~CDialog() {
    controls_.clear();
    Destroy();
}

int CDialog::DoModal() {
    CWinApp* app = kwin::CurrentApp();
    const kwin::DialogTemplate* tmpl = app ? app->Resources().FindDialog(template_id_) : nullptr;
    if (!tmpl) return -1;
    if (!owner_ && app) owner_ = app->GetMainWnd();
    template_ = *tmpl;
    // Cleared so that the same object can be run again without seeing the previous result.
    ended_ = false;
    result_ = 0;
    // The dialog is a window of its own: the backend gives it a peer when it
    // runs it, so it is made here without one.
    kwin::Backend* backend = kwin::CurrentBackend();
    kwin::SetBackend(nullptr);
    WindowParams params;
    params.text = template_.caption;
    params.width = template_.cx;
    params.height = template_.cy;
    bool made = CreateWindow(nullptr, template_id_, params);
    for (const auto& control : template_.controls) {
        if (!made) break;
        auto c = kwin::MakeControl(control);
        made = c->Create(this);
        controls_.push_back(std::move(c));
    }
    kwin::SetBackend(backend);
    if (!made) {
        controls_.clear();
        Destroy();
        return -1;
    }
    int result = kwin::kIdCancel;
    // If this returns false, the dialog is not run and the result is kIdCancel.
    if (OnInitDialog()) {
        result = backend ? backend->RunModal(*this) : kwin::kIdCancel;
        // A value given to EndDialog takes precedence over what the backend returned.
        if (ended_) result = result_;
    }
    controls_.clear();
    Destroy();
    return result;
}

void CDialog::EndDialog(int result) {
    ended_ = true;
    result_ = result;
}

bool CDialog::UpdateData(bool saving) {
    kwin::DataExchange exchange(saving);
    DoDataExchange(&exchange);
    return true;
}

bool CDialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

void CDialog::DoDataExchange(kwin::DataExchange*) {}

void CDialog::OnOK() {
    if (UpdateData(true)) EndDialog(kwin::kIdOk);
}

void CDialog::OnCancel() { EndDialog(kwin::kIdCancel); }

void CDialog::OnChildNotify(int id, kwin::Notify code) {
    // The dialog's own handlers come first, so one registered for kIdOk takes the place of OnOK.
    if (HandleHere(id, code)) return;
    if (code != kwin::Notify::Command) return;
    if (id == kwin::kIdOk)
        OnOK();
    else if (id == kwin::kIdCancel)
        OnCancel();
}
