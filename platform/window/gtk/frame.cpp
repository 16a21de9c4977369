// The frame window with its menu bar, accelerators and docking areas, the
// status bar and the plain view.
#include "gtk_peer.h"

#include <kwin/FileReplace.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace kwin::gtk {

namespace {

// ---- Keys ------------------------------------------------------------------

// The window layer's key codes of GDK's named keys (keypad ones included).
struct NamedKey {
    guint keyval;
    int code;
};
// KeyCode searches this table before its general rules. Several keyvals may share one code:
// GDK_KEY_equal and GDK_KEY_plus both give kKeyPlus, so it does not matter which of the two a
// keyboard layout sends.
const NamedKey kNamedKeys[] = {
    {GDK_KEY_Return, kwin::kKeyReturn},
    {GDK_KEY_KP_Enter, kwin::kKeyReturn},
    {GDK_KEY_ISO_Enter, kwin::kKeyReturn},
    {GDK_KEY_BackSpace, kwin::kKeyBackspace},
    {GDK_KEY_Delete, kwin::kKeyDelete},
    {GDK_KEY_KP_Delete, kwin::kKeyDelete},
    {GDK_KEY_Insert, kwin::kKeyInsert},
    {GDK_KEY_KP_Insert, kwin::kKeyInsert},
    {GDK_KEY_Escape, kwin::kKeyEscape},
    {GDK_KEY_Tab, kwin::kKeyTab},
    {GDK_KEY_ISO_Left_Tab, kwin::kKeyTab},
    {GDK_KEY_Left, kwin::kKeyLeft},
    {GDK_KEY_KP_Left, kwin::kKeyLeft},
    {GDK_KEY_Right, kwin::kKeyRight},
    {GDK_KEY_KP_Right, kwin::kKeyRight},
    {GDK_KEY_Page_Up, kwin::kKeyPageUp},
    {GDK_KEY_KP_Page_Up, kwin::kKeyPageUp},
    {GDK_KEY_Page_Down, kwin::kKeyPageDown},
    {GDK_KEY_KP_Page_Down, kwin::kKeyPageDown},
    {GDK_KEY_plus, kwin::kKeyPlus},
    {GDK_KEY_equal, kwin::kKeyPlus},
    {GDK_KEY_KP_Add, kwin::kKeyPlus},
    {GDK_KEY_minus, kwin::kKeyMinus},
    {GDK_KEY_KP_Subtract, kwin::kKeyMinus},
    {GDK_KEY_Up, kwin::kKeyUp},
    {GDK_KEY_KP_Up, kwin::kKeyUp},
    {GDK_KEY_Down, kwin::kKeyDown},
    {GDK_KEY_KP_Down, kwin::kKeyDown},
    // The keypad's digits are the digits (Ctrl+KP_0 is Ctrl+0).
    {GDK_KEY_KP_0, '0'},
    {GDK_KEY_KP_1, '1'},
    {GDK_KEY_KP_2, '2'},
    {GDK_KEY_KP_3, '3'},
    {GDK_KEY_KP_4, '4'},
    {GDK_KEY_KP_5, '5'},
    {GDK_KEY_KP_6, '6'},
    {GDK_KEY_KP_7, '7'},
    {GDK_KEY_KP_8, '8'},
    {GDK_KEY_KP_9, '9'},
};

// Returns 0 for a keyval without a code, and the frame then leaves the event to GTK. Case is
// folded, so 'n' and 'N' both give 'N'; whether Shift was held is told by Modifiers alone.
int KeyCode(guint keyval) {
    for (const NamedKey& key : kNamedKeys)
        if (key.keyval == keyval) return key.code;
    // GDK numbers F1 to F12 in a row, and the window layer's codes must do so too: F5 becomes
    // kKeyF1 + 4.
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12)
        return kwin::kKeyF1 + static_cast<int>(keyval - GDK_KEY_F1);
    // The keyvals of Latin letters and digits equal their ASCII codes, so after the range check
    // the value can be returned as it is. Digits pass through the upper-casing unchanged.
    guint upper = gdk_keyval_to_upper(keyval);
    if ((upper >= 'A' && upper <= 'Z') || (upper >= '0' && upper <= '9')) return static_cast<int>(upper);
    return 0;
}

// Keeps Ctrl, Shift and Alt only. The other state bits, such as Caps Lock, Num Lock and pressed
// mouse buttons, are dropped so that they cannot spoil the match with an accelerator.
unsigned Modifiers(guint state) {
    unsigned mods = 0;
    if (state & GDK_CONTROL_MASK) mods |= kwin::kModCtrl;
    if (state & GDK_SHIFT_MASK) mods |= kwin::kModShift;
    if (state & GDK_MOD1_MASK) mods |= kwin::kModAlt;
    return mods;
}

