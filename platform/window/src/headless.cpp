#include <kwin/Dialog.h>
#include <kwin/Headless.h>

namespace kwin {

int HeadlessBackend::RunModal(CDialog& dialog) {
    dialogs_shown.push_back(dialog.TemplateId());
    if (!dialog_actions.empty()) {
        auto action = std::move(dialog_actions.front());
        dialog_actions.pop_front();
        action(dialog);
    } else if (auto* ok = dynamic_cast<CButton*>(dialog.FindChild(kIdOk))) {
        ok->Click();
    } else {
        dialog.EndDialog(kIdCancel);
    }
    return dialog.IsEnded() ? dialog.Result() : kIdCancel;
}

std::optional<std::string> HeadlessBackend::AskFileName(bool, const std::string&) {
    if (file_answers.empty()) return std::nullopt;
    auto answer = file_answers.front();
    file_answers.pop_front();
    return answer;
}

}  // namespace kwin
