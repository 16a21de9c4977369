// The main view: a web browser in the middle of the main window. It owns
// the two calls of the dictionary service and runs the program's logic:
// the dictionary list at every initial update, the search pane's actions,
// and the display of an entry.
#pragma once

#include <kwin/Controls.h>
#include <kwin/DocView.h>

#include "BackgroundCall.h"
#include "DictionaryMethods.h"
#include "EveryDictionary.h"
#include "Favourites.h"
#include "History.h"

#include <memory>
#include <optional>
#include <string>

class CLexivaneDoc;
class CMainFrame;

class CLexivaneView : public CHtmlView {
public:
    CLexivaneView();
    ~CLexivaneView() override;

    CLexivaneDoc* GetDocument() const;

    void OnInitialUpdate() override;
    void OnDraw(kwin::Canvas* canvas) override;

    // Fetches the dictionary list and refills the dictionary and condition
    // lists from it.
    void FetchDictionaryList();

    // A control of the search pane, or nullptr.
    CWnd* GetPaneControl(int id) const;
    // Status pane 0 of the main window.
    void SetStatusText(const std::string& text) const;

    // The search pane's handlers.
    void OnSearch();
    void OnSelchangeDictionary();
    void OnSelchangeCandidates();
    void OnDblclkCandidates();

    // Searches the selected dictionary and lists the titles found. The call
    // runs away from the user-interface thread; the list is refilled when
    // the answer is in. A search asked for while one runs is not made.
    void SearchItems(const std::string& keyword);

    // The shown entry: a favourite or not (Ctrl+D), the list of favourites
    // under the keyword box (Ctrl+Shift+D), their text written to a file.
    void OnToggleFavourite();
    void OnFavourites();
    void OnExportFavourites();
    // The shown entry's headword read aloud.
    void OnSpeak();
    // The shown entry printed, or saved as an HTML file.
    void OnPrintEntry();
    void OnSaveEntry();
    const Favourites& FavouriteEntries() const { return m_favourites; }
    // Writes the selected entry to "out.html" and shows it.
    void ShowSelectedItem();

    // The next or the previous 20 matches of the last search.
    void OnNextItems();
    void OnPrevItems();
    // The entries shown before and after the one on view.
    void OnBack();
    void OnForward();
    // The recent keywords, in a list under the keyword box.
    void OnKeywordHistory();
    // The user typed in the keyword box: after a pause, the headwords that
    // start with what is typed are offered under it.
    void OnKeywordTyped();
    // A word double-clicked in the entry page is looked up, and its entry
    // shown: the first whose title is the word, else the first listed.
    void OnWordPicked(const std::string& word) override;
    // A cross reference of the entry page (a DICT URL naming a word) is
    // looked up the same way; other links are left alone.
    void OnLinkClicked(const std::string& uri) override;
    // Remembers the dictionary and condition chosen, for the next start.
    void SaveChoices() const;

    bool IsSearching() const { return m_searching; }
    bool IsFetching() const { return m_fetching; }

    const SearchDicItem& ItemSearch() const { return m_searchDicItem; }
    const GetDicList& DictionaryList() const { return m_getDicList; }
    const RecentKeywords& Keywords() const { return m_keywords; }

protected:
    bool PreCreateWindow(WindowParams& params) override;

private:
    // The running program's main window, or nullptr.
    CMainFrame* GetMainFrame() const;
    std::string StatusText() const;
    std::string LoadIdleText() const;

    void FinishFetch(BackgroundCall<GetDicList>& call);
    void FinishSearch(BackgroundCall<SearchDicItem>& call);
    void FinishEverySearch(EverySearchOutcome& outcome, const SearchDicItemRequest& request);
    // Takes over an answer as the one the candidate list shows.
    void TakeListed(SearchDicItemResponse response, const SearchDicItemRequest& request, bool every,
                    int32_t pagedTotal);
    // The search failed: what the list pointed into is no longer shown.
    void SearchFailed(const CKalvor::kalvor_failed& failure, const std::string& detail);
    // SearchItems in that dictionary with that condition.
    void SearchWith(const std::string& keyword, const DicInfo& dictionary, const SearchOption& option);
    // Looks a favourite up in its dictionary and shows it.
    void LookUpFavourite(const Favourite& favourite);
    void OnChoicePicked();
    // Asks where to save, then writes bytes there; false, saying so, on failure.
    bool SaveAs(const std::string& suggestion, const std::string& bytes);

    // Sends the request m_searchDicItem.request holds, to the selected
    // dictionary or (every) to each of them.
    void StartSearch(bool every);
    // Searches for a word of the page and shows its entry.
    void LookUpFromPage(const std::string& word);
    // Selects and shows the entry titled keyword, else the first listed.
    void ShowFirstMatch(const std::string& keyword);
    // Asks the selected dictionary for headwords that match keyword with
    // match, and offers them under the keyword box under heading, unless
    // the user has typed or searched since.
    void OfferHeadwords(const std::string& keyword, const std::string& match, const std::string& heading);
    void SearchPage(int32_t firstItem);
    // Writes an entry page to "out.html" and sends the browser there.
    void ShowPage(const std::string& title, const std::string& page);
    // Puts the pane back as it was when the entry was shown, and shows it.
    void Restore(const EntryHistory::Entry& entry);
    // Refills the candidate list from m_searchDicItem.response.
    void ListCandidates();
    // Selects the entry of that text, if the list has it.
    static bool SelectText(CListControl* list, const std::string& text);
    void FocusKeyword();

    SearchDicItem m_searchDicItem;
    GetDicList m_getDicList;
    // The status text of a failed dictionary-list fetch, while it shows.
    std::string m_fetchFailure;

    // Calls under way; their answers are taken over while this token lives.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_fetching = false;
    bool m_searching = false;
    // The dictionary and condition the last start left, chosen once the
    // first list is in.
    bool m_choicesRestored = false;
    // The search under way was asked for from the page: its answer shows an entry.
    bool m_showFirstMatch = false;
    // 表示 > すべての辞書を検索.
    bool m_searchEveryDictionary = false;
    // Counts the user's typing and searches: a list of headwords asked for
    // before the latest of them is not offered.
    unsigned m_keywordChanges = 0;
    // The request whose answer the candidate list shows.
    SearchDicItemRequest m_listed;
    bool m_haveListed = false;
    // What the list shows, as the entries shown from it keep it.
    std::shared_ptr<const ListedSearch> m_listedSearch;

    EntryHistory m_entries;
    RecentKeywords m_keywords;
    Favourites m_favourites;
    // The entry on view (its title, page and dictionary); none at first.
    std::optional<EntryHistory::Entry> m_shown;
    // What the list under the keyword box holds: keywords to search, or favourites.
    bool m_choicesAreFavourites = false;
};