// "Ctrl+N" of a menu text's key hint, for the hint shown beside the item.
bool ParseKeyHint(const std::string& hint, guint* key, GdkModifierType* mods) {
    *mods = static_cast<GdkModifierType>(0);
    // Modifiers are cut off the front one by one: "Ctrl+Shift+S" becomes "Shift+S", then "S", with
    // both masks collected in *mods.
    std::string rest = hint;
    for (;;) {
        auto plus = rest.find('+');
        // A '+' at the very end is the key itself and no separator. "Ctrl++" loses "Ctrl+" in the
        // first round, and the "+" that remains ends the loop and is turned into "plus" below.
        if (plus == std::string::npos || plus + 1 >= rest.size()) break;
        // An unknown modifier name fails the whole hint. *key is not written then and *mods may
        // hold the modifiers read so far, so neither is to be used after a false return.
        std::string mod = rest.substr(0, plus);
        if (mod == "Ctrl")
            *mods = static_cast<GdkModifierType>(*mods | GDK_CONTROL_MASK);
        else if (mod == "Shift")
            *mods = static_cast<GdkModifierType>(*mods | GDK_SHIFT_MASK);
        else if (mod == "Alt")
            *mods = static_cast<GdkModifierType>(*mods | GDK_MOD1_MASK);
        else
            return false;
        rest = rest.substr(plus + 1);
    }
    // Key names as menus spell them, and as GDK does.
    const std::pair<const char*, const char*> kAliases[] = {
        {"+", "plus"}, {"-", "minus"}, {"PageUp", "Page_Up"}, {"PageDown", "Page_Down"}};
    // A single letter is lower-cased for the lookup, since the upper-case name stands for the
    // shifted keyval: "N" is looked up as "n". Longer names such as "F5" go to GDK unchanged.
    for (const auto& [shown, gdk] : kAliases)
        if (rest == shown) rest = gdk;
    *key = gdk_keyval_from_name(
        rest.size() == 1 ? std::string(1, static_cast<char>(std::tolower(rest[0]))).c_str() : rest.c_str());
    // GDK answers an unknown key name with GDK_KEY_VoidSymbol, which counts as a failed parse
    // here.
    return *key != GDK_KEY_VoidSymbol && *key != 0;
}

// ---- Status bar --------------------------------------------------------------

class StatusBarPeer : public GtkPeer {
public:
    explicit StatusBarPeer(CStatusBar& bar) : GtkPeer(bar, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2)) {
        gtk_widget_set_name(Widget(), "kwin-status-bar");
        gtk_container_set_border_width(GTK_CONTAINER(Widget()), 2);
        GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
        // The keymap reports each change of the lock keys, even when the window does not have the
        // focus. The handler gets a raw pointer to this peer, so its id is kept for disconnecting.
        keymap_handler_ = g_signal_connect(
            keymap, "state-changed",
            G_CALLBACK(+[](GdkKeymap*, gpointer self) { static_cast<StatusBarPeer*>(self)->ReadLocks(); }),
            this);
        ApplyVisibility();
    }
    // The keymap belongs to the display and outlives this peer. With the handler left connected,
    // the next press of Caps Lock would call into a destroyed object.
    ~StatusBarPeer() override {
        g_signal_handler_disconnect(gdk_keymap_get_for_display(gdk_display_get_default()), keymap_handler_);
    }
    void Update(Change what) override {
        // The pane widgets are brought up to date first, then the base class gets the change like
        // any other.
        if (what == Change::Panes) Refresh();
        GtkPeer::Update(what);
    }

