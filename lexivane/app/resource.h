// Resource and control identifiers of Lexivane. The framework's standard
// commands, indicators and strings come from the window layer.
#pragma once

#include <kwin/StandardIds.h>

#define IDR_MAINFRAME 128
#define IDD_ABOUTBOX 100
#define IDD_SEARCHBAR 103

#define IDC_SEARCH 1000
#define IDC_KEYWORD 1001
#define IDC_DICTIONARY 1004
#define IDC_CONDITION 1005
#define IDC_CANDIDATES 1006
