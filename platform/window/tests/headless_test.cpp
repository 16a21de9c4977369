// The window layer driven headless: lists, routing, accelerators, the
// status bar, the document title in the caption and the recent-file list.
#include <kwin/Framework.h>
#include <kwin/Headless.h>

#include <gtest/gtest.h>

#include "process.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace {

constexpr int kFrameRes = 128;
constexpr int kBarTemplate = 103;
constexpr int kAboutTemplate = 100;
constexpr int kButton = 1000, kEdit = 1001, kCombo = 1004, kList = 1006;
// Same number as kButton on purpose: a click on the button arrives as this command.
constexpr int kCmdPing = 1000;

kwin::ResourceTable MakeResources() {
    using kwin::MenuItem;
    kwin::ResourceTable r;
    // Newline-separated fields; the frame uses just the first, "Demo", as its window title.
    r.strings[kFrameRes] = "Demo\n\nDemo\n\n\nDemo.Document\nDemo Document";
    r.strings[kwin::kStrIdleMessage] = "Ready";
    // The text an indicator pane shows while its state is on.
    r.strings[59137] = "CAP";
    r.strings[kwin::kCmdFileNew] = "Make a new file\nNew";
    r.strings[kwin::kCmdRecentFileFirst] = "Open this file";
    r.menus[kFrameRes].popups = {
        MenuItem::Popup("&File", {MenuItem::Item("&New\tCtrl+N", kwin::kCmdFileNew), MenuItem::Separator(),
                                  MenuItem::Item("Recent", kwin::kCmdRecentFileFirst, true)})};
    // 57634 is given no handler by the classes here, so it serves to test a key whose command
    // nobody takes.
    r.accelerators[kFrameRes] = {{kwin::kKeyReturn, kwin::kModNone, kCmdPing},
                                 {'N', kwin::kModCtrl, kwin::kCmdFileNew},
                                 {'C', kwin::kModCtrl, 57634}};
    kwin::DialogTemplate bar;
    bar.cx = 100;
    bar.cy = 100;
    bar.style = kwin::kDialogChild;
    bar.controls = {
        {kwin::ControlKind::PushButton, kButton, "Go", 1, 1, 10, 10, kwin::kStyleTabStop},
        {kwin::ControlKind::Edit, kEdit, "", 1, 12, 10, 10, kwin::kStyleBorder},
        {kwin::ControlKind::ComboBox, kCombo, "", 1, 24, 10, 10,
         kwin::kStyleSorted | kwin::kStyleDropDownList},
        {kwin::ControlKind::ListBox, kList, "", 1, 36, 10, 10, kwin::kStyleSorted | kwin::kStyleNotify}};
    r.dialogs[kBarTemplate] = bar;
    kwin::DialogTemplate about;
    about.cx = 50;
    about.cy = 20;
    about.controls = {
        {kwin::ControlKind::DefPushButton, kwin::kIdOk, "OK", 1, 1, 10, 10, kwin::kStyleTabStop}};
    r.dialogs[kAboutTemplate] = about;
    return r;
}

// Built once and kept until the program ends, so the pointer given to SetResources() stays valid
// for each test's application.
const kwin::ResourceTable& DemoResources() {
    static const kwin::ResourceTable table = MakeResources();
    return table;
}

class DemoDoc : public CDocument {};

// The bars are plain members, so they are destroyed before the CFrameWnd part; as windows they
// then unlink themselves from a frame that still exists.
class DemoFrame : public CFrameWnd {
public:
    CStatusBar status;
    CDialogBar bar;

protected:
    int OnCreate(const WindowParams& params) override {
        // The base class creates the view here; any -1 makes CreateWindow() fail and take down
        // what was already made.
        if (CFrameWnd::OnCreate(params) == -1) return -1;
        if (!bar.Create(this, kBarTemplate, kwin::kBarAlignLeft, 0)) return -1;
        if (!status.Create(this)) return -1;
        static const int indicators[] = {kwin::kIndicatorSeparator, 59137};
        if (!status.SetIndicators(indicators, 2)) return -1;
        // Both calls come before DockControlBar(), which checks the bar's sides as well as the
        // frame's. With no side given, kBarAlignLeft docks it on the left.
        bar.EnableDocking(kwin::kDockLeft | kwin::kDockRight);
        EnableDocking(kwin::kDockAny);
        DockControlBar(&bar);
        return 0;
    }
};

