/*
 * Binds the dialog to the IDD_ABOUTBOX template; data exchange is left to CDialog.
 */
#include "AboutDlg.h"

#include "resource.h"

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {}

void CAboutDlg::DoDataExchange(kwin::DataExchange* exchange) { CDialog::DoDataExchange(exchange); }
