// The window layer's standard command, indicator and string numbers under
// the ID_* names an application's resource header uses, as MFC's afxres.h
// gives them. The numbers themselves live in <kwin/Window.h> and
// <kwin/Bars.h>.
#pragma once

#include <kwin/Bars.h>
#include <kwin/Window.h>

// Global aliases for constants of namespace kwin, each initialised from its kwin counterpart so
// that both spellings keep the same value, and usable in case labels and array bounds because they
// are compile-time constants.
inline constexpr int ID_FILE_NEW = kwin::kCmdFileNew;
inline constexpr int ID_FILE_OPEN = kwin::kCmdFileOpen;
inline constexpr int ID_FILE_CLOSE = kwin::kCmdFileClose;
inline constexpr int ID_FILE_SAVE = kwin::kCmdFileSave;
inline constexpr int ID_FILE_SAVE_AS = kwin::kCmdFileSaveAs;
// Only the two ends of the recent-file range are named here; code that handles an entry between
// them has to compare against both ends.
inline constexpr int ID_FILE_MRU_FILE1 = kwin::kCmdRecentFileFirst;
inline constexpr int ID_FILE_MRU_FILE16 = kwin::kCmdRecentFileLast;
inline constexpr int ID_EDIT_CLEAR = kwin::kCmdEditClear;
inline constexpr int ID_EDIT_CLEAR_ALL = kwin::kCmdEditClearAll;
inline constexpr int ID_EDIT_COPY = kwin::kCmdEditCopy;
inline constexpr int ID_EDIT_CUT = kwin::kCmdEditCut;
inline constexpr int ID_EDIT_FIND = kwin::kCmdEditFind;
inline constexpr int ID_EDIT_PASTE = kwin::kCmdEditPaste;
inline constexpr int ID_EDIT_REPEAT = kwin::kCmdEditRepeat;
inline constexpr int ID_EDIT_REPLACE = kwin::kCmdEditReplace;
inline constexpr int ID_EDIT_SELECT_ALL = kwin::kCmdEditSelectAll;
inline constexpr int ID_EDIT_UNDO = kwin::kCmdEditUndo;
inline constexpr int ID_EDIT_REDO = kwin::kCmdEditRedo;
inline constexpr int ID_WINDOW_SPLIT = kwin::kCmdWindowSplit;
inline constexpr int ID_APP_ABOUT = kwin::kCmdAppAbout;
inline constexpr int ID_APP_EXIT = kwin::kCmdAppExit;
inline constexpr int ID_NEXT_PANE = kwin::kCmdNextPane;
inline constexpr int ID_PREV_PANE = kwin::kCmdPrevPane;
inline constexpr int ID_VIEW_TOOLBAR = kwin::kCmdViewToolBar;
// Also the default child identifier of the status bar, since kStatusBarId is defined from the same
// constant; changing one changes the other.
inline constexpr int ID_VIEW_STATUS_BAR = kwin::kCmdViewStatusBar;

// Zero marks the message pane in the array given to CStatusBar::SetIndicators, so it needs no
// string resource.
inline constexpr int ID_SEPARATOR = kwin::kIndicatorSeparator;
// Each indicator number is both the pane's identifier and the key of its text: 59137 in the
// SetIndicators array makes the Caps pane and needs string resource 59137, or the call returns
// false.
inline constexpr int ID_INDICATOR_EXT = kwin::kIndicatorExtend;
inline constexpr int ID_INDICATOR_CAPS = kwin::kIndicatorCaps;
inline constexpr int ID_INDICATOR_NUM = kwin::kIndicatorNum;
inline constexpr int ID_INDICATOR_SCRL = kwin::kIndicatorScroll;
inline constexpr int ID_INDICATOR_OVR = kwin::kIndicatorOverwrite;
inline constexpr int ID_INDICATOR_REC = kwin::kIndicatorRecord;
inline constexpr int ID_INDICATOR_KANA = kwin::kIndicatorKana;

// Keys into the string table, not commands to route.
inline constexpr int IDS_APP_TITLE = kwin::kStrAppTitle;
inline constexpr int IDS_IDLEMESSAGE = kwin::kStrIdleMessage;