private:
    // Builds the pane widgets when the number of panes differs from what is shown, as on the first
    // call, and otherwise only sets new texts. Frequent message changes therefore create no
    // widgets.
    void Refresh() {
        auto& bar = static_cast<CStatusBar&>(Window());
        if (static_cast<int>(labels_.size()) != bar.PaneCount()) {
            // Destroying a frame destroys the label inside it as well, so labels_ only needs
            // clearing. Both vectors must be emptied together, as they share the pane index.
            for (GtkWidget* w : frames_) gtk_widget_destroy(w);
            frames_.clear();
            labels_.clear();
            for (int i = 0; i < bar.PaneCount(); ++i) {
                GtkWidget* label = gtk_label_new("");
                gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
                GtkWidget* frame = gtk_frame_new(nullptr);
                gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_IN);
                gtk_container_add(GTK_CONTAINER(frame), label);
                // The separator pane is the one for messages. It takes the width left over and
                // cuts long text with an ellipsis, so a long message cannot widen the window.
                bool message = bar.PaneId(i) == kwin::kIndicatorSeparator;
                // An indicator pane has a fixed width instead: a text of 3 characters gets room
                // for 4. Characters are counted, not UTF-8 bytes, so accented letters do not make
                // the pane too wide.
                if (message) {
                    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
                    gtk_widget_set_hexpand(frame, TRUE);
                    if (PaintLogging())
                        g_signal_connect(
                            label, "draw", G_CALLBACK(+[](GtkWidget* l, cairo_t*, gpointer self) {
                                static_cast<StatusBarPeer*>(self)->Painted(gtk_label_get_text(GTK_LABEL(l)));
                                // FALSE lets the label go on to draw itself; TRUE would leave the
                                // pane blank.
                                return FALSE;
                            }),
                            this);
                } else {
                    // As wide as the indicator's text, whether it shows or not.
                    gtk_label_set_width_chars(
                        GTK_LABEL(label),
                        static_cast<int>(g_utf8_strlen(bar.IndicatorText(i).c_str(), -1)) + 1);
                }
                gtk_widget_set_margin_start(label, 3);
                gtk_widget_set_margin_end(label, 3);
                // The flag serves as both expand and fill, so of all panes only a message pane
                // grows with the bar.
                gtk_box_pack_start(GTK_BOX(Widget()), frame, message, message, 0);
                gtk_widget_show_all(frame);
                frames_.push_back(frame);
                labels_.push_back(label);
            }
            // New panes need the current lock states, as the keymap signals only changes. This
            // comes after labels_ is filled: if setting a state leads back into Refresh, the
            // counts already match and nothing is rebuilt.
            ReadLocks();
        }
        for (int i = 0; i < bar.PaneCount(); ++i)
            gtk_label_set_text(GTK_LABEL(labels_[static_cast<size_t>(i)]), bar.GetPaneText(i).c_str());
    }
    // Reads all three locks each time, since the signal does not say which one changed.
    void ReadLocks() {
        auto& bar = static_cast<CStatusBar&>(Window());
        GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
        bar.SetIndicatorState(kwin::kIndicatorCaps, gdk_keymap_get_caps_lock_state(keymap));
        bar.SetIndicatorState(kwin::kIndicatorNum, gdk_keymap_get_num_lock_state(keymap));
        bar.SetIndicatorState(kwin::kIndicatorScroll, gdk_keymap_get_scroll_lock_state(keymap));
    }

    // The message pane was drawn on screen: a line per text drawn.
    void Painted(const char* text) {
        // GTK redraws a label for many reasons, such as a window uncovered. Comparing with the
        // last text logged leaves one line per change: "A" drawn three times, then "B", gives two
        // lines.
        if (!text || painted_ == text) return;
        painted_ = text;
        PaintLog("status", text);
    }

    // frames_ and labels_ run in step, one entry per pane. The box owns the widgets; these
    // pointers are borrowed.
    std::vector<GtkWidget*> frames_;
    std::vector<GtkWidget*> labels_;
    gulong keymap_handler_ = 0;
    std::string painted_;
};

// A bare drawing area for a view without content of its own. It expands both ways to fill the
// frame's centre.
class PlainViewPeer : public GtkPeer {
public:
    explicit PlainViewPeer(CView& view) : GtkPeer(view, gtk_drawing_area_new()) {
        gtk_widget_set_hexpand(Widget(), TRUE);
        gtk_widget_set_vexpand(Widget(), TRUE);
        ApplyVisibility();
    }
};

// ---- Frame -------------------------------------------------------------------