// Counts what reaches it, so the tests can tell how often a command, notification or initial
// update arrived.
class DemoView : public CHtmlView {
public:
    DemoView() {
        OnCommand(kCmdPing, [this] { ++pings; });
        OnNotify(kList, kwin::Notify::SelChange, [this] { ++selchanges; });
        OnNotify(kList, kwin::Notify::DblClk, [this] { ++dblclks; });
    }
    void OnInitialUpdate() override { ++initial_updates; }
    void OnDraw(kwin::Canvas*) override {}
    int pings = 0, selchanges = 0, dblclks = 0, initial_updates = 0;
};

class DemoApp : public CWinApp {
public:
    DemoApp() {
        SetResources(&DemoResources());
        OnCommand(kwin::kCmdFileNew, [this] { FileNew(); });
        OnCommand(kwin::kCmdAppAbout, [] {
            CDialog about(kAboutTemplate);
            about.DoModal();
        });
    }
    // The template has to be registered before the command line is processed, because that step
    // creates or opens the first document and with it the frame.
    bool InitInstance() override {
        LoadProfileSettings(4);
        RegisterTemplate(CSingleDocTemplate::Make<DemoDoc, DemoFrame, DemoView>(kFrameRes));
        CCommandLine cmd;
        ParseCommandLine(cmd);
        return ProcessCommandLine(cmd);
    }
    // Valid only while a main window exists; after Close() GetMainWnd() is null.
    DemoFrame& Frame() { return *static_cast<DemoFrame*>(GetMainWnd()); }
    DemoView& View() { return *static_cast<DemoView*>(GetMainWnd()->GetActiveView()); }
    template <class T>
    T& Control(int id) {
        // The id must name a control of exactly this kind in the bar's template, since the cast's
        // result is used unchecked.
        return *dynamic_cast<T*>(Frame().bar.FindChild(id));
    }
};

class WindowLayer : public ::testing::Test {
protected:
    void SetUp() override {
        dir = kalvor_test::temp_dir("kwin");
        // Set before any application starts, so that Demo.INI is read and written in the test's
        // own directory.
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    }
    std::string dir;
    // A fixture member, so it outlives the applications that the test bodies create.
    kwin::HeadlessBackend backend;
};

TEST_F(WindowLayer, SortedListsPutEntriesInCaseInsensitiveOrderAndKeepTheirData) {
    DemoApp app;
    ASSERT_TRUE(kwin::StartApplication(app, backend, {"Demo"}));
    auto& combo = app.Control<CComboBox>(kCombo);
    int b = 2, a = 1, c = 3;
    for (auto [text, data] : {std::pair<const char*, int*>{"B", &b}, {"a", &a}, {"C", &c}})
        combo.SetData(combo.Add(text), data);
    EXPECT_EQ(combo.Texts(), (std::vector<std::string>{"a", "B", "C"}));
    EXPECT_EQ(combo.Data(0), &a);
    EXPECT_EQ(combo.Data(2), &c);
    EXPECT_EQ(combo.Selection(), kwin::kNoSelection);
    EXPECT_EQ(combo.Select(1), 1);
    EXPECT_EQ(combo.Add("A"), 1);     // after the equal "a", before "B"
    // "A" went in at 1 and pushed "B" from 1 to 2; the selection follows the entry, not the index.
    EXPECT_EQ(combo.Selection(), 2);  // still "B"
    EXPECT_EQ(combo.Select(9), kwin::kListError);
    // A selection out of range does not keep the old one but clears it.
    EXPECT_EQ(combo.Selection(), kwin::kNoSelection);
    EXPECT_EQ(combo.Data(9), nullptr);
    EXPECT_EQ(combo.SetData(-1, &a), kwin::kListError);
    combo.Clear();
    EXPECT_EQ(combo.Count(), 0);
}

TEST_F(WindowLayer, ControlNotificationsAndAcceleratorsReachTheView) {
    DemoApp app;
    ASSERT_TRUE(kwin::StartApplication(app, backend, {"Demo"}));
    auto& list = app.Control<CListBox>(kList);
    list.Add("x");
    list.Select(0);  // the program's own selection notifies nobody
    EXPECT_EQ(app.View().selchanges, 0);
    // Entry 0 is already selected, yet choosing it as the user would still notifies. The double
    // click that follows adds no second SelChange.
    list.UserSelect(0);
    list.UserDoubleClick();
    EXPECT_EQ(app.View().selchanges, 1);
    EXPECT_EQ(app.View().dblclks, 1);
    app.Control<CButton>(kButton).Click();
    EXPECT_TRUE(app.Frame().HandleKey(kwin::kKeyReturn, kwin::kModNone));
    // One ping from the button's click and one from Return, which is an accelerator for the same
    // command.
    EXPECT_EQ(app.View().pings, 2);
    // Nobody handles copy: the key stays with the focused control, and the
    // command shows disabled.
    EXPECT_FALSE(app.Frame().HandleKey('C', kwin::kModCtrl));
    EXPECT_FALSE(app.Frame().QueryCommand(57634).Enabled());
    // Its command has a handler in the view, so the button stays enabled.
    EXPECT_TRUE(app.Control<CButton>(kButton).IsEnabled());
    app.Control<CEdit>(kEdit).UserEdit("typed");
    EXPECT_EQ(app.Control<CEdit>(kEdit).GetText(), "typed");
}

