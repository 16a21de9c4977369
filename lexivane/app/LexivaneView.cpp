/*
 * Connects the search pane to the dictionary service and shows the entry picked there as an HTML
 * page. A search goes through StartSearch to a background call and returns in FinishSearch or
 * FinishEverySearch, which store the answer and refill the candidate list; showing a row writes
 * out.html and navigates to it. The rows of the lists hold raw pointers into m_getDicList.response
 * and m_searchDicItem.response, so a response and its list have to be replaced together.
 * m_searching admits one search at a time, and m_alive tells late callbacks whether the view still
 * exists.
 */
#include "LexivaneView.h"

#include <kwin/App.h>
#include <kwin/FileReplace.h>

#include <kalvor/KalvorClient.h>

#include "LexivaneDoc.h"
#include "LexivaneSearch.h"
#include "LexivaneSettings.h"
#include "MainFrm.h"
#include "Speech.h"
#include "resource.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

namespace {

// A relative name, so the page lands in the current directory. Each entry shown overwrites it,
// which is why the history keeps the bytes of its pages and does not rely on the file.
const char kEntryPage[] = "out.html";
// FinishFetch compares the status bar with this text to see whether the message is still a waiting
// one before it clears it.
const char kConnecting[] = "WEBサービスに接続中";

// The profile's section and keys of what the view remembers.
const char* const kSettings = kLexivaneProfileSection;
const char kDictionaryKey[] = "Dictionary";
const char kConditionKey[] = "Condition";
const char kZoomKey[] = "Zoom";
const char kKeywordSection[] = "Keyword History";

// The pause in typing after which headwords are offered.
constexpr int kSuggestionPauseMs = 200;
// The heading of the headwords offered when a search found nothing.
const char kDidYouMean[] = "もしかして:";
const char kFavouritesHeading[] = "お気に入り";

// Zooming multiplies, so one step out undoes one step in: 1.0, 1.1, 1.21 and back. The limits
// bound the commands and also the percentage accepted from the profile.
constexpr double kZoomStep = 1.1;
constexpr double kZoomMin = 0.3;
constexpr double kZoomMax = 5.0;

// The status texts after a failed call: what failed, in the toolkit's
// words and with the wrapper that met it, or what the service refused, in
// its own words; then what the user can do.
const char kRetryFetch[] = "Ctrl+N tries again.";
const char kRetrySearch[] = "Enter tries again.";
const char kAfterSearchFault[] = "The list shows the previous result; change the keyword and press Enter.";

std::string FailureText(const char* what, const CKalvor::kalvor_failed& failure, const std::string& detail,
                        const char* then) {
    char code[16];
    // An error code of 26 is shown as 0x1a. The longest result, 0x with eight digits and the
    // terminating zero, takes 11 of the 16 bytes.
    std::snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(failure.error_code));
    return std::string(what) + " failed: " + failureCause(failure, detail) + " (" + failure.class_name +
           ", code " + code + "). " + then;
}

std::string FaultText(const char* what, const std::string& faultstring, const char* then) {
    return std::string("The dictionary service refused ") + what + ": " +
           (faultstring.empty() ? std::string("it gave no reason") : faultstring) + " (a SOAP fault). " +
           then;
}

// The record the selected entry of a list control stands for; nullptr when
// there is no such control or nothing is selected.
template <typename Record>
Record* SelectedRecord(CWnd* control) {
    auto* list = dynamic_cast<CListControl*>(control);
    if (!list || list->Selection() == kwin::kNoSelection) return nullptr;
    // The cast is unchecked, so Record has to be the type the list was filled with: DicInfo for
    // the dictionaries, SearchOption for the conditions, DicItem for the candidates.
    return static_cast<Record*>(list->Data(list->Selection()));
}

