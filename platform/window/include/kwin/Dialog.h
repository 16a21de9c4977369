// Modal dialogs made from a dialog template.
#pragma once

#include <kwin/Controls.h>
#include <kwin/Resources.h>
#include <kwin/Window.h>

#include <memory>
#include <vector>

namespace kwin {
// Moves data between a dialog's controls and its members.
class DataExchange {
public:
    explicit DataExchange(bool saving) : saving_(saving) {}
    bool Saving() const { return saving_; }

private:
    bool saving_;
};
}  // namespace kwin

class CDialog : public CWnd {
public:
    explicit CDialog(int template_id, CWnd* parent = nullptr);
    ~CDialog() override;

    // Shows the dialog until a button ends it; its result (kIdOk...), or -1
    // when the template is missing.
    int DoModal();
    void EndDialog(int result);
    bool IsEnded() const { return ended_; }
    int Result() const { return result_; }

    int TemplateId() const { return template_id_; }
    const kwin::DialogTemplate& Template() const { return template_; }
    CWnd* GetOwner() const { return owner_; }

    // Runs DoDataExchange, saving (controls to members) or not.
    bool UpdateData(bool saving);

    void OnChildNotify(int id, kwin::Notify code) override;

protected:
    virtual bool OnInitDialog();
    virtual void DoDataExchange(kwin::DataExchange* exchange);
    virtual void OnOK();
    virtual void OnCancel();

private:
    int template_id_;
    CWnd* owner_;
    kwin::DialogTemplate template_;
    std::vector<std::unique_ptr<CControl>> controls_;
    bool ended_ = false;
    int result_ = 0;
};