class FramePeer : public GtkPeer {
public:
    explicit FramePeer(CFrameWnd& frame) : GtkPeer(frame, gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
        GtkWindow* window = GTK_WINDOW(Widget());
        gtk_window_set_title(window, frame.GetText().c_str());
        // The size the window starts with, unless a Change::Size arrives with the frame's own.
        gtk_window_set_default_size(window, 960, 680);
        if (CWinApp* app = kwin::CurrentApp())
            if (const std::string* icon = app->Resources().FindIcon(frame.ResourceId()))
                gtk_window_set_icon_name(window, icon->c_str());

        // From top to bottom the column holds the menu bar, the top dock, the middle row, the
        // bottom dock and the status area. Only the middle row expands, and in it only the centre,
        // so resizing the window goes to the view while docked bars keep their natural size.
        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        menubar_ = gtk_menu_bar_new();
        gtk_widget_set_name(menubar_, "kwin-menu-bar");
        dock_top_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        GtkWidget* middle = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        dock_left_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        center_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        dock_right_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        dock_bottom_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        status_area_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_box_pack_start(GTK_BOX(middle), dock_left_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(middle), center_, TRUE, TRUE, 0);
        gtk_box_pack_start(GTK_BOX(middle), dock_right_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(column), menubar_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(column), dock_top_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(column), middle, TRUE, TRUE, 0);
        gtk_box_pack_start(GTK_BOX(column), dock_bottom_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(column), status_area_, FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(window), column);
        // Shows what is inside the window but not the window itself, whose visibility follows the
        // frame's state.
        gtk_widget_show_all(column);

        BuildMenu();
        // Connected once to the menu bar, not to its items: BuildMenu replaces the items but keeps
        // the bar, so this handler survives a change of menu.
        g_signal_connect(menubar_, "deactivate", G_CALLBACK(+[](GtkMenuShell*, gpointer self) {
                             auto* peer = static_cast<FramePeer*>(self);
                             static_cast<CFrameWnd&>(peer->Window()).MenuClosed();
                             RedrawAfterPopup(peer->Widget());
                         }),
                         this);
        // Runs before the window's own key handling, so TRUE from Key keeps GTK from using the key
        // for mnemonics, focus moves or the focused widget.
        g_signal_connect(window, "key-press-event",
                         G_CALLBACK(+[](GtkWidget* w, GdkEventKey* e, gpointer self) {
                             return static_cast<FramePeer*>(self)->Key(GTK_WINDOW(w), e);
                         }),
                         this);
        g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
                             auto* peer = static_cast<FramePeer*>(self);
                             CFrameWnd* frame = &static_cast<CFrameWnd&>(peer->Window());
                             // Closing may destroy this peer and its window, which must not happen
                             // while GTK is still emitting a signal on them. The close therefore
                             // waits for the main loop, and TRUE below stops GTK from destroying
                             // the window by itself.
                             Later(peer->alive_, [frame] { frame->Close(); });
                             return gboolean(TRUE);
                         }),
                         this);
        // Every size the window takes on screen, its first one included.
        g_signal_connect(
            window, "size-allocate", G_CALLBACK(+[](GtkWidget* w, GdkRectangle*, gpointer self) {
                int width = 0;
                int height = 0;
                // Asks for the window's size and does not use the allocation, which can include
                // decorations drawn by GTK. This is the measure gtk_window_resize takes, so a size
                // handed back later gives the same window.
                gtk_window_get_size(GTK_WINDOW(w), &width, &height);
                static_cast<CFrameWnd&>(static_cast<FramePeer*>(self)->Window()).UserResized(width, height);
            }),
            this);
        // The floating bars come up with the frame, above it, the focus
        // in theirs (where the program put it).
        g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                             auto* peer = static_cast<FramePeer*>(self);
                             // Place shows a floating window only once the frame is mapped, so
                             // bars that were floating earlier are still hidden. Waiting for the
                             // main loop lets the mapping finish first.
                             Later(peer->alive_, [peer] {
                                 for (CControlBar* bar : peer->bars_)
                                     if (bar->IsFloating()) peer->Place(*bar, true);
                             });
                         }),
                         this);
        if (const char* file = std::getenv("KWIN_GEOMETRY_FILE"); file && *file) {
            geometry_file_ = file;
            g_signal_connect(window, "size-allocate",
                             G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer self) {
                                 auto* peer = static_cast<FramePeer*>(self);
                                 // Deferred so that the positions are read after the layout pass
                                 // is over. Repeated calls cost little, as WriteGeometry drops a
                                 // text equal to the last one.
                                 Later(peer->alive_, [peer] { peer->WriteGeometry(); });
                             }),
                             this);
        }
    }

    // The floating windows are toplevels, not children of the frame's widget, so they do not go
    // away with it. Their key handlers also point to this peer.
    ~FramePeer() override {
        for (auto& [bar, window] : floating_) gtk_widget_destroy(window);
    }

    // Sorts a child into its area by the type of its window; a child of another type is not
    // placed. The status bar is tested before CControlBar, so it cannot end up in bars_ or a dock.
    void AddChild(GtkPeer& child) override {
        CWnd& w = child.Window();
        if (dynamic_cast<CView*>(&w)) {
            gtk_box_pack_start(GTK_BOX(center_), child.Widget(), TRUE, TRUE, 0);
        } else if (dynamic_cast<CStatusBar*>(&w)) {
            gtk_box_pack_start(GTK_BOX(status_area_), child.Widget(), FALSE, FALSE, 0);
        } else if (auto* bar = dynamic_cast<CControlBar*>(&w)) {
            // The pointer is borrowed and stays in bars_ for the life of this peer, which uses it
            // each time the frame is mapped. The bar must therefore not go away earlier.
            bars_.push_back(bar);
            Place(*bar);
        }
    }

    void Update(Change what) override {
        auto& frame = static_cast<CFrameWnd&>(Window());
        switch (what) {
        case Change::Text: gtk_window_set_title(GTK_WINDOW(Widget()), frame.GetText().c_str()); break;
        case Change::Menu: BuildMenu(); break;
        // The default size counts for a window not shown yet, the resize for one on screen.
        // Setting both spares the caller from knowing which case it is.
        case Change::Size:
            gtk_window_set_default_size(GTK_WINDOW(Widget()), frame.Width(), frame.Height());
            gtk_window_resize(GTK_WINDOW(Widget()), frame.Width(), frame.Height());
            break;
        default: break;
        }
        GtkPeer::Update(what);
    }

    // A bar moved: to another side, or into a window of its own.
    void Place(CControlBar& bar, bool raise = false) {
        // A bar without a peer has no widget to move yet; AddChild places it once its peer is
        // added.
        GtkPeer* peer = GtkPeer::Of(&bar);
        if (!peer) return;
        GtkWidget* w = peer->Widget();
        GtkWidget* target = nullptr;
        if (bar.IsFloating()) {
            // A reference into the map: the first lookup inserts null, and the assignment below
            // stores the new window in the map itself. Later calls find that window and use it
            // again.
            GtkWidget*& window = floating_[&bar];
            if (!window) {
                window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
                gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(Widget()));
                gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_UTILITY);
                // A window that cannot be resized by hand takes the size its content asks for, so
                // it fits the bar.
                gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
                g_object_set_data(G_OBJECT(window), "kwin-bar", &bar);
                // Keys pressed in the floating pane are the frame's, as when it is docked.
                g_signal_connect(window, "key-press-event",
                                 G_CALLBACK(+[](GtkWidget* w, GdkEventKey* e, gpointer self) {
                                     return static_cast<FramePeer*>(self)->Key(GTK_WINDOW(w), e);
                                 }),
                                 this);
                // Closing the bar's window docks it back where it may go.
                g_signal_connect(
                    window, "delete-event", G_CALLBACK(+[](GtkWidget* win, GdkEvent*, gpointer) {
                        // The bar comes from the window's data because this handler is connected
                        // without a peer. TRUE keeps GTK from destroying the window, which
                        // floating_ still points to.
                        auto* b = static_cast<CControlBar*>(g_object_get_data(G_OBJECT(win), "kwin-bar"));
                        if (CFrameWnd* f = b->GetFrame()) f->DockControlBar(b);
                        return gboolean(TRUE);
                    }),
                    nullptr);
            }
            target = window;
        } else {
            // Any side other than right, top and bottom counts as left, so target is not null from
            // here on.
            unsigned side = bar.DockedSide();
            target = side == kwin::kDockRight    ? dock_right_
                     : side == kwin::kDockTop    ? dock_top_
                     : side == kwin::kDockBottom ? dock_bottom_
                                                 : dock_left_;
        }
        GtkWidget* parent = gtk_widget_get_parent(w);
        // A widget already in the right place is left alone. Taking it out and packing it again
        // would move it behind the other bars of its side.
        if (parent != target) {
            // Removing a widget drops its container's reference, which may be the last one. The
            // extra reference keeps the widget alive until the new parent holds it.
            g_object_ref(w);
            if (parent) gtk_container_remove(GTK_CONTAINER(parent), w);
            if (GTK_IS_BOX(target))
                gtk_box_pack_start(GTK_BOX(target), w, FALSE, FALSE, 0);
            else
                gtk_container_add(GTK_CONTAINER(target), w);
            g_object_unref(w);
        }
        if (bar.IsFloating()) {
            // Not before the frame: a window manager stacks a window mapped
            // after its transient one above it.
            if (gtk_widget_get_mapped(Widget())) {
                // While the frame is not mapped this is skipped, and the frame's "map" handler
                // calls Place again later.
                gtk_widget_show(target);
                if (raise) gtk_window_present(GTK_WINDOW(target));
            }
        } else if (auto it = floating_.find(&bar); it != floating_.end()) {
            // Hidden and not destroyed: the window stays in floating_ for the next time the bar
            // floats.
            gtk_widget_hide(it->second);
        }
    }

