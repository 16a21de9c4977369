// The base of the window layer: command routing, windows and the backend
// that shows them.
//
// Every window object keeps its whole state itself (text, visibility, list
// entries, selections, navigations...). A backend gives a window a peer
// that mirrors that state on screen and feeds the user's actions back in
// through the same public operations a test calls. With no backend (the
// headless one), the state is all there is.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class CWnd;
class CWinApp;
class CDialog;

namespace kwin {

// Standard command numbers the framework knows (those it handles itself,
// and those an application's menus and accelerators use by these numbers).
// <kwin/StandardIds.h> gives them their ID_* names.
enum StandardCommand : int {
    kCmdFileNew = 57600,
    kCmdFileOpen = 57601,
    kCmdFileClose = 57602,
    kCmdFileSave = 57603,
    kCmdFileSaveAs = 57604,
    kCmdRecentFileFirst = 57616,
    kCmdRecentFileLast = 57631,
    kCmdEditClear = 57632,
    kCmdEditClearAll = 57633,
    kCmdEditCopy = 57634,
    kCmdEditCut = 57635,
    kCmdEditFind = 57636,
    kCmdEditPaste = 57637,
    kCmdEditRepeat = 57640,
    kCmdEditReplace = 57641,
    kCmdEditSelectAll = 57642,
    kCmdEditUndo = 57643,
    kCmdEditRedo = 57644,
    kCmdWindowSplit = 57653,
    kCmdAppAbout = 57664,
    kCmdAppExit = 57665,
    kCmdNextPane = 57680,
    kCmdPrevPane = 57681,
    kCmdViewToolBar = 59392,
    kCmdViewStatusBar = 59393,
};

// Standard string numbers. The window layer's own texts are these strings
// of the application's table, in its language; the English in
// FrameworkText stands in for a string the table lacks. "%1" marks where
// a file name goes.
enum StandardString : int {
    kStrAppTitle = 57344,
    kStrIdleMessage = 57345,
    kStrUntitled = 61440,         // "Untitled": a new document's title
    kStrOpenFileTitle = 61442,    // "Open": the file chooser's title
    kStrSaveFileTitle = 61443,    // "Save As"
    kStrCannotOpenFile = 61700,   // "Cannot open the file \"%1\"."
    kStrCannotWriteFile = 61701,  // "Cannot write the file \"%1\"."
    kStrDockLeft = 61920,         // a control bar's menu: "Dock on the left"
    kStrDockRight = 61921,        // "Dock on the right"
    kStrDockTop = 61922,          // "Dock at the top"
    kStrDockBottom = 61923,       // "Dock at the bottom"
    kStrFloat = 61924,            // "Float"
    kStrCloseFindBar = 61930,     // the find bar's close button: "Close the find bar"
};

// The application's string id, or the window layer's English for it when
// the table lacks it; "%1" replaced by argument.
std::string FrameworkText(int id, const std::string& argument = std::string());

// Dialog results and the button identifiers that give them.
enum DialogResult : int { kIdOk = 1, kIdCancel = 2 };

// What a control tells its parent. A button click and a menu or
// accelerator command are both kCommand.
// kPick: an edit box's choice was picked (its text is the choice now).
enum class Notify : int { Command = 0, SelChange = 1, DblClk = 2, Change = 3, Pick = 4 };

// What changed in a window, for its peer.
enum class Change {
    Text,  // window text or caption
    Visible,
    Enabled,
    Items,  // list entries added or removed
    Selection,
    Navigate,  // HTML view: a new navigation was started
    Panes,     // status bar panes or their texts, indicator states
    Dock,      // control bar docking side or floating state
    Menu,      // menu bar contents (recent files)
    Focus,     // the program gave the window the keyboard focus
    Zoom,      // HTML view: the zoom level
    Find,      // HTML view: the find bar opened, closed or searches
    Size,      // frame: the program set the window's size
    Choices,   // edit box: the list of choices under it opened, closed or changed
    Raise,     // control bar: its floating window comes above the frame
    Print,     // HTML view: the program asks for the page to be printed
};

class Peer {
public:
    virtual ~Peer() = default;
    virtual void Update(Change what) = 0;
};

// Where a window is shown. The headless backend shows nothing.
class Backend {
public:
    virtual ~Backend() = default;

    // A peer for a window that has just been created (its parent already
    // has its own); nullptr for none.
    virtual std::unique_ptr<Peer> MakePeer(CWnd& window) = 0;

    // Runs the event loop until Quit().
    virtual void Run() = 0;
    virtual void Quit() = 0;

    // Shows a modal dialog whose controls have been created; returns when
    // the dialog has ended, with its result.
    virtual int RunModal(CDialog& dialog) = 0;

    // A file name chosen by the user; nullopt when the user cancelled.
    virtual std::optional<std::string> AskFileName(bool for_saving, const std::string& suggestion) = 0;

    // The framework's own error reports (a file that cannot be opened...).
    virtual void ReportError(const std::string& text) = 0;

