// The main window: menu, the search pane docked on the left, the status bar
// and the browser view.
#pragma once

#include <kwin/Bars.h>
#include <kwin/Frame.h>

#include <string>

class CMainFrame : public CFrameWnd {
public:
    CMainFrame();
    CDialogBar* GetSearchBar() { return &m_wndSearchBar; }
    CStatusBar* GetStatusBarPane() { return &m_wndStatusBar; }
    // Status pane 0.
    void SetStatusText(const std::string& text);

protected:
    bool PreCreateWindow(WindowParams& params) override;
    int OnCreate(const WindowParams& params) override;
    // Keeps the window's size for the next start, and where the search pane
    // is and the view's choices when the user asked for them to be kept.
    void OnClose() override;

private:
    // Brings the search pane forward, the focus in its keyword box.
    void ShowSearchPane();
    // Floats a docked pane; docks a floating one where it was docked.
    void ToggleFloatingPane();

    CStatusBar m_wndStatusBar;
    CDialogBar m_wndSearchBar;
    unsigned m_dockedSide = kwin::kDockLeft;
};
