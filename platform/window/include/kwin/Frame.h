// The frame window: caption, menu bar, accelerators, control bars and the
// view in the middle.
#pragma once

#include <kwin/Bars.h>
#include <kwin/Resources.h>
#include <kwin/Window.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CView;
class CDocument;

namespace kwin {
class Canvas;  // drawing surface of a view (the backend's own)

// What a frame needs to make its view.
struct CreateContext {
    std::function<std::unique_ptr<CView>()> make_view;
    CDocument* document = nullptr;
};
}  // namespace kwin

class CFrameWnd : public CWnd {
public:
    CFrameWnd();
    ~CFrameWnd() override;

    // Makes the frame window with the menu, accelerators, icon and title of
    // resource resource_id. False when creation fails.
    bool LoadFrame(int resource_id, kwin::CreateContext* context);
    int ResourceId() const { return resource_id_; }

    CView* GetActiveView() const { return view_.get(); }
    CDocument* GetActiveDocument() const;

    // The title after the document's ("Lexivane"), and the caption made of
    // the document's title, " - " and it.
    const std::string& WindowTitle() const { return window_title_; }
    void SetWindowTitle(const std::string& title);
    void UpdateCaption();

    // The status bar (the child with kStatusBarId), or nullptr.
    CStatusBar* GetStatusBar() const;
    // The program's text in pane 0 of the status bar: it shows until the
    // program replaces it, and again after a menu prompt.
    void SetMessageText(const std::string& text);
    // What the program set there last, whatever a prompt shows meanwhile.
    const std::string& MessageText() const { return message_; }
    // A prompt over it (a menu item's, a control's under the pointer),
    // until MenuClosed.
    void ShowPrompt(const std::string& text);

    // Docking.
    void EnableDocking(unsigned sides) { dock_sides_ = sides; }
    unsigned DockingSides() const { return dock_sides_; }
    // side 0: the side the bar's align style names. False when the frame or
    // the bar does not allow that side.
    bool DockControlBar(CControlBar* bar, unsigned side = 0);
    bool FloatControlBar(CControlBar* bar);
    std::vector<CControlBar*> ControlBars() const;

    // The menu bar as shown: the recent-file list replaces its placeholder.
    kwin::Menu CurrentMenu() const;
    const std::vector<kwin::Accelerator>& Accelerators() const { return accelerators_; }

    // The state of a command for a menu item or a button.
    CCmdUI QueryCommand(int id);
    bool CommandHasCheck(int id);

    // User actions (the backend and tests call these):
    // a menu item or an accelerator's command; ignored while disabled.
    bool RunCommand(int id);
    // a key press; true when an accelerator took it.
    bool HandleKey(int key, unsigned modifiers);
    // a menu item is highlighted (its prompt shows), or the menu closed
    // (the program's text shows again; the idle text when it set none).
    void MenuSelect(int id);
    void MenuClosed();
    // the close box, or File > Exit.
    void Close();
    // the window has this size on screen (pixels): the first one it is
    // shown with, and each one the user gives it.
    void UserResized(int width, int height);

    // The window's size in pixels (0 by 0 until the backend tells); setting
    // it resizes the window.
    void SetSize(int width, int height);
    int Width() const { return width_; }
    int Height() const { return height_; }

    // Called just before the frame closes for good: what the program wants
    // to remember of it goes to the profile here.
    virtual void OnClose() {}

    // Routing: the active view, then the frame, then the application.
    bool RouteCommand(int id, kwin::Notify code) override;
    bool RouteUpdate(CCmdUI& ui) override;
    bool RouteHasCheck(int id) override;

    // Enables the dialog bars' buttons by their commands' state.
    void UpdateControlBars();

    void Destroy() override;

protected:
    bool PreCreateWindow(WindowParams& params) override;
    // Makes the view from the creation context.
    int OnCreate(const WindowParams& params) override;

private:
    int resource_id_ = 0;
    std::string window_title_;
    std::vector<kwin::Accelerator> accelerators_;
    kwin::CreateContext* context_ = nullptr;
    std::unique_ptr<CView> view_;
    unsigned dock_sides_ = 0;
    int width_ = 0, height_ = 0;
    std::string message_;
    bool has_message_ = false;
};