TEST_F(WindowLayer, NewDocumentRerunsTheInitialUpdateAndTheCaptionFollowsTheTitle) {
    DemoApp app;
    ASSERT_TRUE(kwin::StartApplication(app, backend, {"Demo"}));
    // LoadFrame() hides the frame at first; by the time start-up returns it has been shown.
    EXPECT_TRUE(app.Frame().IsVisible());
    EXPECT_EQ(app.View().initial_updates, 1);
    EXPECT_EQ(app.Frame().GetText(), "Untitled - Demo");
    app.Frame().GetActiveDocument()->SetTitle("word");
    EXPECT_EQ(app.Frame().GetText(), "word - Demo");
    EXPECT_TRUE(app.Frame().HandleKey('N', kwin::kModCtrl));
    // The count goes on from 1 to 2, which shows that the new document reuses the same view; a
    // fresh view would have counted 1.
    EXPECT_EQ(app.View().initial_updates, 2);
    EXPECT_EQ(app.Frame().GetText(), "Untitled - Demo");
    // Nobody asked for this side: it comes from the bar's alignment in OnCreate().
    EXPECT_EQ(app.Frame().bar.DockedSide(), kwin::kDockLeft);
    EXPECT_TRUE(app.Frame().DockControlBar(&app.Frame().bar, kwin::kDockRight));
    // The frame would take any side, but the bar allows just left and right.
    EXPECT_FALSE(app.Frame().DockControlBar(&app.Frame().bar, kwin::kDockTop));
}

TEST_F(WindowLayer, StatusBarShowsIdleTextPromptsAndIndicatorsAndCanBeHidden) {
    DemoApp app;
    ASSERT_TRUE(kwin::StartApplication(app, backend, {"Demo"}));
    CStatusBar& status = app.Frame().status;
    EXPECT_EQ(status.GetPaneText(0), "Ready");
    // Pane 1 is the indicator, blank until its state is switched on.
    EXPECT_EQ(status.GetPaneText(1), "");
    status.SetIndicatorState(59137, true);
    EXPECT_EQ(status.GetPaneText(1), "CAP");
    app.Frame().MenuSelect(kwin::kCmdFileNew);
    // Only the part before the newline is shown; "New" is the tip.
    EXPECT_EQ(status.GetPaneText(0), "Make a new file");
    app.Frame().MenuClosed();
    EXPECT_EQ(status.GetPaneText(0), "Ready");
    // The check mark follows the bar's visibility, so running the command below clears it.
    EXPECT_TRUE(app.Frame().QueryCommand(kwin::kCmdViewStatusBar).Checked());
    EXPECT_TRUE(app.Frame().RunCommand(kwin::kCmdViewStatusBar));
    EXPECT_FALSE(status.IsVisible());
    EXPECT_FALSE(app.Frame().QueryCommand(kwin::kCmdViewStatusBar).Checked());
    // No handler in the route answers for this command, so it is disabled.
    EXPECT_FALSE(app.Frame().QueryCommand(kwin::kCmdViewToolBar).Enabled());
}

