// The backend that shows the windows with GTK 3, and web pages with
// WebKitGTK.
#pragma once

#include <kwin/Window.h>

#include <memory>

namespace kwin {

// Opens the display (GTK takes its own options off the command line);
// nullptr, after a message on standard error, when there is none.
//
// With the environment variable KWIN_GEOMETRY_FILE set, the main window's
// layout (window-relative rectangles of the menu bar, the bars, the view
// and each dialog-bar control) is written to that file whenever it changes,
// for tests that drive the window from outside. With KWIN_WEB_LOG_FILE set,
// the HTML view appends a line per event to that file: "committed URI" and
// "finished URI" for a page, "title TEXT", and "refused-navigation URI",
// "refused-window URI" or "refused-response URI" for what it would not do,
// "find TEXT", "find-next TEXT", "find-previous TEXT", "found N" or
// "not-found", and "find-closed" for the find bar, and "picked WORD" for a
// double-clicked word, and "printed URI" once a page printed with
// KWIN_PRINT_TO_FILE set has gone into that PDF file. With
// KWIN_PAINT_LOG_FILE set, the status bar appends "status TEXT" whenever
// its message pane is drawn with a new text, and an edit box "choices N
// FIRST" when the list of choices under it is drawn with a new list. The
// geometry file also holds "rowpitch ID PIXELS" for each list box of two
// rows or more.
std::unique_ptr<Backend> MakeGtkBackend(int& argc, char**& argv);

}  // namespace kwin
