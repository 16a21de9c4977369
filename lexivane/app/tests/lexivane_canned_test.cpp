// Replies the real dictionary service does not give: a fault to the
// dictionary list, and records that cannot be read.
#include "canned_replies.h"
#include "canned_service.h"
#include "envelope_text.h"
#include "lexivane_fixture.h"

#include <algorithm>
#include <filesystem>

namespace {

using canned_replies::DicInfo;
using canned_replies::DicList;
using canned_replies::Items;
using kalvor_test::soap_envelope;

const char kFault[] =
    "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>down for maintenance</faultstring>"
    "</SOAP-ENV:Fault>";

const char kTwoItems[] =
    "<DicItem><DicID>d1</DicID><ItemID>1</ItemID><Title>beta</Title><Head><title>b</title></Head>"
    "<Body><p>b</p></Body></DicItem>"
    "<DicItem><DicID>d1</DicID><ItemID>2</ItemID><Title>Alpha</Title><Body><p>a</p></Body></DicItem>";

class CannedLexivane : public LexivaneTest {
protected:
    void SetUp() override {
        LexivaneTest::SetUp();
        UseEndpoint(service.Url());
    }
    CannedService service;
};

TEST_F(CannedLexivane, AFaultToTheDictionaryListLeavesEverythingEmptyAndSaysSo) {
    service.Set("GetDicList", {500, soap_envelope(kFault)});
    ASSERT_TRUE(Start());
    EXPECT_EQ(Dictionaries().Count(), 0);
    EXPECT_EQ(Conditions().Count(), 0);
    EXPECT_EQ(Caption(), "無題 - Lexivane");  // the window layer's "Untitled", in Japanese
    EXPECT_NE(Status().find("fault"), std::string::npos) << Status();
    EXPECT_NE(Status().find(": down for maintenance"), std::string::npos) << Status();
    EXPECT_NE(Status().find("Ctrl+N tries again."), std::string::npos) << Status();
    int requests = service.Requests();
    Search("word");
    EXPECT_EQ(service.Requests(), requests);  // nothing to search in
}

TEST_F(CannedLexivane, ADictionaryListThatBreaksOffHalfWayEmptiesBothLists) {
    service.Set("GetDicList", {200, DicList(DicInfo("d1", "One") + DicInfo("d2", "Two"))});
    ASSERT_TRUE(Start());
    ASSERT_EQ(Dictionaries().Count(), 2);
    ASSERT_EQ(Conditions().Texts(), (std::vector<std::string>{"exact", "Prefix"}));

    // The second record's integer cannot be read: the list is read again
    // only in part.
    service.Set("GetDicList", {200, DicList(DicInfo("d1", "One") + DicInfo("d2", "Two", "many"))});
    EXPECT_TRUE(Frame().RunCommand(ID_FILE_NEW));
    EXPECT_EQ(Dictionaries().Count(), 0);
    EXPECT_EQ(Conditions().Count(), 0);
    EXPECT_EQ(Status().rfind("Fetching the dictionary list failed: ", 0), 0u) << Status();
    EXPECT_NE(Status().find(KalvorGetErrorString(KALVOR_E_VALUE_FORMAT)), std::string::npos) << Status();
    EXPECT_NE(Status().find("Ctrl+N tries again."), std::string::npos) << Status();

    // A good answer again fills the lists and puts the idle text back.
    service.Set("GetDicList", {200, DicList(DicInfo("d1", "One"))});
    EXPECT_TRUE(Frame().RunCommand(ID_FILE_NEW));
    EXPECT_EQ(Dictionaries().Texts(), std::vector<std::string>{"One"});
    EXPECT_EQ(Caption(), "One - Lexivane");
    EXPECT_EQ(Status(), "ﾚﾃﾞｨ");
}

TEST_F(CannedLexivane, ADictionaryWithoutAFullNameIsAnEmptyEntryThatCanBeSelected) {
    service.Set(
        "GetDicList",
        {200,
         DicList(DicInfo("d1", "Zeta") +
                 "<DicInfo><DicID>d2</DicID><SearchOptionList/><DefSearchOptionIndex>0</DefSearchOptionIndex>"
                 "</DicInfo>")});
    ASSERT_TRUE(Start());
    EXPECT_EQ(Dictionaries().Texts(), (std::vector<std::string>{"", "Zeta"}));
    EXPECT_EQ(Caption(), " - Lexivane");
    Dictionaries().UserSelect(1);
    EXPECT_EQ(Caption(), "Zeta - Lexivane");
    Dictionaries().UserSelect(0);
    EXPECT_EQ(Caption(), " - Lexivane");
    EXPECT_EQ(Conditions().Count(), 2);  // the first dictionary of the reply's
}

TEST_F(CannedLexivane, ASearchAnswerThatCannotBeReadEmptiesTheCandidates) {
    service.Set("GetDicList", {200, DicList(DicInfo("d1", "One"))});
    service.Set("SearchDicItem", {200, Items("2", kTwoItems)});
    ASSERT_TRUE(Start());
    Search("a");
    EXPECT_EQ(Candidates().Texts(), (std::vector<std::string>{"Alpha", "beta"}));
    EXPECT_EQ(Status(), "2 item(s) match(es).");
    Candidates().UserSelect(0);
    EXPECT_EQ(kalvor_test::read_file(dir_ + "/out.html"), "<html><Body><p>a</p></Body></html>");

    // Moving through the list shows each entry in turn.
    Candidates().UserSelect(1);
    Candidates().UserSelect(0);
    EXPECT_EQ(View().Navigations().size(), 4u);
    EXPECT_EQ(Caption(), "Alpha - Lexivane");

    service.Set("SearchDicItem", {200, Items("lots", kTwoItems)});
    Search("a");
    EXPECT_EQ(Candidates().Count(), 0);
    EXPECT_EQ(Status().rfind("Searching failed: ", 0), 0u) << Status();
    // The selected dictionary and condition stay usable.
    service.Set("SearchDicItem", {200, Items("0", "")});
    Search("a");
    EXPECT_EQ(Status(), "No item matches．");
}

// What is already named out.html is replaced, never written through: a link
// leaves its target as it was, and a folder of that name stays, with no
// half-written file left beside it.
TEST_F(CannedLexivane, AnEntryPageReplacesWhatIsNamedOutHtmlWithoutWritingThroughIt) {
    service.Set("GetDicList", {200, DicList(DicInfo("d1", "One"))});
    service.Set("SearchDicItem", {200, Items("2", kTwoItems)});
    ASSERT_TRUE(Start());
    Search("a");
    const std::string page = dir_ + "/out.html";
    const std::string target = dir_ + "/target";
    for (const char* link : {"symbolic", "hard"}) {
        SCOPED_TRACE(link);
        std::filesystem::remove(page);
        kalvor_test::write_file(target, "keep me\n");
        if (std::string(link) == "symbolic")
            std::filesystem::create_symlink(target, page);
        else
            std::filesystem::create_hard_link(target, page);
        Candidates().UserSelect(0);
        EXPECT_EQ(kalvor_test::read_file(target), "keep me\n");
        EXPECT_FALSE(std::filesystem::is_symlink(page));
        EXPECT_EQ(kalvor_test::read_file(page), "<html><Body><p>a</p></Body></html>");
    }

    std::filesystem::remove(page);
    std::filesystem::create_directory(page);
    size_t navigations = View().Navigations().size();
    Candidates().UserSelect(1);
    EXPECT_TRUE(std::filesystem::is_directory(page));
    EXPECT_EQ(View().Navigations().size(), navigations + 1);  // the view is sent there all the same
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"out.html", "target"}));
}

}  // namespace

