// The main view: a web browser in the middle of the main window. It owns
// the two calls of the dictionary service and runs the program's logic:
// the dictionary list at every initial update, the search pane's actions,
// and the display of an entry.
#pragma once

#include <kwin/Controls.h>
#include <kwin/DocView.h>

#include "DictionaryMethods.h"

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

    // Searches the selected dictionary and lists the titles found.
    void SearchItems(const std::string& keyword);
    // Writes the selected entry to "out.html" and shows it.
    void ShowSelectedItem();

    const SearchDicItem& ItemSearch() const { return m_searchDicItem; }
    const GetDicList& DictionaryList() const { return m_getDicList; }

protected:
    bool PreCreateWindow(WindowParams& params) override;

private:
    // The running program's main window, or nullptr.
    CMainFrame* GetMainFrame() const;
    std::string StatusText() const;
    std::string LoadIdleText() const;

    SearchDicItem m_searchDicItem;
    GetDicList m_getDicList;
    // The status text of a failed dictionary-list fetch, while it shows.
    std::string m_fetchFailure;
};
