// Peers of the GTK backend: each one owns the widget that shows one window
// object, mirrors its state and feeds the user's actions back into it.
#pragma once

#include <kwin/Framework.h>

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace kwin::gtk {

class GtkPeer : public Peer {
public:
    GtkPeer(CWnd& window, GtkWidget* widget);
    ~GtkPeer() override;

    GtkWidget* Widget() const { return widget_; }
    CWnd& Window() const { return window_; }
    // The widget that takes the keyboard focus (and is named for screen
    // readers); by default Widget().
    virtual GtkWidget* Focusable() const { return widget_; }
    // Containers place their children's widgets.
    virtual void AddChild(GtkPeer& child);

    void Update(Change what) override;

    static GtkPeer* Of(const CWnd* window) {
        return window ? static_cast<GtkPeer*>(window->GetPeer()) : nullptr;
    }

protected:
    // Set while the peer itself changes its widget, so that the widget's
    // signals are not taken for the user's doing.
    bool quiet_ = false;
    struct Quiet {
        explicit Quiet(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
        ~Quiet() { flag_ = old_; }
        bool& flag_;
        bool old_;
    };

    // The widget shown, hidden or made insensitive for the window's state;
    // by default Widget().
    virtual GtkWidget* Outer() const { return widget_; }
    void ApplyVisibility();

private:
    CWnd& window_;
    GtkWidget* widget_;
};

// Pixels per dialog unit for a dialog font.
struct DialogUnits {
    double x;  // pixels per horizontal unit
    double y;  // pixels per vertical unit
    int X(int units) const { return static_cast<int>(units * x + 0.5); }
    int Y(int units) const { return static_cast<int>(units * y + 0.5); }
};
DialogUnits UnitsFor(const kwin::DialogTemplate& tmpl);
// Gives a container of dialog controls the template's font and compact
// control padding.
void StyleDialogContainer(GtkWidget* widget, const kwin::DialogTemplate& tmpl);

// A GTK mnemonic label from a resource text: "&F" -> "_F", "_" -> "__";
// the part after "\t" (a key hint) is dropped.
std::string MnemonicLabel(const std::string& text);

// The peers.
std::unique_ptr<GtkPeer> MakeControlPeer(CControl& control);
std::unique_ptr<GtkPeer> MakeDialogBarPeer(CDialogBar& bar);
std::unique_ptr<GtkPeer> MakeStatusBarPeer(CStatusBar& bar);
std::unique_ptr<GtkPeer> MakeFramePeer(CFrameWnd& frame);
std::unique_ptr<GtkPeer> MakeHtmlViewPeer(CHtmlView& view);
std::unique_ptr<GtkPeer> MakePlainViewPeer(CView& view);
std::unique_ptr<GtkPeer> MakeDialogPeer(CDialog& dialog);

// Moves a control bar's widget to where its docking state says; raise
// brings a floating bar's window to the front.
void PlaceBar(CControlBar& bar, bool raise = false);

// Runs a callback from the main loop, unless the token has gone by then.
void Later(std::weak_ptr<bool> alive, std::function<void()> callback);

// Set (g_object_set_data) on a widget whose keys go to it before the
// frame's accelerators: the find bar's entry.
inline constexpr char kOwnKeys[] = "kwin-own-keys";

// Set on a widget that hands the keys it does not use back to its window
// after the fact (WebKit's view, from its web process): for Tab it has moved
// the focus on by then, and the window must not move it once more.
inline constexpr char kHandsKeysBack[] = "kwin-hands-keys-back";

// With KWIN_PAINT_LOG_FILE set, a line "WHAT TEXT" per thing drawn anew on
// screen (for tests that watch the window from outside).
bool PaintLogging();
void PaintLog(const char* what, const std::string& text);

// Tells the window when the user moves the keyboard focus into the widget.
void TrackFocus(GtkWidget* widget, CWnd& window);

// Redraws the whole window of a widget once a popup above it (a list of
// choices, a combo box's list, a menu) has closed: without a compositing
// window manager, the web view leaves what lay under the popup on screen.
void RedrawAfterPopup(GtkWidget* any);

}  // namespace kwin::gtk
