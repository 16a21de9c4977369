// What a dictionary used every day does beyond the first search: calls
// that never freeze the window, dictionaries with parts missing, the
// matches past the first 20, going back to an earlier entry, and what the
// next start remembers.
#include "canned_replies.h"
#include "canned_service.h"
#include "lexivane_fixture.h"

#include <kwin/App.h>

#include "LexivaneResources.h"
#include "Speech.h"

#include <chrono>
#include <functional>

namespace {

using canned_replies::DicInfo;
using canned_replies::DicList;
using canned_replies::Items;
using namespace std::chrono_literals;

// The title doubles as the ItemID and the body text, so both a list entry and out.html tell which
// record they came from. It goes into the markup unescaped: a title with < or & would break the
// reply. No Head is given, so the page for "beta" is just its Body inside <html>.
std::string Item(const std::string& title) {
    return "<DicItem><DicID>d1</DicID><ItemID>" + title + "</ItemID><Title>" + title + "</Title><Body><p>" +
           title + "</p></Body></DicItem>";
}

// The text of the first element of that name in the last request.
std::string Sent(CannedService& service, const std::string& name) {
    // Only the start of the tag is compared, so a name that begins a longer element's name would
    // match that one too if it came first. The text ends at the next '<':
    // "<ReqItemIndex>20</ReqItemIndex>" gives "20", and an element without text gives "", which
    // "(none)" keeps apart from an element that was not sent.
    std::string body = service.LastRequest();
    size_t at = body.find("<" + name);
    if (at == std::string::npos) return "(none)";
    size_t start = body.find('>', at) + 1;
    return body.substr(start, body.find('<', start) - start);
}

class DesktopLexivane : public LexivaneTest {
protected:
    void SetUp() override {
        LexivaneTest::SetUp();
        UseEndpoint(service.Url());
        // One dictionary is the default for each test. A test that needs another list sets it
        // again before Start(), because Start() is what fetches it.
        service.Set("GetDicList", {200, DicList(DicInfo("d1", "One"))});
    }
    void TearDown() override {
        // The variable belongs to the process, not to the fixture: left set, the 300 ms limit
        // would also cut short the calls of tests run later. Clearing it here works even when an
        // ASSERT ends the test early.
        unsetenv("KALVOR_TIMEOUT_MS");
        LexivaneTest::TearDown();
    }
    // Runs what finished work hands back until no call is under way.
    void Settle() {
        // The number of rounds is bounded, so a call that stays outstanding ends in the failure
        // below and not in an endless loop. That ASSERT returns from Settle() only; the calling
        // test goes on with its next line.
        for (int i = 0; i < 100 && backend_.Outstanding() > 0; ++i) backend_.RunCompleted(100ms);
        ASSERT_EQ(backend_.Outstanding(), 0);
    }
    // The file is read afresh on each call, since every entry shown is written to the same
    // out.html.
    std::string Page() { return kalvor_test::read_file(dir_ + "/out.html"); }

