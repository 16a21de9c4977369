/*
 * Builds the main window around a search pane and a status bar, and carries its layout from one
 * run to the next through the application profile. The constructor ties View menu commands to
 * handlers, OnCreate makes and docks the bars before it applies the stored layout, and OnClose
 * writes that layout back under the same keys. The window size is kept on every run, the pane's
 * place only while choices are remembered.
 */
#include "MainFrm.h"

#include <kwin/App.h>

#include "LexivaneSettings.h"
#include "LexivaneView.h"
#include "resource.h"

namespace {
const char* const kSettings = kLexivaneProfileSection;
const char kPaneKey[] = "SearchPane";
const char kWidthKey[] = "WindowWidth";
const char kHeightKey[] = "WindowHeight";
const char kPaneRight[] = "right";
const char kPaneFloating[] = "floating";

// The order here is the order of the panes: the message pane is 0, kana 1, caps 2, num 3, scroll
// 4.
const int kIndicators[] = {
    ID_SEPARATOR, ID_INDICATOR_KANA, ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL,
};
}  // namespace

CMainFrame::CMainFrame() {
    // There is no tool bar: the item is there, and changes nothing.
    OnCommand(ID_VIEW_TOOLBAR, [] {});
    OnCommand(ID_VIEW_REMEMBER_CHOICES, [] { SetLexivaneRemembersChoices(!LexivaneRemembersChoices()); });
    OnUpdate(
        ID_VIEW_REMEMBER_CHOICES, [](CCmdUI& ui) { ui.SetCheck(LexivaneRemembersChoices()); }, true);
    OnCommand(ID_VIEW_SEARCH_PANE, [this] { ShowSearchPane(); });
    OnCommand(ID_VIEW_FLOAT_PANE, [this] { ToggleFloatingPane(); });
    OnUpdate(
        ID_VIEW_FLOAT_PANE, [this](CCmdUI& ui) { ui.SetCheck(m_wndSearchBar.IsFloating()); }, true);
}

void CMainFrame::ShowSearchPane() {
    // Shown and raised first, so that the keyword box is on view when it takes the focus.
    m_wndSearchBar.Show(true);
    m_wndSearchBar.BringToFront();
    if (CWnd* keyword = m_wndSearchBar.FindChild(IDC_KEYWORD)) keyword->SetFocus();
}

void CMainFrame::ToggleFloatingPane() {
    if (m_wndSearchBar.IsFloating()) {
        DockControlBar(&m_wndSearchBar, m_dockedSide);
    } else {
        // Noted before floating, while the bar still has a side to report; without one, the side
        // noted earlier stands.
        if (m_wndSearchBar.DockedSide() != kwin::kDockNone) m_dockedSide = m_wndSearchBar.DockedSide();
        FloatControlBar(&m_wndSearchBar);
    }
    ShowSearchPane();
}

bool CMainFrame::PreCreateWindow(WindowParams& params) { return CFrameWnd::PreCreateWindow(params); }

int CMainFrame::OnCreate(const WindowParams& params) {
    // The frame comes first because both bars are created as its children; -1 reports failure here
    // and for each bar below.
    if (CFrameWnd::OnCreate(params) == -1) return -1;

    if (!m_wndSearchBar.Create(
            this, IDD_SEARCHBAR,
            kwin::kBarAlignLeft | kwin::kBarBorderRight | kwin::kBarToolTips | kwin::kBarFlyBy, 0))
        return -1;

    if (!m_wndStatusBar.Create(this, kwin::kBarChild | kwin::kBarVisible | kwin::kBarAlignBottom,
                               ID_VIEW_STATUS_BAR))
        return -1;
    if (!m_wndStatusBar.SetIndicators(kIndicators,
                                      static_cast<int>(sizeof kIndicators / sizeof kIndicators[0])))
        return -1;

    // The frame accepts bars on any side, but the pane itself limits its docking to left and
    // right.
    m_wndSearchBar.EnableDocking(kwin::kDockLeft | kwin::kDockRight);
    EnableDocking(kwin::kDockAny);
    DockControlBar(&m_wndSearchBar);

    // The window's size, and where the last run left the pane when asked to.
    if (CWinApp* app = kwin::CurrentApp()) {
        // A stored "left" matches neither branch below, so the docking just done stands.
        std::string pane = LexivaneRemembersChoices() ? app->GetProfileString(kSettings, kPaneKey) : "";
        if (pane == kPaneRight)
            DockControlBar(&m_wndSearchBar, kwin::kDockRight);
        else if (pane == kPaneFloating)
            FloatControlBar(&m_wndSearchBar);
        // A size never stored reads as 0 and fails the lower bounds. The pair is taken or refused
        // whole: 1000 by 200 changes nothing, as 200 is under 240.
        int width = app->GetProfileInt(kSettings, kWidthKey, 0);
        int height = app->GetProfileInt(kSettings, kHeightKey, 0);
        // Nothing smaller than the pane, nothing beyond any screen.
        if (width >= 320 && height >= 240 && width <= 16384 && height <= 16384) SetSize(width, height);
    }
    return 0;
}

void CMainFrame::OnClose() {
    CWinApp* app = kwin::CurrentApp();
    if (!app) return;
    if (LexivaneRemembersChoices())
        app->WriteProfileString(kSettings, kPaneKey,
                                m_wndSearchBar.IsFloating()                       ? kPaneFloating
                                : m_wndSearchBar.DockedSide() == kwin::kDockRight ? kPaneRight
                                                                                  : "left");
    // An empty size is not written, so the one stored earlier survives.
    if (Width() > 0 && Height() > 0) {
        app->WriteProfileInt(kSettings, kWidthKey, Width());
        app->WriteProfileInt(kSettings, kHeightKey, Height());
    }
    if (auto* view = dynamic_cast<CLexivaneView*>(GetActiveView())) view->SaveChoices();
}

void CMainFrame::SetStatusText(const std::string& text) { SetMessageText(text); }