// The word a DICT URL (RFC 2229) asks to define, "dict://HOST/d:WORD[:DATABASE]",
// percent-decoded; "" for any other link.
std::string DefinedWord(const std::string& uri) {
    const std::string scheme = "dict://";
    if (uri.compare(0, scheme.size(), scheme) != 0) return std::string();
    size_t path = uri.find('/', scheme.size());
    if (path == std::string::npos || uri.compare(path, 3, "/d:") != 0) return std::string();
    std::string word;
    for (size_t i = path + 3; i < uri.size() && uri[i] != ':'; ++i) {
        if (uri[i] == '%' && i + 2 < uri.size() && std::isxdigit(static_cast<unsigned char>(uri[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(uri[i + 2]))) {
            word += static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            word += uri[i];
        }
    }
    return word;
}

// Appends bytes the way a text-mode file of this program's page format
// holds them: each line feed becomes carriage return and line feed.
void AppendWithCrLf(std::string& page, const std::string& bytes) {
    // Leaves room for about one line feed in 16 bytes. This is an estimate that saves
    // reallocations; the string grows further if there are more.
    page.reserve(page.size() + bytes.size() + bytes.size() / 16);
    for (char c : bytes) {
        if (c == '\n') page += '\r';
        page += c;
    }
}

}  // namespace

CLexivaneView::CLexivaneView() {
    // Paired with KalvorUltimate in the destructor, so the toolkit is ready for as long as the
    // view exists.
    KalvorInitialize(nullptr);
    // Entry pages are the service's EUC-JP markup without a declaration.
    SetDefaultEncoding("EUC-JP");

    OnCommand(IDC_SEARCH, [this] { OnSearch(); });
    OnUpdate(IDC_SEARCH, [this](CCmdUI& ui) { ui.Enable(!m_searching); });
    OnNotify(IDC_DICTIONARY, kwin::Notify::SelChange, [this] { OnSelchangeDictionary(); });
    OnNotify(IDC_CANDIDATES, kwin::Notify::SelChange, [this] { OnSelchangeCandidates(); });
    OnNotify(IDC_CANDIDATES, kwin::Notify::DblClk, [this] { OnDblclkCandidates(); });

    OnCommand(ID_VIEW_NEXT_ITEMS, [this] { OnNextItems(); });
    OnUpdate(ID_VIEW_NEXT_ITEMS, [this](CCmdUI& ui) {
        // The limit is the largest total of a single dictionary, not the sum shown to the user,
        // because a page asks each dictionary for the same item index. With pages of 20 and a
        // largest total of 45, the command is on at index 20 (40 < 45) and off at index 40 (60 is
        // past the end).
        ui.Enable(!m_searching && m_haveListed && m_listedSearch &&
                  m_listed.ReqItemIndex + kItemsPerSearch < m_listedSearch->pagedTotal);
    });
    // This affects the next new search. Paging follows the mode recorded with the listed search,
    // so switching it in between does not mix two kinds of answer.
    OnCommand(ID_VIEW_EVERY_DICTIONARY, [this] { m_searchEveryDictionary = !m_searchEveryDictionary; });
    OnUpdate(
        ID_VIEW_EVERY_DICTIONARY, [this](CCmdUI& ui) { ui.SetCheck(m_searchEveryDictionary); }, true);
    OnCommand(ID_VIEW_PREV_ITEMS, [this] { OnPrevItems(); });
    OnUpdate(ID_VIEW_PREV_ITEMS,
             [this](CCmdUI& ui) { ui.Enable(!m_searching && m_haveListed && m_listed.ReqItemIndex > 0); });
    OnCommand(ID_VIEW_BACK, [this] { OnBack(); });
    OnUpdate(ID_VIEW_BACK, [this](CCmdUI& ui) { ui.Enable(!m_searching && m_entries.CanGoBack()); });
    OnCommand(ID_VIEW_FORWARD, [this] { OnForward(); });
    OnUpdate(ID_VIEW_FORWARD, [this](CCmdUI& ui) { ui.Enable(!m_searching && m_entries.CanGoForward()); });
    OnCommand(ID_EDIT_FIND, [this] { OpenFindBar(); });
    OnCommand(ID_VIEW_KEYWORD_HISTORY, [this] { OnKeywordHistory(); });
    OnUpdate(ID_VIEW_KEYWORD_HISTORY, [this](CCmdUI& ui) { ui.Enable(!m_keywords.List().empty()); });
    // A choice picked under the keyword box is searched for at once.
    OnNotify(IDC_KEYWORD, kwin::Notify::Pick, [this] { OnChoicePicked(); });
    OnCommand(ID_VIEW_FAVOURITE, [this] { OnToggleFavourite(); });
    OnUpdate(
        ID_VIEW_FAVOURITE,
        [this](CCmdUI& ui) {
            ui.Enable(m_shown.has_value());
            ui.SetCheck(m_shown && m_favourites.Contains(m_shown->dicId, m_shown->title));
        },
        true);
    OnCommand(ID_VIEW_FAVOURITES, [this] { OnFavourites(); });
    OnUpdate(ID_VIEW_FAVOURITES, [this](CCmdUI& ui) { ui.Enable(!m_favourites.List().empty()); });
    OnCommand(ID_FILE_EXPORT_FAVOURITES, [this] { OnExportFavourites(); });
    OnUpdate(ID_FILE_EXPORT_FAVOURITES, [this](CCmdUI& ui) { ui.Enable(!m_favourites.List().empty()); });
    OnCommand(ID_VIEW_SPEAK, [this] { OnSpeak(); });
    OnUpdate(ID_VIEW_SPEAK, [this](CCmdUI& ui) { ui.Enable(m_shown.has_value()); });
    OnCommand(ID_FILE_PRINT_ENTRY, [this] { OnPrintEntry(); });
    OnUpdate(ID_FILE_PRINT_ENTRY, [this](CCmdUI& ui) { ui.Enable(m_shown.has_value()); });
    OnCommand(ID_FILE_SAVE_ENTRY, [this] { OnSaveEntry(); });
    OnUpdate(ID_FILE_SAVE_ENTRY, [this](CCmdUI& ui) { ui.Enable(m_shown.has_value()); });
    OnNotify(IDC_KEYWORD, kwin::Notify::Change, [this] { OnKeywordTyped(); });
    OnCommand(ID_VIEW_ZOOM_IN, [this] { SetZoom(std::min(Zoom() * kZoomStep, kZoomMax)); });
    OnCommand(ID_VIEW_ZOOM_OUT, [this] { SetZoom(std::max(Zoom() / kZoomStep, kZoomMin)); });
    OnCommand(ID_VIEW_ZOOM_RESET, [this] { SetZoom(1.0); });

    if (CWinApp* app = kwin::CurrentApp()) {
        // In percent, which reads the same in every locale.
        int percent = app->GetProfileInt(kSettings, kZoomKey, 100);
        // A stored value outside 30 to 500 is ignored, and the view keeps the zoom it started
        // with.
        if (percent >= kZoomMin * 100 && percent <= kZoomMax * 100) SetZoom(percent / 100.0);
        std::vector<std::string> keywords;
        // Every slot is read, empty ones included, because Set drops blanks and repeats. A gap in
        // the numbering therefore does not end the list, as it does for the favourites.
        for (size_t i = 1; i <= RecentKeywords::kMaxKeywords; ++i)
            keywords.push_back(
                DecodeProfileText(app->GetProfileString(kKeywordSection, "Keyword" + std::to_string(i))));
        m_keywords.Set(std::move(keywords));
    }
    m_favourites.Load();
}

CLexivaneView::~CLexivaneView() { KalvorUltimate(); }

bool CLexivaneView::PreCreateWindow(WindowParams& params) { return CHtmlView::PreCreateWindow(params); }

CLexivaneDoc* CLexivaneView::GetDocument() const {
    return static_cast<CLexivaneDoc*>(CHtmlView::GetDocument());
}

void CLexivaneView::OnDraw(kwin::Canvas*) {}

void CLexivaneView::OnInitialUpdate() {
    CHtmlView::OnInitialUpdate();
    Navigate(LexivaneInfoPage());
    FocusKeyword();
    FetchDictionaryList();
}

CMainFrame* CLexivaneView::GetMainFrame() const {
    CWinApp* app = kwin::CurrentApp();
    return app ? dynamic_cast<CMainFrame*>(app->GetMainWnd()) : nullptr;
}

// Null while there is no main window of the expected class or no control with this ID. Callers
// test for that, so a command without its pane does nothing.
CWnd* CLexivaneView::GetPaneControl(int id) const {
    CMainFrame* frame = GetMainFrame();
    return frame ? frame->GetSearchBar()->FindChild(id) : nullptr;
}

void CLexivaneView::SetStatusText(const std::string& text) const {
    if (CMainFrame* frame = GetMainFrame()) frame->SetStatusText(text);
}

std::string CLexivaneView::StatusText() const {
    CMainFrame* frame = GetMainFrame();
    return frame ? frame->MessageText() : std::string();
}

std::string CLexivaneView::LoadIdleText() const {
    CWinApp* app = kwin::CurrentApp();
    return app ? app->LoadString(IDS_IDLEMESSAGE) : std::string();
}

void CLexivaneView::FocusKeyword() {
    if (CWnd* keyword = GetPaneControl(IDC_KEYWORD)) keyword->SetFocus();
}

void CLexivaneView::FetchDictionaryList() {
    if (!GetPaneControl(IDC_CONDITION) || !GetPaneControl(IDC_DICTIONARY)) return;
    // One fetch at a time: its answer refills both lists anyway.
    if (m_fetching) return;
    m_fetching = true;

    // The worker gets a method object of its own. m_getDicList, which the rows on screen point
    // into, stays untouched until FinishFetch runs.
    auto call = std::make_shared<BackgroundCall<GetDicList>>();
    m_getDicList.endpointURL = LexivaneEndpoint();
    call->method.endpointURL = m_getDicList.endpointURL;
    LexivaneTimeouts timeouts = LexivaneCallTimeouts();
    call->method.connectTimeoutMs = timeouts.connectMs;
    call->method.timeoutMs = timeouts.totalMs;
    SetStatusText(kConnecting);
    RunBackgroundCall<GetDicList>(call, m_alive,
                                  [this](BackgroundCall<GetDicList>& done) { FinishFetch(done); });
}

void CLexivaneView::FinishFetch(BackgroundCall<GetDicList>& call) {
    // Reset before any return below; otherwise a failed fetch would block every later one.
    m_fetching = false;
    m_getDicList.takeOutcome(call.method);
    auto* conditions = dynamic_cast<CComboBox*>(GetPaneControl(IDC_CONDITION));
    auto* dictionaries = dynamic_cast<CComboBox*>(GetPaneControl(IDC_DICTIONARY));
    if (!conditions || !dictionaries) return;

    if (call.failure) {
        // What the lists pointed into is no longer shown.
        conditions->Clear();
        dictionaries->Clear();
        // Kept so that the next fetch that succeeds can recognise this very text in the status bar
        // and remove it, without wiping a message set by something else.
        m_fetchFailure =
            FailureText("Fetching the dictionary list", *call.failure, call.failureDetail, kRetryFetch);
        SetStatusText(m_fetchFailure);
        return;
    }
    if (StatusText() == kConnecting) SetStatusText(LoadIdleText());
    // A failure shown earlier is over now.
    if (!m_fetchFailure.empty()) {
        if (StatusText() == m_fetchFailure) SetStatusText(LoadIdleText());
        m_fetchFailure.clear();
    }

    // The lists are emptied before the response is replaced, because their rows point into the old
    // one. After a fault the old response is kept and the lists are filled from it again.
    conditions->Clear();
    dictionaries->Clear();
    if (!call.method.lastCallFaulted()) m_getDicList.response = std::move(call.method.response);
    // A reference to the member and not to the call's copy: the rows take the addresses of its
    // elements. Adding to or removing from this vector later would leave those rows pointing at
    // nothing valid.
    std::vector<DicInfo>& list = m_getDicList.response.DicInfoList;
    // The conditions are those of the reply's first dictionary; one that
    // offers none leaves the next one's.
    auto offering =
        std::find_if(list.begin(), list.end(), [](const DicInfo& d) { return !d.SearchOptionList.empty(); });
    if (offering != list.end()) {
        for (SearchOption& option : offering->SearchOptionList) {
            // The box is sorted, so the row is wherever Add put the text, not the loop's count:
            // adding B and then A leaves A in row 0. The record has to go to the row returned.
            int position = conditions->Add(option.Name);
            conditions->SetData(position, &option);
        }
        conditions->Select(0);
    }
    for (DicInfo& dictionary : list) {
        int position = dictionaries->Add(dictionary.FullName);
        dictionaries->SetData(position, &dictionary);
    }
    dictionaries->Select(0);

    // The first list of a run selects what the last run left selected, when
    // the user asked for that.
    if (!m_choicesRestored && !list.empty()) {
        // Set even when remembering is off, so that turning it on during a run does not make a
        // later fetch change the selection. An empty list does not use up the chance.
        m_choicesRestored = true;
        CWinApp* app = kwin::CurrentApp();
        if (app && LexivaneRemembersChoices()) {
            SelectText(dictionaries, DecodeProfileText(app->GetProfileString(kSettings, kDictionaryKey)));
            SelectText(conditions, DecodeProfileText(app->GetProfileString(kSettings, kConditionKey)));
        }
    }

    if (call.method.lastCallFaulted())
        SetStatusText(FaultText("the dictionary list", call.method.lastFaultString(), kRetryFetch));

    OnSelchangeDictionary();
}

// Returns false and leaves the selection alone when the text is empty or no row equals it, so a
// dictionary that is no longer offered falls back to what was selected before.
bool CLexivaneView::SelectText(CListControl* list, const std::string& text) {
    if (!list || text.empty()) return false;
    for (int i = 0; i < list->Count(); ++i) {
        if (list->ItemText(i) == text) {
            list->Select(i);
            return true;
        }
    }
    return false;
}

void CLexivaneView::SaveChoices() const {
    CWinApp* app = kwin::CurrentApp();
    if (!app) return;
    for (auto [id, key] :
         {std::pair{IDC_DICTIONARY, kDictionaryKey}, std::pair{IDC_CONDITION, kConditionKey}}) {
        auto* list = dynamic_cast<CListControl*>(GetPaneControl(id));
        if (LexivaneRemembersChoices() && list && list->Selection() != kwin::kNoSelection)
            app->WriteProfileString(kSettings, key, EncodeProfileText(list->ItemText(list->Selection())));
    }
    // Adding 0.5 rounds to the nearest percent. One step out from 1.0 is 0.909, stored as 91;
    // plain truncation would store 90. The zoom is saved whether or not the choices are
    // remembered.
    app->WriteProfileInt(kSettings, kZoomKey, static_cast<int>(Zoom() * 100 + 0.5));
}

void CLexivaneView::OnSearch() {
    auto* keyword = dynamic_cast<CEdit*>(GetPaneControl(IDC_KEYWORD));
    if (!keyword) return;
    std::string text = keyword->GetText();
    if (text.empty()) return;
    SearchItems(text);
}

void CLexivaneView::OnSelchangeDictionary() {
    if (auto* dictionary = SelectedRecord<DicInfo>(GetPaneControl(IDC_DICTIONARY)))
        GetDocument()->SetTitle(dictionary->FullName);
}

void CLexivaneView::OnSelchangeCandidates() { ShowSelectedItem(); }

void CLexivaneView::OnDblclkCandidates() { ShowSelectedItem(); }

void CLexivaneView::SearchItems(const std::string& keyword) {
    // A press while a search runs is not kept for later.
    if (m_searching) return;
    auto* dictionary = SelectedRecord<DicInfo>(GetPaneControl(IDC_DICTIONARY));
    auto* option = SelectedRecord<SearchOption>(GetPaneControl(IDC_CONDITION));
    if (!dictionary || !option) return;
    SearchWith(keyword, *dictionary, *option);
}

void CLexivaneView::SearchWith(const std::string& keyword, const DicInfo& dictionary,
                               const SearchOption& option) {
    // Tested again here because LookUpFavourite comes in directly, without passing through
    // SearchItems.
    if (m_searching || !GetPaneControl(IDC_CANDIDATES)) return;
    fillSearchRequest(m_searchDicItem.request, dictionary, option, keyword);
    // What was offered under the box is over: the search is the answer now.
    ++m_keywordChanges;
    if (auto* box = dynamic_cast<CEdit*>(GetPaneControl(IDC_KEYWORD))) box->CloseChoices();
    // A new first keyword moves the others down, so all the numbered values are written again.
    // Repeating the latest keyword changes nothing and writes nothing.
    if (m_keywords.Add(keyword)) {
        if (CWinApp* app = kwin::CurrentApp())
            for (size_t i = 0; i < m_keywords.List().size(); ++i)
                app->WriteProfileString(kKeywordSection, "Keyword" + std::to_string(i + 1),
                                        EncodeProfileText(m_keywords.List()[i]));
    }
    StartSearch(m_searchEveryDictionary);
}

void CLexivaneView::SearchPage(int32_t firstItem) {
    if (m_searching || !m_haveListed || !m_listedSearch) return;
    // Paging starts from the request that made the list, not from the pane, so a keyword typed
    // since then has no influence on it. An index that would fall below 0 becomes 0.
    m_searchDicItem.request = m_listed;
    m_searchDicItem.request.ReqItemIndex = std::max<int32_t>(firstItem, 0);
    StartSearch(m_listedSearch->everyDictionary);
}

void CLexivaneView::OnNextItems() { SearchPage(m_listed.ReqItemIndex + kItemsPerSearch); }

void CLexivaneView::OnPrevItems() { SearchPage(m_listed.ReqItemIndex - kItemsPerSearch); }

void CLexivaneView::StartSearch(bool every) {
    // Set before the control bars are updated, so that the Search button and the paging commands
    // are seen as disabled. Whatever starts here has to end in FinishSearch or FinishEverySearch,
    // which reset it.
    m_searching = true;
    SetStatusText(kConnecting);

    m_searchDicItem.endpointURL = LexivaneEndpoint();
    LexivaneTimeouts timeouts = LexivaneCallTimeouts();
    if (CMainFrame* frame = GetMainFrame()) frame->UpdateControlBars();
    if (every) {
        // The callback carries its own copy, so the request later recorded as listed is the one
        // that was sent, whatever the member holds by then.
        const SearchDicItemRequest request = m_searchDicItem.request;
        SearchEveryDictionary(
            request, m_getDicList.response.DicInfoList, m_searchDicItem.endpointURL, timeouts.connectMs,
            timeouts.totalMs, m_alive,
            [this, request](EverySearchOutcome& outcome) { FinishEverySearch(outcome, request); });
        return;
    }
    auto call = std::make_shared<BackgroundCall<SearchDicItem>>();
    call->method.request = m_searchDicItem.request;
    call->method.endpointURL = m_searchDicItem.endpointURL;
    call->method.connectTimeoutMs = timeouts.connectMs;
    call->method.timeoutMs = timeouts.totalMs;
    RunBackgroundCall<SearchDicItem>(call, m_alive,
                                     [this](BackgroundCall<SearchDicItem>& done) { FinishSearch(done); });
}

void CLexivaneView::SearchFailed(const CKalvor::kalvor_failed& failure, const std::string& detail) {
    // The rows go, and with m_haveListed off the paging commands go too. The page on show and the
    // history are left alone, so the user can read on or go back.
    if (auto* candidates = dynamic_cast<CListBox*>(GetPaneControl(IDC_CANDIDATES))) candidates->Clear();
    m_haveListed = false;
    m_listedSearch.reset();
    SetStatusText(FailureText("Searching", failure, detail, kRetrySearch));
    FocusKeyword();
}

void CLexivaneView::TakeListed(SearchDicItemResponse response, const SearchDicItemRequest& request,
                               bool every, int32_t pagedTotal) {
    // The rows on screen still point into the old response after this, so the caller has to follow
    // with ListCandidates. The ListedSearch made below holds a copy of its own and is const, which
    // lets the history entries of one search share it while the member moves on to the next
    // answer.
    m_searchDicItem.response = std::move(response);
    m_listed = request;
    m_haveListed = true;
    m_listedSearch = std::make_shared<const ListedSearch>(
        ListedSearch{m_listed, m_searchDicItem.response, every, pagedTotal});
}

void CLexivaneView::FinishEverySearch(EverySearchOutcome& outcome, const SearchDicItemRequest& request) {
    m_searching = false;
    // Read and cleared before any return, so that a failed search does not leave the wish behind
    // for the next ordinary one.
    const bool show_first = m_showFirstMatch;
    m_showFirstMatch = false;
    if (CMainFrame* frame = GetMainFrame()) frame->UpdateControlBars();
    if (outcome.failure) {
        SearchFailed(*outcome.failure, outcome.failureDetail);
        return;
    }
    // Every dictionary refused it: as a fault, the list stays as it was.
    const bool refused = outcome.dictionaries > 0 && outcome.refused.size() == outcome.dictionaries;
    if (!refused) TakeListed(std::move(outcome.merged), request, true, outcome.largestTotal);
    ListCandidates();
    std::string status = matchCountText(m_searchDicItem.response.ItemCountTotal);
    if (refused) {
        status = FaultText("the search", outcome.refused.front(), kAfterSearchFault);
    } else if (!outcome.refused.empty()) {
        status += " Not searched, refused by the service:";
        for (const std::string& one : outcome.refused) status += " " + one + ";";
        // Each refusal was added with a semicolon after it, so the last one is turned into the
        // full stop: "A: x; B: y."
        status.back() = '.';
    }
    SetStatusText(status);
    if (show_first && !refused)
        ShowFirstMatch(request.QueryString);
    else if (!refused && m_searchDicItem.response.ItemCountTotal == 0)
        OfferHeadwords(request.QueryString, kNearestMatch, kDidYouMean);
    FocusKeyword();
}

void CLexivaneView::FinishSearch(BackgroundCall<SearchDicItem>& call) {
    // Cleared first, so that every way out, a missing list included, leaves the view able to
    // search again.
    m_searching = false;
    const bool show_first = m_showFirstMatch;
    m_showFirstMatch = false;
    m_searchDicItem.takeOutcome(call.method);
    if (CMainFrame* frame = GetMainFrame()) frame->UpdateControlBars();
    auto* candidates = dynamic_cast<CListBox*>(GetPaneControl(IDC_CANDIDATES));
    if (!candidates) return;

    if (call.failure) {
        SearchFailed(*call.failure, call.failureDetail);
        return;
    }

    // A fault leaves the response, and the list made from it, as they were.
    if (!call.method.lastCallFaulted()) {
        const int32_t total = call.method.response.ItemCountTotal;
        TakeListed(std::move(call.method.response), call.method.request, false, total);
    }
    ListCandidates();
    SetStatusText(matchCountText(m_searchDicItem.response.ItemCountTotal));
    if (call.method.lastCallFaulted()) {
        SetStatusText(FaultText("the search", call.method.lastFaultString(), kAfterSearchFault));
    } else if (show_first && m_searchDicItem.response.ItemCountTotal == 0 &&
               m_getDicList.response.DicInfoList.size() > 1) {
        // Not in the selected dictionary: a word of the page is looked for in all of them.
        m_showFirstMatch = true;
        m_searchDicItem.request = call.method.request;
        StartSearch(true);
        return;
    } else if (show_first) {
        ShowFirstMatch(call.method.request.QueryString);
    } else if (m_searchDicItem.response.ItemCountTotal == 0) {
        OfferHeadwords(call.method.request.QueryString, kNearestMatch, kDidYouMean);
    }
    FocusKeyword();
}

void CLexivaneView::ShowFirstMatch(const std::string& keyword) {
    auto* candidates = dynamic_cast<CListBox*>(GetPaneControl(IDC_CANDIDATES));
    if (!candidates || candidates->Count() == 0) return;
    // Row 0 is the fallback when no title equals the keyword. The comparison uses the record's
    // title, not the row's text, since a search in every dictionary adds the dictionary's name to
    // the row.
    int shown = 0;
    for (int i = 0; i < candidates->Count(); ++i)
        if (CListControl::CompareTexts(static_cast<const DicItem*>(candidates->Data(i))->Title, keyword) ==
            0) {
            shown = i;
            break;
        }
    candidates->Select(shown);
    ShowSelectedItem();
}

void CLexivaneView::ListCandidates() {
    auto* candidates = dynamic_cast<CListBox*>(GetPaneControl(IDC_CANDIDATES));
    if (!candidates) return;
    candidates->Clear();
    const bool every = m_listedSearch && m_listedSearch->everyDictionary;
    // Taken by reference, because each row stores the address of the item inside the response. A
    // copy in the loop would be gone at the end of its turn.
    for (DicItem& item : m_searchDicItem.response.ItemList) {
        // From every dictionary, each with its dictionary's name.
        std::string text = item.Title;
        if (every)
            for (const DicInfo& dictionary : m_getDicList.response.DicInfoList)
                if (dictionary.DicID == item.DicID) text += "  [" + dictionary.FullName + "]";
        int position = candidates->Add(text);
        candidates->SetData(position, &item);
    }
}

void CLexivaneView::ShowSelectedItem() {
    auto* item = SelectedRecord<DicItem>(GetPaneControl(IDC_CANDIDATES));
    if (!item) return;

    std::string page = "<html>";
    AppendWithCrLf(page, item->Head);
    AppendWithCrLf(page, item->Body);
    page += "</html>";
    EntryHistory::Entry entry;
    entry.title = item->Title;
    entry.page = page;
    entry.dicId = item->DicID;
    auto selected = [this](int id) {
        auto* list = dynamic_cast<CListControl*>(GetPaneControl(id));
        return list && list->Selection() != kwin::kNoSelection ? list->ItemText(list->Selection()) : "";
    };
    entry.dictionary = selected(IDC_DICTIONARY);
    entry.condition = selected(IDC_CONDITION);
    const std::vector<DicItem>& items = m_searchDicItem.response.ItemList;
    // The address is checked against the current answer before the subtraction, which gives the
    // item's index in ItemList. That is not the row number, as the rows are sorted; Restore uses
    // the index to find the item again.
    if (m_haveListed && item >= items.data() && item < items.data() + items.size()) {
        entry.keyword = m_listed.QueryString;
        entry.listed = m_listedSearch;
        entry.item = static_cast<size_t>(item - items.data());
    }
    // Copied before the entry is moved into the history. Add may ignore the entry as a repeat, but
    // m_shown is set either way for printing, saving, speaking and favourites.
    m_shown = entry;
    m_entries.Add(std::move(entry));
    ShowPage(item->Title, page);
}

void CLexivaneView::ShowPage(const std::string& title, const std::string& page) {
    GetDocument()->SetTitle(title);

    // Written whole and renamed into place: a link named out.html is
    // replaced, not followed, and the view never reads half a page. When it
    // cannot be written, the view still goes there and shows what is there.
    kwin::ReplaceFile(kEntryPage, page);

    std::error_code error;
    std::filesystem::path here = std::filesystem::current_path(error);
    // The full path is used so that the page opened is the file just written. If the current
    // directory cannot be read, the bare name has to do.
    Navigate(error ? std::string(kEntryPage) : (here / kEntryPage).string());
}

void CLexivaneView::OnBack() {
    // A running search will replace the response and the list when it ends, so moving through the
    // history waits for it.
    if (m_searching) return;
    if (const EntryHistory::Entry* entry = m_entries.Back()) Restore(*entry);
}

void CLexivaneView::OnForward() {
    if (m_searching) return;
    if (const EntryHistory::Entry* entry = m_entries.Forward()) Restore(*entry);
}

// The entry is a reference into the history's own vector. Nothing in here may add to the history,
// as that could move or drop the entry while it is in use. Entries shown from no list change the
// page and the two selections but leave the candidates as they are.
void CLexivaneView::Restore(const EntryHistory::Entry& entry) {
    SelectText(dynamic_cast<CListControl*>(GetPaneControl(IDC_DICTIONARY)), entry.dictionary);
    SelectText(dynamic_cast<CListControl*>(GetPaneControl(IDC_CONDITION)), entry.condition);
    auto* candidates = dynamic_cast<CListBox*>(GetPaneControl(IDC_CANDIDATES));
    if (entry.listed && candidates) {
        if (auto* box = dynamic_cast<CEdit*>(GetPaneControl(IDC_KEYWORD))) box->SetText(entry.keyword);
        // The list is filled again from its own answer, as after a search.
        if (entry.listed != m_listedSearch) {
            // Replacing the response invalidates what the current rows point to, so ListCandidates
            // has to run before any row is read. Entries of the same search share one
            // ListedSearch, and for them the list is left as it is.
            m_searchDicItem.response = entry.listed->response;
            m_listed = entry.listed->request;
            m_haveListed = true;
            m_listedSearch = entry.listed;
            ListCandidates();
            SetStatusText(matchCountText(m_searchDicItem.response.ItemCountTotal));
        }
        const std::vector<DicItem>& items = m_searchDicItem.response.ItemList;
        // The response is a copy with addresses of its own, so the item is found by its index
        // first and then by the row that holds its address. The bound keeps an index past the end
        // from being used.
        for (int i = 0; i < candidates->Count() && entry.item < items.size(); ++i)
            if (candidates->Data(i) == &items[entry.item]) candidates->Select(i);
    }
    m_shown = entry;
    ShowPage(entry.title, entry.page);
}

void CLexivaneView::OnKeywordHistory() {
    auto* box = dynamic_cast<CEdit*>(GetPaneControl(IDC_KEYWORD));
    if (!box || m_keywords.List().empty()) return;
    box->SetFocus();
    // Records which kind of list is open under the box, since OnChoicePicked receives just a
    // position. Whoever calls ShowChoices has to set it first.
    m_choicesAreFavourites = false;
    box->ShowChoices(m_keywords.List());
}

void CLexivaneView::OnChoicePicked() {
    auto* box = dynamic_cast<CEdit*>(GetPaneControl(IDC_KEYWORD));
    const auto& list = m_favourites.List();
    // A favourite's row reads "title  [dictionary]", which is no keyword, so the pick is resolved
    // by position in the favourites. Keywords and headwords are searched for through the box's
    // text.
    if (box && m_choicesAreFavourites && box->PickedChoice() >= 0 &&
        static_cast<size_t>(box->PickedChoice()) < list.size()) {
        LookUpFavourite(list[static_cast<size_t>(box->PickedChoice())]);
        return;
    }
    OnSearch();
}

void CLexivaneView::OnToggleFavourite() {
    if (!m_shown) return;
    // The name stays empty when the dictionary is not in the current list. The favourite is still
    // found by its DicID, as the name is just for display.
    std::string name;
    for (const DicInfo& d : m_getDicList.response.DicInfoList)
        if (d.DicID == m_shown->dicId) name = d.FullName;
    m_favourites.Toggle({m_shown->dicId, name, m_shown->title});
    m_favourites.Save();
}

void CLexivaneView::OnFavourites() {
    auto* box = dynamic_cast<CEdit*>(GetPaneControl(IDC_KEYWORD));
    if (!box || m_favourites.List().empty()) return;
    std::vector<std::string> shown;
    for (const Favourite& f : m_favourites.List()) shown.push_back(f.title + "  [" + f.dictionary + "]");
    box->SetFocus();
    m_choicesAreFavourites = true;
    box->ShowChoices(std::move(shown), kFavouritesHeading);
}

void CLexivaneView::LookUpFavourite(const Favourite& favourite) {
    auto* box = dynamic_cast<CEdit*>(GetPaneControl(IDC_KEYWORD));
    auto* dictionaries = dynamic_cast<CComboBox*>(GetPaneControl(IDC_DICTIONARY));
    auto* conditions = dynamic_cast<CComboBox*>(GetPaneControl(IDC_CONDITION));
    if (!box || !dictionaries || !conditions || m_searching) return;
    // In its own dictionary, by its title exactly when the service offers that.
    const DicInfo* dictionary = nullptr;
    for (int i = 0; i < dictionaries->Count(); ++i)
        if (auto* d = static_cast<DicInfo*>(dictionaries->Data(i)); d && d->DicID == favourite.dicId) {
            dictionaries->Select(i);
            dictionary = d;
        }
    // The selected condition is the fallback. An option whose MatchOption is EXACT replaces it for
    // this search, without changing the selection in the pane.
    const SearchOption* option = SelectedRecord<SearchOption>(conditions);
    for (int i = 0; i < conditions->Count(); ++i)
        if (auto* o = static_cast<SearchOption*>(conditions->Data(i)); o && o->MatchOption == "EXACT")
            option = o;
    if (!dictionary || !option) {
        SetStatusText("The dictionary of this favourite is not offered now: " + favourite.dictionary);
        return;
    }
    OnSelchangeDictionary();
    box->SetText(favourite.title);
    // Set before the search because the finishing function reads it. If no search began,
    // m_searching is still false and the flag is taken back, so the next ordinary search does not
    // jump to its first match.
    m_showFirstMatch = true;
    SearchWith(favourite.title, *dictionary, *option);
    if (!m_searching) m_showFirstMatch = false;
}

// False means cancelled as well as failed; a failed write is the one case that leaves a message in
// the status bar.
bool CLexivaneView::SaveAs(const std::string& suggestion, const std::string& bytes) {
    kwin::Backend* backend = kwin::CurrentBackend();
    if (!backend) return false;
    std::optional<std::string> path = backend->AskFileName(true, suggestion);
    if (!path || path->empty()) return false;
    if (kwin::ReplaceFile(*path, bytes)) return true;
    SetStatusText("Saving failed: cannot write " + *path + ".");
    return false;
}

void CLexivaneView::OnExportFavourites() { SaveAs("favourites.txt", m_favourites.Text()); }

void CLexivaneView::OnSpeak() {
    if (!m_shown) return;
    // Speaking may end after the view has gone, so the callback tests this weak pointer before it
    // touches any member.
    std::weak_ptr<bool> alive = m_alive;
    SpeakAloud(m_shown->title, [this, alive](const std::string& error) {
        if (!alive.expired() && !error.empty())
            SetStatusText("The headword cannot be spoken: " + error + ".");
    });
}

void CLexivaneView::OnPrintEntry() {
    if (m_shown) Print();
}

void CLexivaneView::OnSaveEntry() {
    if (!m_shown) return;
    // A file name of the title's characters, none that a path gives a meaning to.
    std::string name = m_shown->title;
    // Works on single bytes. In UTF-8 the bytes of a multi-byte character are all 0x80 or above,
    // so such titles pass unchanged, while "a/b" becomes "a_b".
    for (char& c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
    // An empty title gives "entry", and ".net" gives "entry.net", which avoids a name that Unix
    // systems would hide.
    if (name.empty() || name[0] == '.') name = "entry" + name;
    // The page as shown, declaring the encoding its bytes are in, so that
    // a browser opening the file reads it right.
    std::string page = m_shown->page;
    const std::string declaration = "<meta charset=\"EUC-JP\">";
    // The rfind from position 0 tests whether the page begins with <html>. If so, the declaration
    // goes in behind those 6 characters, otherwise at the very front.
    page.insert(page.rfind("<html>", 0) == 0 ? 6 : 0, declaration);
    SaveAs(name + ".html", page);
}

void CLexivaneView::OnKeywordTyped() {
    // Each change takes a new number, and a timer acts only if its number is still the latest.
    // Typing c, a, t quickly starts three timers, and just the one for "cat" asks the service.
    const unsigned typed = ++m_keywordChanges;
    kwin::Backend* backend = kwin::CurrentBackend();
    if (!backend) return;
    std::weak_ptr<bool> alive = m_alive;
    backend->RunAfter(kSuggestionPauseMs, [this, typed, alive] {
        // The view's existence is tested first, because the second test already reads a member.
        if (alive.expired() || typed != m_keywordChanges) return;
        auto* box = dynamic_cast<CEdit*>(GetPaneControl(IDC_KEYWORD));
        if (!box) return;
        if (box->GetText().empty()) {
            box->CloseChoices();
            return;
        }
        OfferHeadwords(box->GetText(), kPrefixMatch, std::string());
    });
}

void CLexivaneView::OfferHeadwords(const std::string& keyword, const std::string& match,
                                   const std::string& heading) {
    auto* dictionary = SelectedRecord<DicInfo>(GetPaneControl(IDC_DICTIONARY));
    auto* option = SelectedRecord<SearchOption>(GetPaneControl(IDC_CONDITION));
    if (!dictionary || !option) return;
    // Uses a call of its own and leaves m_searchDicItem and m_searching alone, so offering
    // headwords neither disturbs the candidate list nor blocks a search.
    auto call = std::make_shared<BackgroundCall<SearchDicItem>>();
    fillHeadwordRequest(call->method.request, *dictionary, option->ScopeOption, match, keyword);
    call->method.endpointURL = LexivaneEndpoint();
    LexivaneTimeouts timeouts = LexivaneCallTimeouts();
    call->method.connectTimeoutMs = timeouts.connectMs;
    call->method.timeoutMs = timeouts.totalMs;
    const unsigned asked = m_keywordChanges;
    RunBackgroundCall<SearchDicItem>(
        call, m_alive, [this, asked, keyword, heading](BackgroundCall<SearchDicItem>& done) {
            auto* box = dynamic_cast<CEdit*>(GetPaneControl(IDC_KEYWORD));
            // Typed or searched since: this list is of no use now.
            if (!box || asked != m_keywordChanges || box->GetText() != keyword) return;
            // Repeated titles are offered once, in the order of the answer. A failure or a fault
            // leaves this empty, which closes the choices without a message: an offer that cannot
            // be made is no error for the user.
            std::vector<std::string> headwords;
            if (!done.failure && !done.method.lastCallFaulted())
                for (const DicItem& item : done.method.response.ItemList)
                    if (!item.Title.empty() &&
                        std::find(headwords.begin(), headwords.end(), item.Title) == headwords.end())
                        headwords.push_back(item.Title);
            m_choicesAreFavourites = false;
            if (headwords.empty())
                box->CloseChoices();
            else
                box->ShowChoices(std::move(headwords), heading);
        });
}

void CLexivaneView::OnWordPicked(const std::string& word) {
    // The word alone: the blanks and punctuation a double-click may take along are not part of it.
    size_t first = word.find_first_not_of(" \t\r\n.,;:!?()[]\"'");
    if (first == std::string::npos) return;
    size_t last = word.find_last_not_of(" \t\r\n.,;:!?()[]\"'");
    LookUpFromPage(word.substr(first, last - first + 1));
}

void CLexivaneView::OnLinkClicked(const std::string& uri) {
    std::string word = DefinedWord(uri);
    if (!word.empty()) LookUpFromPage(word);
}

void CLexivaneView::LookUpFromPage(const std::string& word) {
    auto* box = dynamic_cast<CEdit*>(GetPaneControl(IDC_KEYWORD));
    if (!box || m_searching) return;
    box->SetText(word);
    // Asks the finishing function to open the best match at once. With this set, a word missing
    // from the selected dictionary is then looked for in all of them.
    m_showFirstMatch = true;
    SearchItems(word);
    // Not made (nothing selected to search in), or already answered.
    if (!m_searching) m_showFirstMatch = false;
}
