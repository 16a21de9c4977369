// Runs the real application classes headless, in a folder of their own.
#pragma once

#include <kwin/Framework.h>
#include <kwin/Headless.h>

#include <gtest/gtest.h>

#include "LexivaneApp.h"
#include "LexivaneView.h"
#include "MainFrm.h"
#include "process.h"
#include "resource.h"
#include "stack_env.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

// Gives each test an empty working folder, points the application at the test services through
// environment variables, and then drives real window objects without a display. SetUp must finish
// before Start, which builds the application and launches it on the headless backend. The
// accessors look the frame, view and controls up afresh on each call, so they need a successful
// Start first. The Search and Choose helpers act through those controls as a user would.
class LexivaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        char here[4096];
        // Kept so that TearDown can return here; the root folder stands in if the path can't be
        // read.
        old_dir_ = getcwd(here, sizeof here) ? here : "/";
        dir_ = kalvor_test::temp_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        UseEndpoint(kalvor_test::dictionary_url());
        setenv("LEXIVANE_INFO_PAGE", InfoPage().c_str(), 1);
    }
    void TearDown() override {
        // The application is destroyed while its own folder is still the current one.
        app_.reset();
        if (chdir(old_dir_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << old_dir_;
    }

    static void UseEndpoint(const std::string& url) { setenv("LEXIVANE_ENDPOINT", url.c_str(), 1); }
    static std::string InfoPage() { return kalvor_test::stack_url() + "/Vocabrix/"; }

    bool Start() {
        app_ = std::make_unique<CLexivaneApp>();
        return kwin::StartApplication(*app_, backend_, {"Lexivane"});
    }

    // A failed cast gives a null pointer that is dereferenced here, so call this only once Start
    // has returned true.
    CMainFrame& Frame() { return *dynamic_cast<CMainFrame*>(app_->GetMainWnd()); }
    CLexivaneView& View() { return *dynamic_cast<CLexivaneView*>(Frame().GetActiveView()); }
    CComboBox& Dictionaries() { return Control<CComboBox>(IDC_DICTIONARY); }
    CComboBox& Conditions() { return Control<CComboBox>(IDC_CONDITION); }
    CListBox& Candidates() { return Control<CListBox>(IDC_CANDIDATES); }
    CEdit& Keyword() { return Control<CEdit>(IDC_KEYWORD); }
    std::string Status() { return Frame().GetStatusBarPane()->GetPaneText(0); }
    std::string Caption() { return Frame().GetText(); }

    // Types the keyword and clicks Search.
    void Search(const std::string& keyword) {
        Keyword().UserEdit(keyword);
        Control<CButton>(IDC_SEARCH).Click();
    }
    // Picks a condition by its name.
    void ChooseCondition(const std::string& name) {
        // The loop runs on after a match, so of two equal names the later one stays selected.
        for (int i = 0; i < Conditions().Count(); ++i)
            if (Conditions().ItemText(i) == name) Conditions().UserSelect(i);
        ASSERT_EQ(Conditions().ItemText(Conditions().Selection()), name);
    }
    // Picks the dictionary whose name begins with prefix.
    void ChooseDictionary(const std::string& prefix) {
        for (int i = 0; i < Dictionaries().Count(); ++i)
            if (Dictionaries().ItemText(i).rfind(prefix, 0) == 0) Dictionaries().UserSelect(i);
        ASSERT_EQ(Dictionaries().ItemText(Dictionaries().Selection()).rfind(prefix, 0), 0u);
    }

    template <class T>
    T& Control(int id) {
        T* control = dynamic_cast<T*>(View().GetPaneControl(id));
        // A missing or wrongly typed control ends the test with its id in the message, not with a
        // null dereference.
        if (!control) throw std::runtime_error("no control " + std::to_string(id));
        return *control;
    }

    std::string dir_;
    // Declared before app_, so it is destroyed after the application that uses it.
    kwin::HeadlessBackend backend_;
    std::unique_ptr<CLexivaneApp> app_;

private:
    std::string old_dir_;
};
