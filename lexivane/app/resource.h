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

// Commands added at the end of the View menu.
#define ID_VIEW_BACK 32771
#define ID_VIEW_FORWARD 32772
#define ID_VIEW_PREV_ITEMS 32773
#define ID_VIEW_NEXT_ITEMS 32774
#define ID_VIEW_ZOOM_IN 32775
#define ID_VIEW_ZOOM_OUT 32776
#define ID_VIEW_ZOOM_RESET 32777
#define ID_VIEW_KEYWORD_HISTORY 32778
#define ID_VIEW_REMEMBER_CHOICES 32779
#define ID_VIEW_SEARCH_PANE 32780
#define ID_VIEW_FLOAT_PANE 32781
#define ID_VIEW_EVERY_DICTIONARY 32782
#define ID_VIEW_FAVOURITE 32783
#define ID_VIEW_FAVOURITES 32784
#define ID_VIEW_SPEAK 32785

// Commands added at the end of the File menu.
#define ID_FILE_PRINT_ENTRY 32790
#define ID_FILE_SAVE_ENTRY 32791
#define ID_FILE_EXPORT_FAVOURITES 32792
