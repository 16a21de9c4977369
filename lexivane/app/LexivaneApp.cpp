/*
 * Wires the application together: the constructor attaches the resource table and binds commands,
 * then InitInstance registers the template joining document, frame and view, processes the command
 * line and shows the main window.
 */
#include "LexivaneApp.h"

#include "AboutDlg.h"
#include "LexivaneDoc.h"
#include "LexivaneResources.h"
#include "LexivaneView.h"
#include "MainFrm.h"
#include "resource.h"

CLexivaneApp::CLexivaneApp() {
    SetResources(&LexivaneResources());
    OnCommand(ID_APP_ABOUT, [this] { OnAppAbout(); });
    OnCommand(ID_FILE_NEW, [this] { FileNew(); });
    OnCommand(ID_FILE_OPEN, [this] { FileOpen(); });
}

bool CLexivaneApp::InitInstance() {
    // The browser view is an embedded control.
    EnableControlHosting();
    EnableThreeDControls();

    LoadProfileSettings(4);

    RegisterTemplate(CSingleDocTemplate::Make<CLexivaneDoc, CMainFrame, CLexivaneView>(IDR_MAINFRAME));

    CCommandLine command_line;
    ParseCommandLine(command_line);
    // Returning false here ends start-up before the main window is shown.
    if (!ProcessCommandLine(command_line)) return false;

    GetMainWnd()->Show(true);
    return true;
}

void CLexivaneApp::OnAppAbout() {
    CAboutDlg about;
    about.DoModal();
}