    CannedService service;
};

TEST_F(DesktopLexivane, TheWindowIsUpAtOnceWhileTheServiceHangsAndTheCallEndsInTime) {
    // The last field makes the service hold the call without answering, so that only the client's
    // own time limit can end it.
    service.Set("GetDicList", {200, "", 0, true});
    // Both this limit and the threaded switch have to be in place before Start(), which sends the
    // first call. The 300 ms come back as "0.3 s" in the status text checked below.
    setenv("KALVOR_TIMEOUT_MS", "300", 1);
    backend_.threaded = true;
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(Start());
    // The bound lies below the 300 ms limit on purpose: a Start() that waited for the call could
    // not return before the limit and would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 250ms);
    EXPECT_TRUE(Frame().IsVisible());
    EXPECT_EQ(Status(), "WEBサービスに接続中");
    EXPECT_TRUE(View().IsFetching());
    EXPECT_EQ(CWnd::GetFocus(), &Keyword());

    // The failure reaches the window only when the finished call is handed back, so the lines
    // above see the fetch under way and those below see its outcome.
    Settle();
    EXPECT_FALSE(View().IsFetching());
    EXPECT_EQ(Status().rfind("Fetching the dictionary list failed: ", 0), 0u) << Status();
    EXPECT_NE(Status().find("failed: timed out after 0.3 s"), std::string::npos) << Status();
    EXPECT_EQ(Dictionaries().Count(), 0);
}

TEST_F(DesktopLexivane, PressesDuringASlowSearchAreNotQueuedAndTheKeywordKeepsTheFocus) {
    // The 400 ms delay keeps the first search under way while the further presses arrive.
    service.Set("SearchDicItem", {200, Items("2", Item("alpha") + Item("beta")), 400});
    backend_.threaded = true;
    ASSERT_TRUE(Start());
    // With threaded calls the dictionary list is not there yet when Start() returns, and without a
    // dictionary there is nothing to search in.
    Settle();
    ASSERT_EQ(Dictionaries().Count(), 1);
    // Taken after the list has arrived, so that its request is not counted among the searches.
    int before = service.Requests();

    Keyword().UserEdit("a");
    // Three rounds of button and Enter make six attempts. The first sends a request and the other
    // five are dropped, which is why the count rises by exactly one.
    for (int i = 0; i < 3; ++i) {
        Control<CButton>(IDC_SEARCH).Click();
        Frame().HandleKey(kwin::kKeyReturn, kwin::kModNone);
    }
    EXPECT_TRUE(View().IsSearching());
    EXPECT_EQ(Status(), "WEBサービスに接続中");
    EXPECT_FALSE(Control<CButton>(IDC_SEARCH).IsEnabled());
    // The button stays disabled until the answer has been handed back, and is checked again
    // afterwards.
    Settle();
    EXPECT_EQ(service.Requests(), before + 1);
    EXPECT_EQ(Candidates().Texts(), (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_TRUE(Control<CButton>(IDC_SEARCH).IsEnabled());
    EXPECT_EQ(CWnd::GetFocus(), &Keyword());
}

// A menu opened during a call leaves the call's text when it closes; the
// program's last text comes back after every prompt.
TEST_F(DesktopLexivane, AMenuDuringACallLeavesTheCallsTextWhenItCloses) {
    service.Set("SearchDicItem", {200, Items("2", Item("alpha") + Item("beta")), 400});
    backend_.threaded = true;
    ASSERT_TRUE(Start());
    Settle();
    Search("a");
    Frame().MenuSelect(ID_FILE_NEW);
    EXPECT_EQ(Status(), "新規にﾌｧｲﾙを作成");
    Frame().MenuClosed();
    EXPECT_EQ(Status(), "WEBサービスに接続中");
    // The answer comes in while a menu is open: its text is the one after.
    Frame().MenuSelect(ID_APP_ABOUT);
    Settle();
    Frame().MenuSelect(ID_FILE_OPEN);
    Frame().MenuClosed();
    EXPECT_EQ(Status(), "2 item(s) match(es).");
}

// A dictionary whose record lacks its default condition or its condition
// list is listed and searched like any other.
TEST_F(DesktopLexivane, ADictionaryWithoutItsDefaultOrItsConditionsStaysUsable) {
    // Only the second record gets this list, and neither has a DefSearchOptionIndex.
    const std::string conditions =
        "<SearchOptionList><SearchOption><Name>exact</Name><ScopeOption>HEADWORD</ScopeOption>"
        "<MatchOption>EXACT</MatchOption></SearchOption></SearchOptionList>";
    service.Set("GetDicList", {200, DicList("<DicInfo><DicID>d0</DicID><FullName>Bare</FullName></DicInfo>"
                                            "<DicInfo><DicID>d1</DicID><FullName>NoDefault</FullName>" +
                                            conditions + "</DicInfo>")});
    service.Set("SearchDicItem", {200, Items("1", Item("found"))});
    ASSERT_TRUE(Start());
    EXPECT_EQ(Dictionaries().Texts(), (std::vector<std::string>{"Bare", "NoDefault"}));
    // The reply's first record has no conditions, so the ones shown come from the next record that
    // has some.
    EXPECT_EQ(Conditions().Texts(), std::vector<std::string>{"exact"});
    for (const char* name : {"Bare", "NoDefault"}) {
        ChooseDictionary(name);
        Search("x");
        EXPECT_EQ(Candidates().Texts(), std::vector<std::string>{"found"}) << name;
        // The ID sent proves that the choice took effect: both searches get the same canned
        // answer, so the candidates alone could not tell the two dictionaries apart.
        EXPECT_EQ(Sent(service, "DicID"), name[0] == 'B' ? "d0" : "d1");
    }
}

TEST_F(DesktopLexivane, NextAndPreviousTwentyReachEveryMatch) {
    // The total of 45 is what the paging goes by, not the single record that comes with it. The
    // pages start at 0, 20 and 40; a further one would start at 60, past the last match, so the
    // command is disabled there.
    service.Set("SearchDicItem", {200, Items("45", Item("first"))});
    ASSERT_TRUE(Start());
    Search("a");
    // Reads the last request at the time of the call, so each check sees the page just asked for.
    auto index = [&] { return Sent(service, "ReqItemIndex"); };
    EXPECT_EQ(index(), "0");
    EXPECT_FALSE(Frame().QueryCommand(ID_VIEW_PREV_ITEMS).Enabled());
    EXPECT_TRUE(Frame().HandleKey(kwin::kKeyPageDown, kwin::kModAlt));
    EXPECT_EQ(index(), "20");
    EXPECT_TRUE(Frame().RunCommand(ID_VIEW_NEXT_ITEMS));
    EXPECT_EQ(index(), "40");
    // 40 to 44 are the last.
    EXPECT_FALSE(Frame().QueryCommand(ID_VIEW_NEXT_ITEMS).Enabled());
    EXPECT_TRUE(Frame().RunCommand(ID_VIEW_PREV_ITEMS));
    EXPECT_EQ(index(), "20");
    // The keyword box may have changed meanwhile: the pages are the search's.
    Keyword().UserEdit("other");
    EXPECT_TRUE(Frame().RunCommand(ID_VIEW_PREV_ITEMS));
    EXPECT_EQ(index(), "0");
    EXPECT_EQ(Sent(service, "QueryString"), "a");
}

TEST_F(DesktopLexivane, BackAndForwardShowEachEntrysOwnPageAgain) {
    service.Set("SearchDicItem", {200, Items("2", Item("alpha") + Item("beta"))});
    ASSERT_TRUE(Start());
    Search("a");
    // The information page shown at start is no step to go back to; only entries count.
    EXPECT_FALSE(Frame().QueryCommand(ID_VIEW_BACK).Enabled());
    Candidates().UserSelect(0);
    Candidates().UserSelect(1);
    EXPECT_EQ(Page(), "<html><Body><p>beta</p></Body></html>");

    // Going back from beta reaches alpha, the first entry, so Back is disabled again. The page and
    // the caption must both change, as the file has to be written anew for each step. In all the
    // view is sent somewhere five times: at start, for two selections, back and forward.
    EXPECT_TRUE(Frame().HandleKey(kwin::kKeyLeft, kwin::kModAlt));
    EXPECT_EQ(Page(), "<html><Body><p>alpha</p></Body></html>");
    EXPECT_EQ(Caption(), "alpha - Lexivane");
    EXPECT_FALSE(Frame().QueryCommand(ID_VIEW_BACK).Enabled());
    EXPECT_TRUE(Frame().RunCommand(ID_VIEW_FORWARD));
    EXPECT_EQ(Page(), "<html><Body><p>beta</p></Body></html>");
    EXPECT_EQ(Caption(), "beta - Lexivane");
    EXPECT_FALSE(Frame().QueryCommand(ID_VIEW_FORWARD).Enabled());
    // Each time the view is sent to the page anew.
    EXPECT_EQ(View().Navigations().size(), 5u);
}

// Back and Forward put the pane back as the entry was shown from it: the
// keyword, the dictionary, the condition, the list and its selection.
TEST_F(DesktopLexivane, BackAndForwardRestoreTheKeywordTheChoicesAndTheList) {
    service.Set("GetDicList", {200, DicList(DicInfo("d1", "One") + DicInfo("d2", "Two"))});
    CannedService::Reply answer;
    answer.answer = [](const std::string& request) {
        return request.find(">alpha<") != std::string::npos ? Items("2", Item("alpha") + Item("beta"))
                                                            : Items("2", Item("gamma") + Item("delta"));
    };
    service.Set("SearchDicItem", answer);
    ASSERT_TRUE(Start());
    Search("alpha");
    Candidates().UserSelect(0);  // alpha
    ChooseDictionary("Two");
    ChooseCondition("Prefix");
    Search("gamma");
    Candidates().UserSelect(1);  // gamma
    const int requests = service.Requests();

    struct State {
        const char* keyword;
        const char* dictionary;
        const char* condition;
        std::vector<std::string> list;
        const char* selected;
    };
    auto expect = [&](const State& s) {
        EXPECT_EQ(Keyword().GetText(), s.keyword);
        EXPECT_EQ(Dictionaries().ItemText(Dictionaries().Selection()), s.dictionary);
        EXPECT_EQ(Conditions().ItemText(Conditions().Selection()), s.condition);
        EXPECT_EQ(Candidates().Texts(), s.list);
        ASSERT_NE(Candidates().Selection(), kwin::kNoSelection);
        EXPECT_EQ(Candidates().ItemText(Candidates().Selection()), s.selected);
        EXPECT_EQ(static_cast<const DicItem*>(Candidates().Data(Candidates().Selection()))->Title,
                  s.selected);
        EXPECT_EQ(Page(), std::string("<html><Body><p>") + s.selected + "</p></Body></html>");
        EXPECT_EQ(Status(), "2 item(s) match(es).");
    };
    EXPECT_TRUE(Frame().HandleKey(kwin::kKeyLeft, kwin::kModAlt));
    expect({"alpha", "One", "exact", {"alpha", "beta"}, "alpha"});
    EXPECT_TRUE(Frame().HandleKey(kwin::kKeyRight, kwin::kModAlt));
    expect({"gamma", "Two", "Prefix", {"delta", "gamma"}, "gamma"});
    EXPECT_EQ(service.Requests(), requests);  // all from memory
    // The restored list is the pane's own again: a pick in it shows its entry.
    Frame().HandleKey(kwin::kKeyLeft, kwin::kModAlt);
    Candidates().UserSelect(1);
    EXPECT_EQ(Page(), "<html><Body><p>beta</p></Body></html>");
}

TEST_F(DesktopLexivane, AWordPickedInThePageIsLookedUpInTheCurrentDictionary) {
    service.Set("SearchDicItem", {200, Items("1", Item("star"))});
    ASSERT_TRUE(Start());
    // The condition chosen in the pane also governs a picked word: "Prefix" is sent as STARTWITH.
    ChooseCondition("Prefix");
    View().UserPickWord(" star, ");
    EXPECT_EQ(Keyword().GetText(), "star");
    EXPECT_EQ(Sent(service, "QueryString"), "star");
    EXPECT_EQ(Sent(service, "MatchOption"), "STARTWITH");
    EXPECT_EQ(Candidates().Texts(), std::vector<std::string>{"star"});
    int requests = service.Requests();
    // Blanks and punctuation around a picked word are dropped. " star, " becomes "star", while
    // nothing remains of this one, so no request goes out.
    View().UserPickWord(" ,. ");
    EXPECT_EQ(service.Requests(), requests);
}

// A look-up from the page shows the entry at once: the one whose title is
// the word, else the first listed; a cross reference (a DICT URL) takes the
// same road, other links nothing. The answer may come late.
TEST_F(DesktopLexivane, ALookUpFromThePageShowsTheEntryOfTheWordOrTheFirstListed) {
    service.Set("SearchDicItem", {200, Items("3", Item("Stars") + Item("star") + Item("starboard"))});
    backend_.threaded = true;
    ASSERT_TRUE(Start());
    Settle();
    ChooseCondition("Prefix");
    struct Case {
        const char* name;
        std::function<void()> act;
        const char* sent;
        const char* shown;
    };
    const Case cases[] = {
        // "Stars" sorts last, and is the word's own entry (letter case aside).
        {"double-click", [&] { View().UserPickWord("stars"); }, "stars", "Stars"},
        {"no exact match", [&] { View().UserPickWord("sta"); }, "sta", ""},
        {"cross reference", [&] { View().UserClickLink("dict:///d:%E7%8C%AB%E8%BB%8A"); }, "猫車", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        Settle();
        EXPECT_EQ(Sent(service, "QueryString"), c.sent);
        ASSERT_NE(Candidates().Selection(), kwin::kNoSelection);
        const std::string shown = *c.shown ? c.shown : Candidates().ItemText(0);
        EXPECT_EQ(Candidates().ItemText(Candidates().Selection()), shown);
        EXPECT_EQ(Page(), "<html><Body><p>" + shown + "</p></Body></html>");
        EXPECT_EQ(Caption(), shown + " - Lexivane");
    }
    int requests = service.Requests();
    View().UserClickLink("http://example.org/elsewhere");
    View().UserClickLink("file:///etc/passwd");
    EXPECT_EQ(service.Requests(), requests);
    // A search from the keyword box still selects nothing.
    Search("star");
    Settle();
    EXPECT_EQ(Candidates().Selection(), kwin::kNoSelection);
}

TEST_F(DesktopLexivane, TheNextStartComesBackWithTheChoicesKeywordsZoomAndPaneWhenAskedTo) {
    // Names with blanks at their ends, which the profile reader trims.
    service.Set("GetDicList", {200, DicList(DicInfo("d1", "One") + DicInfo("d2", " Two "))});
    service.Set("SearchDicItem", {200, Items("0", "")});
    ASSERT_TRUE(Start());
    EXPECT_FALSE(Frame().QueryCommand(ID_VIEW_REMEMBER_CHOICES).Checked());
    EXPECT_TRUE(Frame().RunCommand(ID_VIEW_REMEMBER_CHOICES));
    EXPECT_TRUE(Frame().QueryCommand(ID_VIEW_REMEMBER_CHOICES).Checked());
    ChooseDictionary(" Two ");
    ChooseCondition("Prefix");
    // Ends of blanks, a backslash and a line break survive the profile file.
    for (const char* keyword : {"first", " two\\\nlines ", "first"}) Search(keyword);
    EXPECT_EQ(View().Keywords().List(), (std::vector<std::string>{"first", " two\\\nlines "}));
    EXPECT_TRUE(Frame().HandleKey(kwin::kKeyPlus, kwin::kModCtrl));
    double zoom = View().Zoom();
    EXPECT_GT(zoom, 1.0);
    Frame().FloatControlBar(Frame().GetSearchBar());
    Frame().UserResized(1000, 700);
    app_->CloseMainWindow();
    app_.reset();

    ASSERT_TRUE(Start());
    EXPECT_EQ(Dictionaries().ItemText(Dictionaries().Selection()), " Two ");
    EXPECT_EQ(Caption(), " Two  - Lexivane");
    EXPECT_EQ(Conditions().ItemText(Conditions().Selection()), "Prefix");
    EXPECT_EQ(View().Keywords().List(), (std::vector<std::string>{"first", " two\\\nlines "}));
    EXPECT_NEAR(View().Zoom(), zoom, 0.01);
    EXPECT_TRUE(Frame().GetSearchBar()->IsFloating());
    EXPECT_EQ(Frame().Width(), 1000);
    EXPECT_EQ(Frame().Height(), 700);
    EXPECT_TRUE(Frame().HandleKey('0', kwin::kModCtrl));
    EXPECT_EQ(View().Zoom(), 1.0);
}

// The recent keywords are offered under the keyword box, whose text stays
// as typed until one is picked, which searches it.
TEST_F(DesktopLexivane, TheKeywordHistoryOpensFromTheKeyboardAndTheMenuAndSearchesWhatIsPicked) {
    service.Set("SearchDicItem", {200, Items("1", Item("star"))});
    ASSERT_TRUE(Start());
    EXPECT_FALSE(Frame().QueryCommand(ID_VIEW_KEYWORD_HISTORY).Enabled());  // nothing searched yet
    for (const char* keyword : {"moon", "star", "sun"}) Search(keyword);
    Keyword().UserEdit("typed");
    struct Opener {
        const char* name;
        std::function<bool()> open;
    };
    for (const Opener& opener :
         {Opener{"Alt+Down", [&] { return Frame().HandleKey(kwin::kKeyDown, kwin::kModAlt); }},
          Opener{"Ctrl+H", [&] { return Frame().HandleKey('H', kwin::kModCtrl); }},
          Opener{"menu", [&] { return Frame().RunCommand(ID_VIEW_KEYWORD_HISTORY); }}}) {
        SCOPED_TRACE(opener.name);
        ASSERT_TRUE(opener.open());
        EXPECT_EQ(Keyword().Choices(), (std::vector<std::string>{"sun", "star", "moon"}));
        EXPECT_EQ(Keyword().GetText(), "typed");
        EXPECT_EQ(CWnd::GetFocus(), &Keyword());
        EXPECT_TRUE(Frame().HandleKey(kwin::kKeyEscape, kwin::kModNone));
        EXPECT_FALSE(Keyword().ChoicesOpen());
    }
    int requests = service.Requests();
    Frame().RunCommand(ID_VIEW_KEYWORD_HISTORY);
    for (int i = 0; i < 3; ++i) Frame().HandleKey(kwin::kKeyDown, kwin::kModNone);
    EXPECT_EQ(Keyword().HighlightedChoice(), 2);
    EXPECT_TRUE(Frame().HandleKey(kwin::kKeyReturn, kwin::kModNone));
    EXPECT_EQ(service.Requests(), requests + 1);  // one search, not two
    EXPECT_EQ(Sent(service, "QueryString"), "moon");
    EXPECT_EQ(Keyword().GetText(), "moon");
    EXPECT_FALSE(Keyword().ChoicesOpen());
    // Enter with nothing highlighted closes the list and searches what is typed.
    Frame().RunCommand(ID_VIEW_KEYWORD_HISTORY);
    Keyword().UserEdit("typed");
    EXPECT_TRUE(Frame().HandleKey(kwin::kKeyReturn, kwin::kModNone));
    EXPECT_EQ(Sent(service, "QueryString"), "typed");
    EXPECT_FALSE(Keyword().ChoicesOpen());
}

TEST_F(DesktopLexivane, ThePaneFloatsAndDocksBackWhereItWasByKeyAndTakesTheFocus) {
    ASSERT_TRUE(Start());
    CDialogBar& pane = *Frame().GetSearchBar();
    ASSERT_TRUE(Frame().DockControlBar(&pane, kwin::kDockRight));
    Control<CButton>(IDC_SEARCH).SetFocus();
    EXPECT_FALSE(Frame().QueryCommand(ID_VIEW_FLOAT_PANE).Checked());
    EXPECT_TRUE(Frame().HandleKey('L', kwin::kModCtrl | kwin::kModShift));
    EXPECT_TRUE(pane.IsFloating());
    EXPECT_TRUE(Frame().QueryCommand(ID_VIEW_FLOAT_PANE).Checked());
    EXPECT_EQ(CWnd::GetFocus(), &Keyword());
    EXPECT_TRUE(Frame().RunCommand(ID_VIEW_FLOAT_PANE));
    EXPECT_FALSE(pane.IsFloating());
    EXPECT_EQ(pane.DockedSide(), kwin::kDockRight);
    Control<CButton>(IDC_SEARCH).SetFocus();
    EXPECT_TRUE(Frame().HandleKey('L', kwin::kModCtrl));
    EXPECT_EQ(CWnd::GetFocus(), &Keyword());
}

// The canned service answers by the request's MatchOption: headwords that
// start with the keyword, the nearest ones, or the exact entry (none for
// "stat").
CannedService::Reply AnswerByMatch() {
    CannedService::Reply reply;
    reply.answer = [](const std::string& request) {
        if (request.find(">STARTWITH<") != std::string::npos)
            return Items("3", Item("star") + Item("start") + Item("star"));
        if (request.find(">NEAR<") != std::string::npos) return Items("2", Item("start") + Item("star"));
        if (request.find(">stat<") != std::string::npos) return Items("0", "");
        return Items("1", Item("start"));
    };
    return reply;
}

// After a pause in typing, the headwords that start with what is typed are
// offered under the keyword box; the search itself waits for Enter.
TEST_F(DesktopLexivane, HeadwordsAreOfferedAfterAPauseInTypingAndEnterSearchesThePickedOne) {
    service.Set("SearchDicItem", AnswerByMatch());
    ASSERT_TRUE(Start());
    const int before = service.Requests();
    Keyword().UserEdit("s");
    Keyword().UserEdit("st");
    EXPECT_EQ(service.Requests(), before);  // nothing while typing
    EXPECT_EQ(backend_.RunTimers(), 2);
    EXPECT_EQ(service.Requests(), before + 1);  // one for the pause after "st"
    EXPECT_EQ(Sent(service, "QueryString"), "st");
    EXPECT_EQ(Sent(service, "MatchOption"), "STARTWITH");
    EXPECT_EQ(Sent(service, "ReqItemTitleCount"), "10");
    EXPECT_EQ(Sent(service, "ReqItemContentCount"), "0");
    EXPECT_EQ(Keyword().Choices(), (std::vector<std::string>{"star", "start"}));
    EXPECT_EQ(Keyword().ChoicesHeading(), "");
    EXPECT_EQ(Candidates().Count(), 0);

    Frame().HandleKey(kwin::kKeyDown, kwin::kModNone);
    Frame().HandleKey(kwin::kKeyDown, kwin::kModNone);
    EXPECT_TRUE(Frame().HandleKey(kwin::kKeyReturn, kwin::kModNone));
    EXPECT_EQ(Keyword().GetText(), "start");
    EXPECT_EQ(Sent(service, "QueryString"), "start");
    EXPECT_EQ(Sent(service, "MatchOption"), "EXACT");  // the condition chosen
    EXPECT_EQ(Candidates().Texts(), std::vector<std::string>{"start"});
    // A list asked for before the search is not offered after it.
    Keyword().UserEdit("sta");
    Search("sta");
    backend_.RunTimers();
    EXPECT_FALSE(Keyword().ChoicesOpen());
}

// A search that finds nothing offers the nearest headwords beside the
// count text; a click on one searches it.
TEST_F(DesktopLexivane, ASearchThatFindsNothingOffersTheNearestHeadwords) {
    service.Set("SearchDicItem", AnswerByMatch());
    ASSERT_TRUE(Start());
    Search("stat");
    EXPECT_EQ(Status(), "No item matches．");
    EXPECT_EQ(Sent(service, "MatchOption"), "NEAR");
    EXPECT_EQ(Keyword().ChoicesHeading(), "もしかして:");
    EXPECT_EQ(Keyword().Choices(), (std::vector<std::string>{"start", "star"}));
    Keyword().UserPickChoice(1);
    EXPECT_EQ(Sent(service, "QueryString"), "star");
    EXPECT_EQ(Sent(service, "MatchOption"), "EXACT");
    EXPECT_FALSE(Keyword().ChoicesOpen());
}

// A shown entry is a favourite at Ctrl+D: the list of them opens under the
// keyword box, a pick looks it up in its own dictionary by its title, the
// next start has them, and they are written out as text.
TEST_F(DesktopLexivane, FavouritesAreKeptLookedUpInTheirDictionaryAndWrittenOut) {
    service.Set("GetDicList", {200, DicList(DicInfo("d1", "One") + DicInfo("d2", "Two"))});
    // The items of dictionary d2.
    auto of_two = [](std::string item) { return item.replace(item.find(">d1<"), 4, ">d2<"); };
    service.Set("SearchDicItem", {200, Items("2", of_two(Item("alpha")) + of_two(Item("beta")))});
    ASSERT_TRUE(Start());
    EXPECT_FALSE(Frame().QueryCommand(ID_VIEW_FAVOURITE).Enabled());  // nothing shown yet
    ChooseDictionary("Two");
    ChooseCondition("Prefix");
    Search("a");
    Candidates().UserSelect(1);  // beta
    EXPECT_TRUE(Frame().HandleKey('D', kwin::kModCtrl));
    EXPECT_TRUE(Frame().QueryCommand(ID_VIEW_FAVOURITE).Checked());
    Candidates().UserSelect(0);  // alpha
    EXPECT_FALSE(Frame().QueryCommand(ID_VIEW_FAVOURITE).Checked());
    app_->CloseMainWindow();
    app_.reset();

    ASSERT_TRUE(Start());
    ASSERT_EQ(View().FavouriteEntries().List().size(), 1u);
    ChooseDictionary("One");
    EXPECT_TRUE(Frame().HandleKey('D', kwin::kModCtrl | kwin::kModShift));
    EXPECT_EQ(Keyword().ChoicesHeading(), "お気に入り");
    EXPECT_EQ(Keyword().Choices(), std::vector<std::string>{"beta  [Two]"});
    Frame().HandleKey(kwin::kKeyDown, kwin::kModNone);
    EXPECT_TRUE(Frame().HandleKey(kwin::kKeyReturn, kwin::kModNone));
    EXPECT_EQ(Sent(service, "DicID"), "d2");
    EXPECT_EQ(Sent(service, "QueryString"), "beta");
    EXPECT_EQ(Sent(service, "MatchOption"), "EXACT");
    EXPECT_EQ(Keyword().GetText(), "beta");
    EXPECT_EQ(Caption(), "beta - Lexivane");
    EXPECT_EQ(Page(), "<html><Body><p>beta</p></Body></html>");
    EXPECT_TRUE(Frame().QueryCommand(ID_VIEW_FAVOURITE).Checked());

    const std::string text = dir_ + "/favourites.txt";
    backend_.file_answers.push_back(text);
    EXPECT_TRUE(Frame().RunCommand(ID_FILE_EXPORT_FAVOURITES));
    EXPECT_EQ(kalvor_test::read_file(text), "beta\tTwo\n");
    EXPECT_TRUE(Frame().HandleKey('D', kwin::kModCtrl));  // no longer a favourite
    EXPECT_FALSE(Frame().QueryCommand(ID_VIEW_FAVOURITES).Enabled());
}

// The shown entry printed (through the view), saved as an HTML page that
// declares its encoding, and its headword spoken into a file by espeak-ng,
// with a Japanese voice for a Japanese headword.
TEST_F(DesktopLexivane, TheShownEntryIsPrintedSavedAsHtmlAndItsHeadwordSpoken) {
    service.Set("SearchDicItem", {200, Items("2", Item("猫") + Item("cat"))});
    ASSERT_TRUE(Start());
    for (int command : {ID_FILE_PRINT_ENTRY, ID_FILE_SAVE_ENTRY, ID_VIEW_SPEAK})
        EXPECT_FALSE(Frame().QueryCommand(command).Enabled()) << command;
    Search("x");
    Candidates().UserSelect(1);  // 猫
    EXPECT_TRUE(Frame().HandleKey('P', kwin::kModCtrl));
    EXPECT_EQ(View().PrintsAsked(), 1);

    const std::string saved = dir_ + "/saved.html";
    backend_.file_answers.push_back(saved);
    EXPECT_TRUE(Frame().RunCommand(ID_FILE_SAVE_ENTRY));
    // 猫 in EUC-JP, as the page holds it.
    EXPECT_EQ(kalvor_test::read_file(saved),
              "<html><meta charset=\"EUC-JP\"><Body><p>\xC7\xAD</p></Body></html>");
    // The Part's Save still writes an empty file.
    backend_.file_answers.push_back(dir_ + "/document.lexiv");
    EXPECT_TRUE(Frame().RunCommand(ID_FILE_SAVE_AS));
    EXPECT_EQ(kalvor_test::read_file(dir_ + "/document.lexiv"), "");

    EXPECT_STREQ(VoiceFor("猫"), "ja");
    EXPECT_STREQ(VoiceFor("cat"), "en");
    for (int row : {1, 0}) {
        const std::string wav = dir_ + "/spoken-" + std::to_string(row) + ".wav";
        setenv("LEXIVANE_SPEECH_FILE", wav.c_str(), 1);
        Candidates().UserSelect(row);
        EXPECT_TRUE(Frame().HandleKey('P', kwin::kModCtrl | kwin::kModShift));
        unsetenv("LEXIVANE_SPEECH_FILE");
        const std::string sound = kalvor_test::read_file(wav);
        EXPECT_EQ(sound.substr(0, 4), "RIFF") << Status();
        EXPECT_EQ(sound.substr(8, 4), "WAVE");
        EXPECT_GT(sound.size(), 4000u);
    }
}

TEST(LexivanePane, TheCandidateListHoldsTwentyWholeRows) {
    // This needs neither a window nor a service, only the dialog template. Twenty is the number of
    // matches in one page of results, so a full page is visible without scrolling.
    const kwin::DialogTemplate* pane = LexivaneResources().FindDialog(IDD_SEARCHBAR);
    ASSERT_NE(pane, nullptr);
    for (const auto& control : pane->controls)
        if (control.id == IDC_CANDIDATES) {
            EXPECT_GE(kwin::WholeListRows(control), 20);
        }
}

}  // namespace