namespace {

TEST_F(CannedLexivane, MenuCommandsShowTheStateTheirHandlersGiveThem) {
    service.Set("GetDicList", {200, DicList(DicInfo("d1", "One"))});
    ASSERT_TRUE(Start());
    struct Case {
        int command;
        bool enabled;
    };
    // Edit commands have no handler; the rest do, the tool bar's one that
    // changes nothing.
    for (Case c : {Case{ID_FILE_NEW, true}, Case{ID_FILE_OPEN, true}, Case{ID_FILE_SAVE, true},
                   Case{ID_FILE_SAVE_AS, true}, Case{ID_APP_EXIT, true}, Case{ID_APP_ABOUT, true},
                   Case{ID_VIEW_STATUS_BAR, true}, Case{ID_EDIT_UNDO, false}, Case{ID_EDIT_CUT, false},
                   Case{ID_EDIT_COPY, false}, Case{ID_EDIT_PASTE, false}, Case{ID_VIEW_TOOLBAR, true},
                   Case{ID_NEXT_PANE, false}, Case{ID_FILE_MRU_FILE1, false}})
        EXPECT_EQ(Frame().QueryCommand(c.command).Enabled(), c.enabled) << c.command;
    EXPECT_FALSE(Frame().CommandHasCheck(ID_VIEW_TOOLBAR));
    EXPECT_TRUE(Frame().RunCommand(ID_VIEW_TOOLBAR));
    EXPECT_TRUE(Frame().GetStatusBarPane()->IsVisible());
    EXPECT_EQ(Frame().GetSearchBar()->DockedSide(), kwin::kDockLeft);
    // Copy is left to the keyword box; F6 does nothing.
    EXPECT_FALSE(Frame().HandleKey('C', kwin::kModCtrl));
    EXPECT_FALSE(Frame().HandleKey(kwin::kKeyF6, kwin::kModNone));

    EXPECT_TRUE(Frame().QueryCommand(ID_VIEW_STATUS_BAR).Checked());
    EXPECT_TRUE(Frame().RunCommand(ID_VIEW_STATUS_BAR));
    EXPECT_FALSE(Frame().GetStatusBarPane()->IsVisible());

    // The status bar's panes: the message pane, then kana, caps, num, scroll.
    CStatusBar& bar = *Frame().GetStatusBarPane();
    ASSERT_EQ(bar.PaneCount(), 5);
    EXPECT_EQ(bar.PaneId(0), ID_SEPARATOR);
    EXPECT_EQ(bar.IndicatorText(1), "ｶﾅ");
    EXPECT_EQ(bar.IndicatorText(4), "SCRL");
    bar.SetIndicatorState(ID_INDICATOR_CAPS, true);
    EXPECT_EQ(bar.GetPaneText(2), "CAP");
    EXPECT_EQ(bar.GetPaneText(3), "");

    Frame().MenuSelect(ID_APP_ABOUT);
    EXPECT_EQ(Status(), "ﾌﾟﾛｸﾞﾗﾑの情報、ﾊﾞｰｼﾞｮﾝそして著作権を表示");
    Frame().MenuClosed();
    EXPECT_EQ(Status(), "ﾚﾃﾞｨ");

    EXPECT_EQ(Frame().GetSearchBar()->DockedSide(), kwin::kDockLeft);
    EXPECT_TRUE(Frame().DockControlBar(Frame().GetSearchBar(), kwin::kDockRight));
    EXPECT_FALSE(Frame().DockControlBar(Frame().GetSearchBar(), kwin::kDockTop));
}

}  // namespace