TEST_F(WindowLayer, RecentFilesAreKeptInTheProfileFile) {
    std::string file = dir + "/doc.lexiv";
    kalvor_test::write_file(file, "ignored");
    {
        DemoApp app;
        // The profile is named after the last part of the program path: "/opt/bin/Demo" leads to
        // the same Demo.INI as plain "Demo" below.
        ASSERT_TRUE(kwin::StartApplication(app, backend, {"/opt/bin/Demo", file}));
        EXPECT_EQ(app.Frame().GetText(), "doc.lexiv - Demo");
        ASSERT_EQ(app.RecentFiles().size(), 1u);
        // The placeholder becomes the list.
        auto menu = app.Frame().CurrentMenu();
        // Index 2 is where the grayed placeholder stood, after "New" and the separator.
        EXPECT_EQ(menu.popups[0].items[2].text, "&1 " + file);
        EXPECT_TRUE(app.Frame().QueryCommand(kwin::kCmdRecentFileFirst).Enabled());
        // Saving writes an empty file.
        EXPECT_TRUE(app.Frame().RunCommand(kwin::kCmdFileSave));
        EXPECT_EQ(kalvor_test::read_file(file), "");
        app.Frame().Close();
        EXPECT_TRUE(backend.QuitRequested());
        // Close() already removes the main window, before the application object itself goes.
        EXPECT_EQ(app.GetMainWnd(), nullptr);
    }
    // Read after the inner block, when the first application is gone and its list must be on disk.
    EXPECT_EQ(kalvor_test::read_file(dir + "/Demo.INI"), "[Recent File List]\nFile1=" + file + "\n");
    DemoApp again;
    ASSERT_TRUE(kwin::StartApplication(again, backend, {"Demo"}));
    EXPECT_EQ(again.RecentFiles(), std::vector<std::string>{file});
    std::filesystem::remove(file);
    // True although the file cannot be opened: the command was handled, and the failure shows up
    // as one entry in backend.errors.
    EXPECT_TRUE(again.Frame().RunCommand(kwin::kCmdRecentFileFirst));
    EXPECT_TRUE(again.RecentFiles().empty());  // gone files leave the list
    ASSERT_EQ(backend.errors.size(), 1u);
}

TEST_F(WindowLayer, StartUpFailsForAFileThatCannotBeOpened) {
    DemoApp app;
    EXPECT_FALSE(kwin::StartApplication(app, backend, {"Demo", dir + "/missing"}));
    // A failed start leaves no half-made frame behind.
    EXPECT_EQ(app.GetMainWnd(), nullptr);
}

TEST_F(WindowLayer, ModalDialogEndsWithTheButtonPressed) {
    DemoApp app;
    ASSERT_TRUE(kwin::StartApplication(app, backend, {"Demo"}));
    // No action is queued, so the backend clicks the dialog's OK button.
    EXPECT_TRUE(app.Frame().RunCommand(kwin::kCmdAppAbout));
    EXPECT_EQ(backend.dialogs_shown, std::vector<int>{kAboutTemplate});
    CDialog dialog(kAboutTemplate);
    backend.dialog_actions.push_back([](CDialog& d) { d.EndDialog(kwin::kIdCancel); });
    EXPECT_EQ(dialog.DoModal(), kwin::kIdCancel);
    // The same dialog can run twice: the first run used up the queued Cancel, so this one falls
    // back to clicking OK.
    EXPECT_EQ(dialog.DoModal(), kwin::kIdOk);
}

// A control is read by the label beside it on its first line, else by the
// one just above it; a button is named by its own text.
TEST(LabelFor, PairsEachControlWithTheLabelASightedReaderWould) {
    using kwin::ControlKind;
    kwin::DialogTemplate d;
    d.controls = {
        {ControlKind::Static, kwin::kNoControlId, "Word", 4, 28, 34, 13},
        {ControlKind::PushButton, 1, "Go", 131, 26, 30, 13},
        {ControlKind::Edit, 2, "", 40, 26, 86, 13},
        {ControlKind::ComboBox, 3, "", 40, 5, 122, 71},  // its drop-down reaches past "Word"
        {ControlKind::Static, kwin::kNoControlId, "Book", 4, 9, 31, 13},
        {ControlKind::ListBox, 4, "", 4, 78, 158, 176},
        {ControlKind::Static, kwin::kNoControlId, "Found", 4, 68, 31, 10},
        {ControlKind::Edit, 5, "", 200, 200, 20, 13},  // nothing beside it, nothing above
    };
    const std::pair<int, const char*> cases[] = {
        {1, nullptr}, {2, "Word"}, {3, "Book"}, {4, "Found"}, {5, nullptr}};
    for (const auto& [id, label] : cases) {
        SCOPED_TRACE(id);
        const kwin::ControlTemplate& control = *std::find_if(d.controls.begin(), d.controls.end(),
                                                             [id = id](const auto& c) { return c.id == id; });
        const kwin::ControlTemplate* found = kwin::LabelFor(d, control);
        if (label)
            EXPECT_EQ(found ? found->text : "(none)", label);
        else
            EXPECT_EQ(found, nullptr);
    }
}

}  // namespace