private:
    // Serves the frame's window and the floating ones, so the focus is looked up in the window the
    // key came from. The key is offered to an entry's input method, then to a widget marked
    // kOwnKeys, then to the frame's accelerators. TRUE ends the handling; FALSE passes the key on
    // to GTK.
    gboolean Key(GtkWindow* window, GdkEventKey* event) {
        // An input method composing text in the focused entry keeps its keys.
        GtkWidget* focus = gtk_window_get_focus(window);
        if (focus && GTK_IS_ENTRY(focus) && gtk_entry_im_context_filter_keypress(GTK_ENTRY(focus), event))
            return gboolean(TRUE);
        // The widget sees the key before the accelerators do, and only what it does not use goes
        // on. Without this an accelerator on the same key would win over the widget.
        if (focus && g_object_get_data(G_OBJECT(focus), kOwnKeys) &&
            gtk_window_propagate_key_event(window, event))
            return gboolean(TRUE);
        // A Tab seen while such a widget has the focus has its time noted and goes on to it. Say
        // the time is 5000: if a Tab of time 5000 comes back with the focus elsewhere, it is
        // swallowed, while a new Tab has a later time and works as usual. Time 0 means no time,
        // and is also what handed_tab_ starts with, so it does not count as a match.
        if (event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_ISO_Left_Tab) {
            if (focus && g_object_get_data(G_OBJECT(focus), kHandsKeysBack))
                handed_tab_ = event->time;
            else if (event->time == handed_tab_ && event->time != 0)
                return gboolean(TRUE);  // the same Tab, back: the focus has moved on already
        }
        int key = KeyCode(event->keyval);
        if (!key) return FALSE;
        unsigned mods = Modifiers(event->state);
        // Shift is how a keypad digit is typed with Num Lock off: it stays the digit.
        if (event->keyval >= GDK_KEY_KP_0 && event->keyval <= GDK_KEY_KP_9) mods &= ~kwin::kModShift;
        auto& frame = static_cast<CFrameWnd&>(Window());
        // Ctrl+N arrives here as 'N' with kModCtrl. A key the frame has no use for gives FALSE and
        // still reaches the focused widget.
        return frame.HandleKey(key, mods) ? TRUE : FALSE;
    }

    // What the signal handlers of one command item need. The items hold plain pointers to it,
    // while items_ owns it.
    struct ItemData {
        FramePeer* peer;
        int command;
        // Disabled by the menu itself. UpdateItems keeps such an item insensitive even if its
        // command is enabled.
        bool grayed;
    };

    // Replaces all the menu bar's items with the frame's current menu. The old widgets go first
    // and their ItemData after them, because the widgets' handlers point into items_.
    void BuildMenu() {
        auto& frame = static_cast<CFrameWnd&>(Window());
        GList* old = gtk_container_get_children(GTK_CONTAINER(menubar_));
        // The list is a copy of the children, so destroying them while walking it is fine. It has
        // to be freed separately.
        for (GList* l = old; l; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
        g_list_free(old);
        items_.clear();
        for (const auto& popup : frame.CurrentMenu().popups)
            gtk_menu_shell_append(GTK_MENU_SHELL(menubar_), MakeItem(popup));
        gtk_widget_show_all(menubar_);
    }

    // Builds one item and, for a popup, its whole submenu by calling itself. Only command items
    // get an ItemData; separators and popups return earlier.
    GtkWidget* MakeItem(const kwin::MenuItem& item) {
        auto& frame = static_cast<CFrameWnd&>(Window());
        if (item.kind == kwin::MenuItem::Kind::Separator) return gtk_separator_menu_item_new();
        // The kind of widget is settled when the menu is built, so a command that can be checked
        // must say so by then. The check mark itself is set each time the menu opens.
        GtkWidget* mi = (item.kind == kwin::MenuItem::Kind::Command && frame.CommandHasCheck(item.command))
                            ? gtk_check_menu_item_new()
                            : gtk_menu_item_new();
        // The accelerator is only shown here and not registered with GTK. The key press itself is
        // handled by Key, so a command does not run twice.
        GtkWidget* label = gtk_accel_label_new("");
        gtk_label_set_text_with_mnemonic(GTK_LABEL(label), MnemonicLabel(item.text).c_str());
        gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
        // For "&New\tCtrl+N" the label shows "New" with N as its mnemonic, and the part after the
        // tab is parsed into the hint. A hint that cannot be parsed is left out.
        auto tab = item.text.find('\t');
        guint key = 0;
        GdkModifierType mods;
        if (tab != std::string::npos && ParseKeyHint(item.text.substr(tab + 1), &key, &mods))
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
        gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), mi);
        gtk_container_add(GTK_CONTAINER(mi), label);
        if (item.kind == kwin::MenuItem::Kind::Popup) {
            GtkWidget* menu = gtk_menu_new();
            for (const auto& sub : item.items) gtk_menu_shell_append(GTK_MENU_SHELL(menu), MakeItem(sub));
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(mi), menu);
            // Connected for each submenu, nested ones too, so every level is brought up to date
            // when it opens and not all at once.
            g_signal_connect(menu, "show", G_CALLBACK(+[](GtkWidget* m, gpointer self) {
                                 static_cast<FramePeer*>(self)->UpdateItems(m);
                             }),
                             this);
            return mi;
        }
        // Each ItemData is allocated on its own, so its address stays the same while the vector
        // grows. The pointers given to the widgets and handlers rely on that.
        items_.push_back(std::make_unique<ItemData>(ItemData{this, item.command, item.grayed}));
        ItemData* data = items_.back().get();
        g_object_set_data(G_OBJECT(mi), "kwin-item", data);
        g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer d) {
                             auto* data = static_cast<ItemData*>(d);
                             // Setting a check mark in UpdateItems also emits "activate". Without
                             // this test, opening a menu would run its checked commands.
                             if (data->peer->quiet_) return;
                             // Frame and command are copied out now because a rebuild of the menu
                             // may free data before the callback runs.
                             CFrameWnd* frame = &static_cast<CFrameWnd&>(data->peer->Window());
                             int command = data->command;
                             // After the menu has closed: the command may
                             // replace the menu or close the window.
                             Later(data->peer->alive_, [frame, command] { frame->RunCommand(command); });
                         }),
                         data);
        // Sent when an item is highlighted, before anything is chosen, so the frame can react to
        // the command under the pointer or the arrow keys.
        g_signal_connect(mi, "select", G_CALLBACK(+[](GtkMenuItem*, gpointer d) {
                             auto* data = static_cast<ItemData*>(d);
                             static_cast<CFrameWnd&>(data->peer->Window()).MenuSelect(data->command);
                         }),
                         data);
        return mi;
    }

    // Enabled and checked as the command targets say, just before a menu
    // opens.
    void UpdateItems(GtkWidget* menu) {
        // Holds quiet_ until the function returns and then restores its old value, so nested use
        // works too.
        Quiet q(quiet_);
        auto& frame = static_cast<CFrameWnd&>(Window());
        GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
        for (GList* l = children; l; l = l->next) {
            auto* data = static_cast<ItemData*>(g_object_get_data(G_OBJECT(l->data), "kwin-item"));
            // Separators and submenus carry no data and keep their state.
            if (!data) continue;
            CCmdUI ui = frame.QueryCommand(data->command);
            gtk_widget_set_sensitive(GTK_WIDGET(l->data), ui.Enabled() && !data->grayed);
            if (GTK_IS_CHECK_MENU_ITEM(l->data))
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(l->data), ui.Checked());
        }
        g_list_free(children);
    }

    // Writes one line per visible part: name, x, y, width and height, in pixels from the frame
    // widget's corner. A bar 200 wide and 400 high at (0, 30) gives "dialogbar 0 30 200 400".
    void WriteGeometry() {
        std::ostringstream out;
        GtkWidget* top = Widget();
        auto rect = [&](const char* name, GtkWidget* w) {
            if (!w || !gtk_widget_get_visible(w)) return;
            int x = 0, y = 0;
            // Fails for a widget that is not realized or lies in another toplevel. A floating bar
            // and its controls therefore get no such line.
            if (!gtk_widget_translate_coordinates(w, top, 0, 0, &x, &y)) return;
            out << name << ' ' << x << ' ' << y << ' ' << gtk_widget_get_allocated_width(w) << ' '
                << gtk_widget_get_allocated_height(w) << '\n';
        };
        out << "frame 0 0 " << gtk_widget_get_allocated_width(top) << ' '
            << gtk_widget_get_allocated_height(top) << '\n';
        rect("menubar", menubar_);
        auto& frame = static_cast<CFrameWnd&>(Window());
        if (CView* view = frame.GetActiveView())
            rect("view", GtkPeer::Of(view) ? GtkPeer::Of(view)->Widget() : nullptr);
        if (CStatusBar* bar = frame.GetStatusBar())
            rect("statusbar", GtkPeer::Of(bar) ? GtkPeer::Of(bar)->Widget() : nullptr);
        // Only dialog bars are listed, and of their controls only those with a positive id, as the
        // id is what names the line.
        for (CControlBar* bar : frame.ControlBars()) {
            if (!dynamic_cast<CDialogBar*>(bar) || !GtkPeer::Of(bar)) continue;
            rect("dialogbar", GtkPeer::Of(bar)->Widget());
            for (CWnd* control : bar->Children()) {
                if (control->GetId() <= 0 || !GtkPeer::Of(control)) continue;
                std::string name = "control " + std::to_string(control->GetId());
                GtkWidget* widget = GtkPeer::Of(control)->Widget();
                rect(name.c_str(), widget);
                // A list's row pitch, from the first two rows' places.
                GtkWidget* tree =
                    GTK_IS_SCROLLED_WINDOW(widget) ? gtk_bin_get_child(GTK_BIN(widget)) : nullptr;
                // A list is a tree view inside a scrolled window; other controls have no row
                // pitch.
                if (tree && GTK_IS_TREE_VIEW(tree)) {
                    GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(tree));
                    // The pitch is a distance between two rows, so a shorter list gets no line.
                    if (gtk_tree_model_iter_n_children(model, nullptr) >= 2) {
                        GdkRectangle first, second;
                        GtkTreePath* p0 = gtk_tree_path_new_from_indices(0, -1);
                        GtkTreePath* p1 = gtk_tree_path_new_from_indices(1, -1);
                        // The background areas of neighbouring rows meet without a gap, so the
                        // difference of their tops is the full pitch. Rows at 0 and 24 give 24,
                        // and scrolled to -48 and -24 they still do.
                        gtk_tree_view_get_background_area(GTK_TREE_VIEW(tree), p0, nullptr, &first);
                        gtk_tree_view_get_background_area(GTK_TREE_VIEW(tree), p1, nullptr, &second);
                        gtk_tree_path_free(p0);
                        gtk_tree_path_free(p1);
                        out << "rowpitch " << control->GetId() << ' ' << second.y - first.y << '\n';
                    }
                }
            }
        }
        std::string text = out.str();
        // Most layout passes change nothing; the file is replaced only when its content would
        // differ.
        if (text == last_geometry_) return;
        last_geometry_ = text;
        ReplaceFile(geometry_file_, text);
    }

    // The widgets down to status_area_ belong to the window's widget tree. These pointers are
    // borrowed and set once in the constructor.
    GtkWidget* menubar_;
    GtkWidget* dock_top_;
    GtkWidget* dock_left_;
    GtkWidget* center_;
    GtkWidget* dock_right_;
    GtkWidget* dock_bottom_;
    GtkWidget* status_area_;
    std::vector<CControlBar*> bars_;
    // The window made for each bar that has floated, kept while the bar is docked. The destructor
    // destroys them.
    std::map<CControlBar*, GtkWidget*> floating_;
    std::vector<std::unique_ptr<ItemData>> items_;
    std::string geometry_file_;
    std::string last_geometry_;
    guint32 handed_tab_ = 0;  // the time of the last Tab a widget handing keys back got
    // The token handed to Later, which keeps only a weak pointer to it. It goes away with the
    // peer, and pending callbacks are then dropped before they use the raw peer and frame pointers
    // they captured.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

// The peer classes are local to this source, so these functions are how other code creates them.
// The caller owns the result.
std::unique_ptr<GtkPeer> MakeStatusBarPeer(CStatusBar& bar) { return std::make_unique<StatusBarPeer>(bar); }
std::unique_ptr<GtkPeer> MakeFramePeer(CFrameWnd& frame) { return std::make_unique<FramePeer>(frame); }
std::unique_ptr<GtkPeer> MakePlainViewPeer(CView& view) { return std::make_unique<PlainViewPeer>(view); }

// Docking changes reach the frame's peer through the bar's.
void PlaceBar(CControlBar& bar, bool raise) {
    // Does nothing for a bar without a frame or a frame without a peer: Of passes the null on and
    // the cast keeps it.
    if (CFrameWnd* frame = bar.GetFrame())
        if (auto* peer = dynamic_cast<FramePeer*>(GtkPeer::Of(frame))) peer->Place(bar, raise);
}

}  // namespace kwin::gtk