    // Runs work on a thread of its own, then done on the user-interface
    // thread from the event loop, so that a slow call never freezes the
    // windows. work must not touch windows. This version runs both at once
    // on the caller's thread.
    virtual void RunInBackground(std::function<void()> work, std::function<void()> done);

    // Runs done on the user-interface thread once ms milliseconds have
    // passed, from the event loop. This version runs it at once.
    virtual void RunAfter(int ms, std::function<void()> done);
};

// The backend new windows get their peers from; nullptr = none.
Backend* CurrentBackend();
void SetBackend(Backend* backend);

}  // namespace kwin

// The state of a menu item or a control while the framework asks the
// command targets whether it is enabled or checked.
class CCmdUI {
public:
    explicit CCmdUI(int id) : id_(id) {}
    int Id() const { return id_; }
    void Enable(bool on = true) { enabled_ = on; }
    void SetCheck(bool on = true) { checked_ = on; }
    bool Enabled() const { return enabled_; }
    bool Checked() const { return checked_; }

private:
    int id_;
    bool enabled_ = false;
    bool checked_ = false;
};

// An object that handles commands and notifications by number. Handlers
// are registered in the constructor; routing offers a command to this
// target first and then to the ones behind it.
class CCmdTarget {
public:
    CCmdTarget() = default;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;
    virtual ~CCmdTarget() = default;

    // True when some target on the route handled it.
    virtual bool RouteCommand(int id, kwin::Notify code);
    // True when some target on the route knows the command; ui holds its
    // state then. A command that nobody knows is disabled.
    virtual bool RouteUpdate(CCmdUI& ui);
    // True when some target on the route updates the command's check mark.
    virtual bool RouteHasCheck(int id);

protected:
    void OnCommand(int id, std::function<void()> handler);
    void OnCommandRange(int first, int last, std::function<void(int)> handler);
    void OnNotify(int id, kwin::Notify code, std::function<void()> handler);
    // Update handler: sets the command's enabled state and check mark.
    void OnUpdate(int id, std::function<void(CCmdUI&)> handler, bool sets_check = false);

    // This target's own tables only.
    bool HandleHere(int id, kwin::Notify code);
    bool UpdateHere(CCmdUI& ui);
    bool HasCheckHere(int id) const;

private:
    struct Range {
        int first, last;
        std::function<void(int)> handler;
    };
    std::map<std::pair<int, int>, std::function<void()>> handlers_;
    std::vector<Range> ranges_;
    std::map<int, std::pair<std::function<void(CCmdUI&)>, bool>> updates_;
};

// How a window is to be made (PreCreateWindow may change it).
struct WindowParams {
    std::string text;
    int x = -1, y = -1;         // -1 = the backend's choice
    int width = 0, height = 0;  // 0 = the backend's choice
    unsigned style = 0;
};

class CWnd : public CCmdTarget {
public:
    CWnd() = default;
    ~CWnd() override;

    int GetId() const { return id_; }
    CWnd* GetParent() const { return parent_; }
    bool IsCreated() const { return created_; }

    const std::string& GetText() const { return text_; }
    void SetText(const std::string& text);

    bool IsVisible() const { return visible_; }
    void Show(bool visible);
    bool IsEnabled() const { return enabled_; }
    void Enable(bool enabled);
    // Gives the window the keyboard focus; GetFocus is the window the
    // program gave it to last (nullptr once that one is destroyed).
    void SetFocus();
    static CWnd* GetFocus();
    // The user moved the keyboard focus here (backends call this).
    void UserFocused();

    // The direct child window with that identifier, or nullptr.
    CWnd* FindChild(int id) const;
    const std::vector<CWnd*>& Children() const { return children_; }

    // Destroys the window's peer and its children's, and detaches it from
    // its parent. The object itself stays (its owner deletes it).
    virtual void Destroy();

    // For backends.
    kwin::Peer* GetPeer() const { return peer_.get(); }
    void SetPeer(std::unique_ptr<kwin::Peer> peer) { peer_ = std::move(peer); }

    // A child tells its parent about a user action.
    virtual void OnChildNotify(int id, kwin::Notify code);

protected:
    // Makes the window: PreCreateWindow, attach to the parent, peer,
    // OnCreate. False when any step fails (nothing is left attached).
    bool CreateWindow(CWnd* parent, int id, WindowParams params);
    virtual bool PreCreateWindow(WindowParams& params);
    // 0 on success, -1 on failure.
    virtual int OnCreate(const WindowParams& params);

    void Changed(kwin::Change what);
    // Sends a notification to the parent.
    void NotifyParent(kwin::Notify code);
    void SetTextQuietly(const std::string& text) { text_ = text; }

private:
    void Attach(CWnd* parent);
    void DetachFromParent();

    int id_ = 0;
    CWnd* parent_ = nullptr;
    std::vector<CWnd*> children_;
    std::string text_;
    bool visible_ = true;
    bool enabled_ = true;
    bool created_ = false;
    std::unique_ptr<kwin::Peer> peer_;
};
