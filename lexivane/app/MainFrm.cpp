#include "MainFrm.h"

#include "resource.h"

namespace {
const int kIndicators[] = {
    ID_SEPARATOR, ID_INDICATOR_KANA, ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL,
};
}

bool CMainFrame::PreCreateWindow(WindowParams& params) { return CFrameWnd::PreCreateWindow(params); }

int CMainFrame::OnCreate(const WindowParams& params) {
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

    m_wndSearchBar.EnableDocking(kwin::kDockLeft | kwin::kDockRight);
    EnableDocking(kwin::kDockAny);
    DockControlBar(&m_wndSearchBar);
    return 0;
}

void CMainFrame::SetStatusText(const std::string& text) { m_wndStatusBar.SetPaneText(0, text); }
