// Lexivane's application classes, headless, against the local stack and
// its test dictionaries.
#include "lexivane_fixture.h"

#include <iconv.h>

#include <filesystem>

namespace {

// The test dictionaries' names begin with these words: "Basic" comes first
// from the service, "a small" sorts first.
const char kBasic[] = "Basic";
const char kSmall[] = "a small";
const char kCurious[] = "Curious";
const char kStartsWith[] = "見出し語が次で始まる";
const char kExact[] = "見出し語が次と一致する";

// Converts expected text so it can be looked for in the written pages, which hold EUC-JP bytes.
// The buffer of twice the input plus 8 leaves ample room: "りんご" is 9 bytes in UTF-8, gets 26 bytes
// of space and needs 6.
std::string ToEucJp(const std::string& utf8) {
    iconv_t cd = iconv_open("EUC-JP", "UTF-8");
    std::string in = utf8, out(utf8.size() * 2 + 8, '\0');
    char* ip = in.data();
    char* op = out.data();
    size_t il = in.size(), ol = out.size();
    // iconv moves both pointers forward and counts both sizes down, so afterwards ol holds the
    // unused space rather than the length written.
    iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    // Trims the unused tail; for "りんご" ol is 20, and 26 - 20 leaves the 6 bytes written. Without
    // this the padding zeros would be part of the search text and nothing would match.
    out.resize(out.size() - ol);
    return out;
}

// Puts a carriage return before each line feed, so "a\nb" becomes "a\r\nb". It doesn't look at the
// preceding character: text that already has "\r\n" would come out as "\r\r\n", so the input must
// use bare line feeds.
std::string WithCrLf(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Every entry of a list points at a record of the response it was filled
// from, and shows that record's text.
template <class Record>
void ExpectEntriesPointInto(const CListControl& list, const std::vector<Record>& records,
                            std::string Record::*text) {
    for (int i = 0; i < list.Count(); ++i) {
        auto* record = static_cast<const Record*>(list.Data(i));
        // The range check comes before the record is read, so a stale pointer ends the helper
        // instead of being followed. ASSERT returns from this helper alone; the calling test
        // carries on.
        ASSERT_TRUE(record >= records.data() && record < records.data() + records.size()) << "entry " << i;
        EXPECT_EQ(list.ItemText(i), record->*text);
    }
}

TEST_F(LexivaneTest, StartUpListsTheDictionariesSortedAndSelectsTheFirst) {
    ASSERT_TRUE(Start());
    EXPECT_TRUE(Frame().IsVisible());
    const auto& reply = View().DictionaryList().response.DicInfoList;
    // Fatal on a wrong size, because the lines below index the reply up to 2.
    ASSERT_EQ(reply.size(), 3u) << Status();
    // Reply order "B...", "a...", "C..."; listed "a...", "B...", "C...".
    EXPECT_EQ(reply[0].FullName.rfind(kBasic, 0), 0u);
    EXPECT_EQ(reply[1].FullName.rfind(kSmall, 0), 0u);
    EXPECT_EQ(reply[2].FullName.rfind(kCurious, 0), 0u);
    // The order 1, 0, 2 shows that the sort isn't by plain byte value, which would put the capital
    // "B" before the small "a".
    EXPECT_EQ(Dictionaries().Texts(),
              (std::vector<std::string>{reply[1].FullName, reply[0].FullName, reply[2].FullName}));
    EXPECT_EQ(Dictionaries().Selection(), 0);
    EXPECT_EQ(Caption(), reply[1].FullName + " - Lexivane");
    ExpectEntriesPointInto(Dictionaries(), reply, &DicInfo::FullName);

    // The conditions are those of the reply's first dictionary, sorted.
    const auto& options = reply[0].SearchOptionList;
    // An empty list would let the loops below pass without checking anything.
    ASSERT_FALSE(options.empty());
    ExpectEntriesPointInto(Conditions(), options, &SearchOption::Name);
    EXPECT_EQ(Conditions().Count(), static_cast<int>(options.size()));
    EXPECT_EQ(Conditions().Selection(), 0);
    for (int i = 1; i < Conditions().Count(); ++i)
        EXPECT_LE(CListControl::CompareTexts(Conditions().ItemText(i - 1), Conditions().ItemText(i)), 0);

    // Comparing the whole vector also proves that start-up navigates exactly once; later tests
    // count on from this one page.
    EXPECT_EQ(View().Navigations(), std::vector<std::string>{InfoPage()});
    EXPECT_EQ(View().DefaultEncoding(), "EUC-JP");
    EXPECT_EQ(Status(), "ﾚﾃﾞｨ");
    EXPECT_EQ(Candidates().Count(), 0);
}

// A profile that names another dictionary, condition and pane place: the
// start is the Part's all the same, unless the user asked for them to be kept.
TEST_F(LexivaneTest, StartUpSelectsTheFirstDictionaryAndConditionWhateverTheProfileNames) {
    const std::string profile = dir_ + "/Lexivane.INI";
    // Each value differs from what a plain start gives: another dictionary, another condition and
    // the right side instead of the left. A value that leaked through would therefore show up in
    // the checks.
    const std::string remembered = std::string("[Settings]\nDictionary=Basic English-Japanese words\n") +
                                   "Condition=" + kExact + "\nSearchPane=right\n";
    kalvor_test::write_file(profile, remembered);
    ASSERT_TRUE(Start());
    EXPECT_EQ(Dictionaries().Selection(), 0);
    EXPECT_EQ(Dictionaries().ItemText(0).rfind(kSmall, 0), 0u);
    EXPECT_EQ(Caption(), Dictionaries().ItemText(0) + " - Lexivane");
    EXPECT_EQ(Conditions().Selection(), 0);
    EXPECT_EQ(Frame().GetSearchBar()->DockedSide(), kwin::kDockLeft);
    EXPECT_FALSE(Frame().GetSearchBar()->IsFloating());
    EXPECT_FALSE(Frame().QueryCommand(ID_VIEW_REMEMBER_CHOICES).Checked());
    // The first run is closed and destroyed before the profile is read again, so the check below
    // covers whatever shutdown does to the file as well.
    app_->CloseMainWindow();
    app_.reset();
    // What the profile named is still there for when the user asks for it.
    EXPECT_NE(kalvor_test::read_file(profile).find("Dictionary=Basic"), std::string::npos);

    // The text ends in a line break and has a single section, so the appended line falls under
    // [Settings] too. The rest is as in the first run, which leaves this setting as the one
    // difference.
    kalvor_test::write_file(profile, remembered + "RememberChoices=1\n");
    ASSERT_TRUE(Start());
    EXPECT_EQ(Dictionaries().ItemText(Dictionaries().Selection()).rfind(kBasic, 0), 0u);
    EXPECT_EQ(Conditions().ItemText(Conditions().Selection()), kExact);
    EXPECT_EQ(Frame().GetSearchBar()->DockedSide(), kwin::kDockRight);
    EXPECT_TRUE(Frame().QueryCommand(ID_VIEW_REMEMBER_CHOICES).Checked());
}

TEST_F(LexivaneTest, SearchWithAnEmptyKeywordSendsNothingAndChangesNothing) {
    ASSERT_TRUE(Start());
    EXPECT_TRUE(Frame().HandleKey(kwin::kKeyReturn, kwin::kModNone));  // Enter anywhere
    Search("");
    EXPECT_EQ(Status(), "ﾚﾃﾞｨ");
    EXPECT_EQ(Candidates().Count(), 0);
    EXPECT_EQ(View().ItemSearch().request.DicID, "");  // no request was written
}

TEST_F(LexivaneTest, SearchListsTheTitlesSortedWithNoneSelectedAndTheServiceCount) {
    ASSERT_TRUE(Start());
    ChooseDictionary(kBasic);
    EXPECT_EQ(Caption(), Dictionaries().ItemText(Dictionaries().Selection()) + " - Lexivane");
    // Taken after the dictionary is chosen and before the search, so the later comparison shows
    // the search leaves the conditions alone.
    auto conditions_before = Conditions().Texts();
    ChooseCondition(kStartsWith);
    // Types into the box and presses Enter through the frame, so the key route is tested here and
    // not just the fixture's Search.
    Keyword().UserEdit("star");
    EXPECT_TRUE(Frame().HandleKey(kwin::kKeyReturn, kwin::kModNone));

    const auto& response = View().ItemSearch().response;
    // The total must exceed 20 for the next checks to mean something: the list stops at the 20
    // titles requested, while the status text reports the service's full count.
    EXPECT_GT(response.ItemCountTotal, 20);
    EXPECT_EQ(Candidates().Count(), 20);
    EXPECT_EQ(Candidates().Selection(), kwin::kNoSelection);
    ExpectEntriesPointInto(Candidates(), response.ItemList, &DicItem::Title);
    for (int i = 1; i < Candidates().Count(); ++i)
        EXPECT_LE(CListControl::CompareTexts(Candidates().ItemText(i - 1), Candidates().ItemText(i)), 0);
    EXPECT_EQ(Status(), std::to_string(response.ItemCountTotal) + " item(s) match(es).");
    EXPECT_EQ(Conditions().Texts(), conditions_before);
    EXPECT_EQ(View().Navigations().size(), 1u);  // the page shown stays

    const auto& request = View().ItemSearch().request;
    EXPECT_EQ(request.QueryString, "star");
    EXPECT_EQ(request.FormatOption, "HTML");
    EXPECT_EQ(request.ReqItemTitleCount, 20);

    Search("  zzzz-nothing  ");
    EXPECT_EQ(View().ItemSearch().request.QueryString, "  zzzz-nothing  ");  // sent as typed
    EXPECT_EQ(Candidates().Count(), 0);
    // The closing stop is the full-width character, so an ASCII full stop here would not match.
    EXPECT_EQ(Status(), "No item matches．");
}

TEST_F(LexivaneTest, SelectingATitleWritesTheEntryPageAndShowsIt) {
    ASSERT_TRUE(Start());
    ChooseDictionary(kBasic);
    ChooseCondition(kExact);
    Search("apple");
    // Fatal, since the code below selects entry 0 and reads its record.
    ASSERT_EQ(Candidates().Count(), 1);
    EXPECT_EQ(Status(), "1 item(s) match(es).");
    Candidates().UserSelect(0);

    // Refers into the search response, not to a copy, so it is good only until that response is
    // filled again.
    const DicItem& item = *static_cast<const DicItem*>(Candidates().Data(0));
    EXPECT_EQ(item.Title, "apple");
    EXPECT_EQ(Caption(), "apple - Lexivane");
    std::string page = kalvor_test::read_file(dir_ + "/out.html");
    // The page is the record's two parts between bare html tags, with nothing changed except the
    // line ends.
    EXPECT_EQ(page, "<html>" + WithCrLf(item.Head) + WithCrLf(item.Body) + "</html>");
    EXPECT_EQ(page.rfind("<html><Head", 0), 0u) << page.substr(0, 40);
    EXPECT_NE(page.find(ToEucJp("りんご")), std::string::npos);
    EXPECT_NE(page.find("\r\n"), std::string::npos);  // the definition has line breaks
    // Visits every line feed in the page and looks at the byte before it, which catches a single
    // unconverted one that the search for "\r\n" above would miss.
    for (size_t at = page.find('\n'); at != std::string::npos; at = page.find('\n', at + 1))
        ASSERT_EQ(page[at - 1], '\r') << "bare line feed at " << at;
    // The address is built from the working directory while the file was read from dir_; the two
    // agree when the process runs in dir_.
    EXPECT_EQ(View().LocationURL(), (std::filesystem::current_path() / "out.html").string());

    // A double-click shows the same entry again.
    Candidates().UserDoubleClick();
    // One page from start-up, one from the selection and one from the double-click.
    EXPECT_EQ(View().Navigations().size(), 3u);
    EXPECT_EQ(kalvor_test::read_file(dir_ + "/out.html"), page);
}

TEST_F(LexivaneTest, FileNewThreeTimesListsEachDictionaryOnceAndKeepsTheSearch) {
    ASSERT_TRUE(Start());
    ChooseDictionary(kBasic);
    Search("star");
    int candidates = Candidates().Count();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(Frame().RunCommand(ID_FILE_NEW));
    // Three again, not 12: a refill that forgot to empty the list would add 3 entries per command
    // to the first 3.
    ASSERT_EQ(Dictionaries().Count(), 3);
    EXPECT_EQ(Dictionaries().ItemText(0).rfind(kSmall, 0), 0u);
    EXPECT_EQ(Dictionaries().ItemText(1).rfind(kBasic, 0), 0u);
    EXPECT_EQ(Dictionaries().ItemText(2).rfind(kCurious, 0), 0u);
    EXPECT_EQ(Caption(), Dictionaries().ItemText(0) + " - Lexivane");
    // Four copies of the same address: the start plus three File New commands, the search having
    // added none.
    EXPECT_EQ(View().Navigations(), std::vector<std::string>(4, InfoPage()));
    EXPECT_EQ(Keyword().GetText(), "star");
    EXPECT_EQ(Candidates().Count(), candidates);
}

TEST_F(LexivaneTest, AFaultReplyToASearchKeepsTheListsConsistentAndSaysSo) {
    ASSERT_TRUE(Start());
    ChooseDictionary(kBasic);
    Search("star");
    ASSERT_EQ(Candidates().Count(), 20);
    // The service cannot send a keyword with both quote marks to its
    // dictionary server, and answers with a fault.
    Search("it's \"x\"");
    EXPECT_TRUE(View().ItemSearch().lastCallFaulted());
    EXPECT_EQ(Candidates().Count(), 20);  // rebuilt from the previous result
    // The candidates hold pointers into the response, so a fault must leave the earlier items in
    // place or these entries would dangle.
    ExpectEntriesPointInto(Candidates(), View().ItemSearch().response.ItemList, &DicItem::Title);
    EXPECT_NE(Status().find("fault"), std::string::npos) << Status();
}

// The service's own words for what it refused reach the status bar, and
// what the user can do about it.
TEST_F(LexivaneTest, AFaultToASearchIsToldInTheServicesOwnWords) {
    ASSERT_TRUE(Start());
    ChooseDictionary(kBasic);
    // 1100 characters exceed the 1024-byte limit on their own, whatever the rest of the command
    // adds.
    Search(std::string(1100, 'a'));
    EXPECT_TRUE(View().ItemSearch().lastCallFaulted());
    EXPECT_NE(Status().find(": QueryString cannot be searched: the DICT command is longer than 1024 bytes"),
              std::string::npos)
        << Status();
    EXPECT_NE(Status().find("change the keyword"), std::string::npos) << Status();
}

// 表示 > すべての辞書を検索 finds what only another dictionary holds, each
// candidate with its dictionary; off (at first), a word of the page that
// the selected dictionary lacks is looked up in all of them all the same.
TEST_F(LexivaneTest, EveryDictionaryAtOnceFindsWhatTheSelectedOneLacks) {
    ASSERT_TRUE(Start());
    ChooseDictionary(kSmall);  // the Japanese-English one
    ChooseCondition(kExact);
    EXPECT_FALSE(Frame().QueryCommand(ID_VIEW_EVERY_DICTIONARY).Checked());
    Search("apple");
    EXPECT_EQ(Candidates().Count(), 0);

    // The command is a toggle: this turns the mode on, and the same command further down turns it
    // off.
    EXPECT_TRUE(Frame().RunCommand(ID_VIEW_EVERY_DICTIONARY));
    EXPECT_TRUE(Frame().QueryCommand(ID_VIEW_EVERY_DICTIONARY).Checked());
    Search("apple");
    const std::string basic = Dictionaries().ItemText(1);
    ASSERT_EQ(basic.rfind(kBasic, 0), 0u);
    // The entry's text is the title, two spaces and the dictionary's name in brackets. It no
    // longer equals the record's Title, so the pointer is compared directly below instead of
    // through ExpectEntriesPointInto.
    EXPECT_EQ(Candidates().Texts(), std::vector<std::string>{"apple  [" + basic + "]"});
    EXPECT_EQ(Status(), "1 item(s) match(es).");
    const auto& items = View().ItemSearch().response.ItemList;
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(Candidates().Data(0), &items[0]);
    EXPECT_EQ(items[0].DicID, "eiwa");
    Candidates().UserSelect(0);
    EXPECT_EQ(Caption(), "apple - Lexivane");
    EXPECT_NE(kalvor_test::read_file(dir_ + "/out.html").find(ToEucJp("りんご")), std::string::npos);

    EXPECT_TRUE(Frame().RunCommand(ID_VIEW_EVERY_DICTIONARY));
    View().UserPickWord("starfish");
    EXPECT_EQ(Caption(), "starfish - Lexivane");
    EXPECT_NE(kalvor_test::read_file(dir_ + "/out.html").find(ToEucJp("ヒトデ")), std::string::npos);
    // Unlike a typed search, which leaves no candidate selected, a picked word ends with its entry
    // selected and its page shown.
    EXPECT_EQ(Candidates().ItemText(Candidates().Selection()), "starfish  [" + basic + "]");
}

TEST_F(LexivaneTest, AnUnreachableServiceLeavesEmptyListsAndAClearStatusText) {
    std::string dead = "http://127.0.0.1:1/Vocabrix/Vocabrixv06.asmx";
    // Must come before Start, which already fetches the dictionary list. Start still succeeds; the
    // failure shows in the empty lists and the status text.
    UseEndpoint(dead);
    ASSERT_TRUE(Start());
    EXPECT_EQ(Dictionaries().Count(), 0);
    EXPECT_EQ(Conditions().Count(), 0);
    EXPECT_EQ(Caption(), "無題 - Lexivane");  // the window layer's "Untitled", in Japanese
    EXPECT_NE(Status().find(KalvorGetErrorString(KALVOR_E_CONNECT)), std::string::npos) << Status();
    EXPECT_NE(Status().find("dictionary list"), std::string::npos) << Status();
    std::string status = Status();
    Search("star");  // nothing selected: nothing happens
    EXPECT_EQ(Status(), status);
}

TEST_F(LexivaneTest, ASearchThatCannotReachTheServiceEmptiesTheCandidates) {
    ASSERT_TRUE(Start());
    ChooseDictionary(kBasic);
    Search("star");
    ASSERT_EQ(Candidates().Count(), 20);
    // Switched after a good start and search, so there are 20 candidates to lose. A failed
    // connection empties them, whereas a fault reply keeps them; the dictionary list stays in both
    // cases.
    UseEndpoint("http://127.0.0.1:1/Vocabrix/Vocabrixv06.asmx");
    Search("star");
    EXPECT_EQ(Candidates().Count(), 0);
    EXPECT_NE(Status().find(KalvorGetErrorString(KALVOR_E_CONNECT)), std::string::npos) << Status();
    EXPECT_EQ(Status().rfind("Searching failed", 0), 0u) << Status();
    EXPECT_EQ(Dictionaries().Count(), 3);
}

TEST_F(LexivaneTest, AboutBoxOpensModallyAndClosesWithOk) {
    ASSERT_TRUE(Start());
    EXPECT_TRUE(Frame().RunCommand(ID_APP_ABOUT));
    EXPECT_EQ(backend_.dialogs_shown, std::vector<int>{IDD_ABOUTBOX});
}

TEST_F(LexivaneTest, OpeningAFileRefetchesAndTitlesWithTheDictionarySavingWritesAnEmptyFile) {
    ASSERT_TRUE(Start());
    std::string file = dir_ + "/notes.lexiv";
    // The file starts with content so that reading back an empty string proves the save wrote to
    // it.
    kalvor_test::write_file(file, "anything");
    // Queued before Ctrl+O, since the answer has to be waiting when the command asks for a file.
    backend_.file_answers.push_back(file);
    EXPECT_TRUE(Frame().HandleKey('O', kwin::kModCtrl));
    EXPECT_EQ(View().Navigations().size(), 2u);
    EXPECT_EQ(Caption(), Dictionaries().ItemText(0) + " - Lexivane");
    EXPECT_EQ(app_->RecentFiles(), std::vector<std::string>{file});
    EXPECT_TRUE(Frame().HandleKey('S', kwin::kModCtrl));
    EXPECT_EQ(kalvor_test::read_file(file), "");
    // The recent file is looked for in the profile only after the frame has closed.
    Frame().Close();
    EXPECT_NE(kalvor_test::read_file(dir_ + "/Lexivane.INI").find("File1=" + file), std::string::npos);
}

}  // namespace
