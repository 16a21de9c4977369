// The About box.
#pragma once

#include <kwin/Dialog.h>

// Created on the stack and run modally by CLexivaneApp::OnAppAbout.
class CAboutDlg : public CDialog {
public:
    CAboutDlg();

protected:
    void DoDataExchange(kwin::DataExchange* exchange) override;
};
