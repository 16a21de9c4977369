#include "LexivaneView.h"

#include <kwin/App.h>
#include <kwin/FileReplace.h>

#include <kalvor/KalvorClient.h>

#include "LexivaneDoc.h"
#include "LexivaneSearch.h"
#include "LexivaneSettings.h"
#include "MainFrm.h"
#include "resource.h"

#include <cstdio>
#include <filesystem>

namespace {

const char kEntryPage[] = "out.html";
const char kConnecting[] = "WEBサービスに接続中";

// The status text for a failed call: what failed, the toolkit's own words
// for the code, and which wrapper met it.
std::string FailureText(const char* what, const CKalvor::kalvor_failed& failure) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(failure.error_code));
    return std::string(what) + " failed: " + KalvorGetErrorString(failure.error_code) + " (" +
           failure.class_name + ", code " + code + ")";
}

// The record the selected entry of a list control stands for; nullptr when
// there is no such control or nothing is selected.
template <typename Record>
Record* SelectedRecord(CWnd* control) {
    auto* list = dynamic_cast<CListControl*>(control);
    if (!list || list->Selection() == kwin::kNoSelection) return nullptr;
    return static_cast<Record*>(list->Data(list->Selection()));
}

// Appends bytes the way a text-mode file of this program's page format
// holds them: each line feed becomes carriage return and line feed.
void AppendWithCrLf(std::string& page, const std::string& bytes) {
    page.reserve(page.size() + bytes.size() + bytes.size() / 16);
    for (char c : bytes) {
        if (c == '\n') page += '\r';
        page += c;
    }
}

}  // namespace

CLexivaneView::CLexivaneView() {
    KalvorInitialize(nullptr);
    // Entry pages are the service's EUC-JP markup without a declaration.
    SetDefaultEncoding("EUC-JP");

    OnCommand(IDC_SEARCH, [this] { OnSearch(); });
    OnNotify(IDC_DICTIONARY, kwin::Notify::SelChange, [this] { OnSelchangeDictionary(); });
    OnNotify(IDC_CANDIDATES, kwin::Notify::SelChange, [this] { OnSelchangeCandidates(); });
    OnNotify(IDC_CANDIDATES, kwin::Notify::DblClk, [this] { OnDblclkCandidates(); });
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
    FetchDictionaryList();
}

CMainFrame* CLexivaneView::GetMainFrame() const {
    CWinApp* app = kwin::CurrentApp();
    return app ? dynamic_cast<CMainFrame*>(app->GetMainWnd()) : nullptr;
}

CWnd* CLexivaneView::GetPaneControl(int id) const {
    CMainFrame* frame = GetMainFrame();
    return frame ? frame->GetSearchBar()->FindChild(id) : nullptr;
}

void CLexivaneView::SetStatusText(const std::string& text) const {
    if (CMainFrame* frame = GetMainFrame()) frame->SetStatusText(text);
}

std::string CLexivaneView::StatusText() const {
    CMainFrame* frame = GetMainFrame();
    return frame ? frame->GetStatusBarPane()->GetPaneText(0) : std::string();
}

std::string CLexivaneView::LoadIdleText() const {
    CWinApp* app = kwin::CurrentApp();
    return app ? app->LoadString(IDS_IDLEMESSAGE) : std::string();
}

void CLexivaneView::FetchDictionaryList() {
    auto* conditions = dynamic_cast<CComboBox*>(GetPaneControl(IDC_CONDITION));
    auto* dictionaries = dynamic_cast<CComboBox*>(GetPaneControl(IDC_DICTIONARY));
    if (!conditions || !dictionaries) return;

    m_getDicList.endpointURL = LexivaneEndpoint();
    try {
        m_getDicList.invoke();
    } catch (const CKalvor::kalvor_failed& failure) {
        // The list may have been partly read again: nothing may point into it.
        conditions->Clear();
        dictionaries->Clear();
        m_fetchFailure = FailureText("Fetching the dictionary list", failure);
        SetStatusText(m_fetchFailure);
        return;
    }
    // A failure shown earlier is over now.
    if (!m_fetchFailure.empty()) {
        if (StatusText() == m_fetchFailure) SetStatusText(LoadIdleText());
        m_fetchFailure.clear();
    }

    conditions->Clear();
    dictionaries->Clear();
    std::vector<DicInfo>& list = m_getDicList.response.DicInfoList;
    if (!list.empty()) {
        for (SearchOption& option : list.front().SearchOptionList) {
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

    if (m_getDicList.lastCallFaulted())
        SetStatusText("The dictionary service answered the dictionary list request with a fault.");

    OnSelchangeDictionary();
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
    auto* dictionary = SelectedRecord<DicInfo>(GetPaneControl(IDC_DICTIONARY));
    auto* option = SelectedRecord<SearchOption>(GetPaneControl(IDC_CONDITION));
    if (!dictionary || !option) return;

    auto* candidates = dynamic_cast<CListBox*>(GetPaneControl(IDC_CANDIDATES));
    if (!candidates) return;

    fillSearchRequest(m_searchDicItem.request, *dictionary, *option, keyword);

    SetStatusText(kConnecting);

    m_searchDicItem.endpointURL = LexivaneEndpoint();
    try {
        m_searchDicItem.invoke();

        candidates->Clear();
        for (DicItem& item : m_searchDicItem.response.ItemList) {
            int position = candidates->Add(item.Title);
            candidates->SetData(position, &item);
        }

        SetStatusText(matchCountText(m_searchDicItem.response.ItemCountTotal));
    } catch (const CKalvor::kalvor_failed& failure) {
        // The item list may have been partly read again.
        candidates->Clear();
        SetStatusText(FailureText("Searching", failure));
        return;
    }

    if (m_searchDicItem.lastCallFaulted())
        SetStatusText(
            "The dictionary service answered the search with a fault; the list shows the previous result.");
}

void CLexivaneView::ShowSelectedItem() {
    auto* item = SelectedRecord<DicItem>(GetPaneControl(IDC_CANDIDATES));
    if (!item) return;

    GetDocument()->SetTitle(item->Title);

    // Written whole and renamed into place: a link named out.html is
    // replaced, not followed, and the view never reads half a page. When it
    // cannot be written, the view still goes there and shows what is there.
    std::string page = "<html>";
    AppendWithCrLf(page, item->Head);
    AppendWithCrLf(page, item->Body);
    page += "</html>";
    kwin::ReplaceFile(kEntryPage, page);

    std::error_code error;
    std::filesystem::path here = std::filesystem::current_path(error);
    Navigate(error ? std::string(kEntryPage) : (here / kEntryPage).string());
}
