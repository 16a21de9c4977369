// Dialog controls, the dialog bar and modal dialogs with GTK widgets placed
// at their templates' dialog-unit positions.
#include "gtk_peer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace kwin::gtk {

// ---- Base ------------------------------------------------------------------

GtkPeer::GtkPeer(CWnd& window, GtkWidget* widget) : window_(window), widget_(widget) {
    // A new widget comes with a floating reference. Sinking it makes the peer an owner, so widget_
    // stays valid after a container lets go of it, until the destructor's unref.
    g_object_ref_sink(widget_);
}

GtkPeer::~GtkPeer() {
    // Set first, because destroying a widget can make it emit signals, and the handlers that test
    // quiet_ then return without reaching the window.
    quiet_ = true;
    // The window object is going: nothing the widget does now reaches it.
    g_signal_handlers_disconnect_by_data(widget_, &window_);
    // Destroying takes the widget out of its container; the memory stays until the peer's own
    // reference is given back on the next line.
    gtk_widget_destroy(widget_);
    g_object_unref(widget_);
}

// A plain peer places no children; containers such as DialogBarPeer and DialogPeer override this.
void GtkPeer::AddChild(GtkPeer&) {}

void GtkPeer::ApplyVisibility() {
    if (window_.IsVisible())
        gtk_widget_show(Outer());
    else
        gtk_widget_hide(Outer());
}

// Overrides deal with the changes special to their widget and then call this for the common ones.
// Outer() is what is shown, hidden or greyed, while Focusable() is what takes the keyboard; for a
// list box the latter is the tree inside the scroller.
void GtkPeer::Update(Change what) {
    if (what == Change::Visible) ApplyVisibility();
    if (what == Change::Enabled) gtk_widget_set_sensitive(Outer(), window_.IsEnabled());
    // Docking and raising take the same way, and the second argument tells PlaceBar which it is.
    // For a window that is no control bar both do nothing.
    if (what == Change::Dock || what == Change::Raise)
        if (auto* bar = dynamic_cast<CControlBar*>(&window_)) PlaceBar(*bar, what == Change::Raise);
    if (what == Change::Focus) gtk_widget_grab_focus(Focusable());
}

// Runs callback from the main loop, after the signal handler that asked for it has returned. Peers
// pass their alive_, whose one strong reference is the member itself, so a call still queued when
// the peer is destroyed finds it expired and leaves the peer alone.
void Later(std::weak_ptr<bool> alive, std::function<void()> callback) {
    struct Call {
        std::weak_ptr<bool> alive;
        std::function<void()> callback;
    };
    auto* call = new Call{std::move(alive), std::move(callback)};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Call*>(data);
            // Tested when the call runs and not when it is queued, since the peer may go in
            // between.
            if (!c->alive.expired()) c->callback();
            return G_SOURCE_REMOVE;
        },
        call, [](gpointer data) { delete static_cast<Call*>(data); });
}

namespace {
// The file is opened on first use and the result kept for the life of the process, a failure
// included, so changing the variable later has no effect. Null means no logging: the variable is
// unset or empty, or the file cannot be opened.
FILE* PaintLogFile() {
    static FILE* file = [] {
        const char* name = std::getenv("KWIN_PAINT_LOG_FILE");
        return name && *name ? std::fopen(name, "a") : nullptr;
    }();
    return file;
}
}  // namespace

bool PaintLogging() { return PaintLogFile() != nullptr; }

void PaintLog(const char* what, const std::string& text) {
    if (FILE* file = PaintLogFile()) {
        std::fprintf(file, "%s %s\n", what, text.c_str());
        // Flushed after each line, so that a reader following the file sees an entry while the
        // program is still running.
        std::fflush(file);
    }
}

// The window itself is the handler's data, and ~GtkPeer disconnects by that data from its own
// widget only. A peer that tracks the focus of an inner widget has to disconnect there itself, as
// ~ListPeer does. Returning FALSE lets GTK go on with its own focus handling.
void TrackFocus(GtkWidget* widget, CWnd& window) {
    g_signal_connect(widget, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer w) {
                         static_cast<CWnd*>(w)->UserFocused();
                         return FALSE;
                     }),
                     &window);
}

void RedrawAfterPopup(GtkWidget* any) {
    GtkWidget* top = gtk_widget_get_toplevel(any);
    // gtk_widget_get_toplevel returns the topmost ancestor even when that is no window, as for a
    // widget not yet placed; there is nothing to redraw then.
    if (!top || !gtk_widget_is_toplevel(top)) return;
    // Once the popup's window is gone from the screen.
    g_object_ref(top);
    // The low priority lets the popup's hiding and other pending work go first. The reference
    // taken above keeps the window object valid until then, and the destroy function gives it
    // back.
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer w) -> gboolean {
            // The window may have been closed while the call waited, and only a realized one can
            // be redrawn.
            if (gtk_widget_get_realized(GTK_WIDGET(w))) gtk_widget_queue_draw(GTK_WIDGET(w));
            return G_SOURCE_REMOVE;
        },
        top, g_object_unref);
}

// Turns a menu text into GTK's mnemonic form: everything from the first tab on is dropped, &
// becomes _, && becomes a plain &, and _ is doubled so that it shows as itself. For example,
// &Find_all followed by a tab and Ctrl+F gives _Find__all.
std::string MnemonicLabel(const std::string& text) {
    std::string out;
    // Without a tab, find returns npos and substr takes the whole text.
    std::string shown = text.substr(0, text.find('\t'));
    for (size_t i = 0; i < shown.size(); ++i) {
        char c = shown[i];
        if (c == '&') {
            if (i + 1 < shown.size() && shown[i + 1] == '&') {
                out += '&';
                // Steps over the second & of the pair, which would otherwise be read as a mnemonic
                // mark: &&& gives &_ and not &__.
                ++i;
            } else {
                out += '_';
            }
        } else if (c == '_') {
            out += "__";
        } else {
            out += c;
        }
    }
    return out;
}

// ---- Dialog units ----------------------------------------------------------

DialogUnits UnitsFor(const kwin::DialogTemplate& tmpl) {
    // Keyed by the font as the template states it and kept for the life of the process, so each
    // font is measured once and dialogs that share it get the same units.
    static std::map<std::pair<std::string, int>, DialogUnits> cache;
    auto key = std::make_pair(tmpl.font_name, tmpl.font_points);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;

    // A dialog unit is a quarter of the font's average character width and
    // an eighth of its line height.
    PangoContext* context = gdk_pango_context_get();
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, tmpl.font_name.empty() ? "Sans" : tmpl.font_name.c_str());
    // Pango counts PANGO_SCALE units to the point. A missing size counts as 9 points and a missing
    // name as Sans; StyleDialogContainer makes the same choices, and the two must agree, or the
    // controls would be sized for another font than the one they show.
    pango_font_description_set_size(font, (tmpl.font_points > 0 ? tmpl.font_points : 9) * PANGO_SCALE);
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", -1);
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    // The line height of Japanese text in the fallback font.
    pango_layout_set_text(layout, "辞書名キーワード", -1);
    int jw = 0, jh = 0;
    pango_layout_get_pixel_size(layout, &jw, &jh);
    g_object_unref(layout);
    pango_font_description_free(font);
    g_object_unref(context);

    // 52 letters were measured, and their average is rounded up to a whole pixel before it is
    // quartered. A text 370 pixels wide averages 7.1, which becomes 8, so a unit is 2 pixels
    // across; with a line of 20 pixels a unit is 2.5 pixels down.
    double average = std::ceil(width / 52.0);
    // The taller of the two lines counts, so that Japanese text from a taller fallback font still
    // fits the rows.
    double line = std::max(height, jh);
    DialogUnits units{average / 4.0, line / 8.0};
    cache[key] = units;
    return units;
}

// Marks widget with the style class of its template's font, and makes the class and its CSS when
// that font first turns up. Later containers with the same font reuse the rules already on the
// screen.
void StyleDialogContainer(GtkWidget* widget, const kwin::DialogTemplate& tmpl) {
    static std::map<std::pair<std::string, int>, std::string> classes;
    auto key = std::make_pair(tmpl.font_name, tmpl.font_points);
    auto it = classes.find(key);
    if (it == classes.end()) {
        // The map's size before the insertion serves as the number, giving kwin-dialog-0,
        // kwin-dialog-1 and so on. Names stay unique only as long as nothing is erased from the
        // map.
        std::string name = "kwin-dialog-" + std::to_string(classes.size());
        std::string font = tmpl.font_name.empty() ? "Sans" : tmpl.font_name;
        int points = tmpl.font_points > 0 ? tmpl.font_points : 9;
        std::string c = "." + name;
        // Controls as tight as the template's sizes ask: GTK's own padding
        // is taller than a dialog-unit layout leaves room for.
        std::string css = c + ", " + c + " * { font-family: \"" + font +
                          "\", sans-serif; font-size: " + std::to_string(points) + "pt; }\n" + c +
                          " entry { min-height: 0; padding-top: 0; padding-bottom: 0; }\n" + c +
                          " button { min-height: 0; min-width: 0; padding: 0 4px; }\n" + c +
                          " combobox button { min-height: 0; padding-top: 0; padding-bottom: 0; }\n";
        GtkCssProvider* provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        // The screen holds a reference of its own, so the rules stay in force after this one is
        // dropped.
        g_object_unref(provider);
        it = classes.emplace(key, name).first;
    }
    gtk_style_context_add_class(gtk_widget_get_style_context(widget), it->second.c_str());
}

// ---- Containers of dialog controls -----------------------------------------

namespace {

// Defined with the list box peer below.
void SetRowPitch(GtkPeer& list, int pixels);

// A fixed-position area in which controls sit at their dialog-unit places.
// It is the template's size whatever its controls hold: a fixed container
// asks for room for its children's natural sizes (a combo box's longest
// entry), so it sits in a frame that asks for exactly the template's size.
class ControlArea {
public:
    // The template is copied into template_, because LinkLabels needs it again for each control
    // that arrives later. The units are worked out from its font first, as the sizes set here are
    // derived from them.
    ControlArea(const kwin::DialogTemplate& tmpl) : units_(UnitsFor(tmpl)), template_(tmpl) {
        fixed_ = gtk_fixed_new();
        gtk_widget_set_size_request(fixed_, units_.X(tmpl.cx), units_.Y(tmpl.cy));
        StyleDialogContainer(fixed_, tmpl);
        // Tab into the controls from outside starts at the first of the
        // keyboard order (the Search button), not at the one focused last.
        g_signal_connect(fixed_, "focus", G_CALLBACK(+[](GtkWidget* w, GtkDirectionType, gpointer) {
                             GtkWidget* top = gtk_widget_get_toplevel(w);
                             GtkWidget* focus =
                                 GTK_IS_WINDOW(top) ? gtk_window_get_focus(GTK_WINDOW(top)) : nullptr;
                             // When the focus comes from outside, the remembered child is
                             // forgotten, so GTK starts from the beginning. While the focus moves
                             // inside the area the memory must stay, since GTK goes on from it to
                             // the next control.
                             if (!focus || !gtk_widget_is_ancestor(focus, w))
                                 gtk_container_set_focus_child(GTK_CONTAINER(w), nullptr);
                             // FALSE leaves the actual move to GTK's own handler, which runs after
                             // this one.
                             return FALSE;
                         }),
                         nullptr);
        gtk_widget_show(fixed_);
        outer_ = gtk_scrolled_window_new(nullptr, nullptr);
        // With the EXTERNAL policy there are no scroll bars, yet the window does not ask for its
        // child's full size as it would with NEVER. The minimum content sizes below then decide
        // what it asks for.
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(outer_), GTK_POLICY_EXTERNAL, GTK_POLICY_EXTERNAL);
        gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(outer_), GTK_SHADOW_NONE);
        gtk_scrolled_window_set_min_content_width(GTK_SCROLLED_WINDOW(outer_), units_.X(tmpl.cx));
        gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(outer_), units_.Y(tmpl.cy));
        gtk_container_add(GTK_CONTAINER(outer_), fixed_);
        // A GtkFixed cannot scroll by itself, so adding it to the scrolled window wrapped it in a
        // viewport, which has a shadow of its own to turn off.
        if (GtkWidget* viewport = gtk_bin_get_child(GTK_BIN(outer_)); GTK_IS_VIEWPORT(viewport))
            gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport), GTK_SHADOW_NONE);
        gtk_widget_show_all(outer_);
    }
    // The widget to place: the template's size.
    GtkWidget* Outer() const { return outer_; }
    GtkWidget* Fixed() const { return fixed_; }
    const DialogUnits& Units() const { return units_; }

    void Place(GtkPeer& child, CWnd& owner) {
        auto* control = dynamic_cast<CControl*>(&child.Window());
        // Only a CControl has a template entry to say where it goes; any other child is left
        // unplaced.
        if (!control) return;
        const auto& t = control->Template();
        GtkWidget* w = child.Widget();
        int height = units_.Y(t.cy);
        // A combo box's template height includes its drop-down list.
        if (t.kind == kwin::ControlKind::ComboBox) height = -1;
        // A height of -1 asks for the natural one, which for a combo box is the closed box alone.
        // At 2 pixels a unit across and 2.5 down, a button of 50 by 14 units at 10, 20 becomes 100
        // by 35 pixels at 20, 50.
        gtk_widget_set_size_request(w, units_.X(t.cx), height);
        gtk_fixed_put(GTK_FIXED(fixed_), w, units_.X(t.x), units_.Y(t.y));
        // A list box's rows are one line of the dialog font apart, 8 units, so
        // that its template height holds the rows it was drawn for.
        if (t.kind == kwin::ControlKind::ListBox) SetRowPitch(child, units_.Y(kwin::kListRowUnits));
        // Keyboard order is template order.
        std::vector<GtkWidget*> chain;
        for (CWnd* c : owner.Children())
            if (auto* p = GtkPeer::Of(c)) chain.push_back(p->Widget());
        GList* list = nullptr;
        // Walking backwards and prepending gives the list in forward order without a search for
        // its end at each step.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) list = g_list_prepend(list, *it);
        // GTK 3 marks focus chains as deprecated; the macros silence the compiler for this one
        // call.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_container_set_focus_chain(GTK_CONTAINER(fixed_), list);
        G_GNUC_END_IGNORE_DEPRECATIONS
        g_list_free(list);
        LinkLabels(owner, child);
    }

private:
    // Each control is named by its label for screen readers, which tell
    // the two together (label-for and labelled-by); the labels come
    // before or after their controls in the template, so this runs as
    // each control arrives.
    void LinkLabels(CWnd& owner, GtkPeer& arriving) const {
        // The arriving control's window learns of its peer only once it is placed.
        auto peer_of = [&](CWnd* w) { return w == &arriving.Window() ? &arriving : GtkPeer::Of(w); };
        // The children are the template's controls, in its order.
        const std::vector<CWnd*>& children = owner.Children();
        const kwin::DialogTemplate& dialog = template_;
        // Child i is paired with control i of the template. With more children than controls the
        // index would run past the end, so nothing is linked then.
        if (dialog.controls.size() < children.size()) return;
        for (size_t i = 0; i < children.size(); ++i) {
            const kwin::ControlTemplate* label = kwin::LabelFor(dialog, dialog.controls[i]);
            GtkPeer* peer = peer_of(children[i]);
            if (!label || !peer) continue;
            // The label's index comes from its address, which works only because LabelFor was
            // given this same dialog and returns a pointer into its controls.
            const size_t at = static_cast<size_t>(label - dialog.controls.data());
            // A label further down the template may not have been created or placed yet. The pair
            // is then skipped here and linked when the later of the two arrives.
            GtkPeer* label_peer = at < children.size() ? peer_of(children[at]) : nullptr;
            if (!label_peer || !GTK_IS_LABEL(label_peer->Widget())) continue;
            GtkWidget* target = peer->Focusable();
            // Linked at an earlier arrival. As the loop goes over all children each time, the name
            // and both relationships would otherwise be set again for each further control.
            if (gtk_label_get_mnemonic_widget(GTK_LABEL(label_peer->Widget())) == target) continue;
            gtk_label_set_mnemonic_widget(GTK_LABEL(label_peer->Widget()), target);
            AtkObject* named = gtk_widget_get_accessible(target);
            AtkObject* naming = gtk_widget_get_accessible(label_peer->Widget());
            atk_object_set_name(named, label->text.c_str());
            atk_object_add_relationship(naming, ATK_RELATION_LABEL_FOR, named);
            atk_object_add_relationship(named, ATK_RELATION_LABELLED_BY, naming);
        }
    }

    DialogUnits units_;
    kwin::DialogTemplate template_;
    GtkWidget* fixed_;
    GtkWidget* outer_;
};

// ---- Controls ----------------------------------------------------------------

class StaticPeer : public GtkPeer {
public:
    // The template's kind fixes at creation whether this is an image or a label; the GTK_IS_LABEL
    // test in Update keeps a text change away from an icon.
    explicit StaticPeer(CStatic& control) : GtkPeer(control, Make(control)) {}
    void Update(Change what) override {
        if (what == Change::Text && GTK_IS_LABEL(Widget()))
            gtk_label_set_text(GTK_LABEL(Widget()), Window().GetText().c_str());
        GtkPeer::Update(what);
    }

private:
    static GtkWidget* Make(CStatic& control) {
        GtkWidget* w;
        if (control.Template().kind == kwin::ControlKind::Icon) {
            // The fallback when there is no application or its resources have no such icon, so
            // that the place does not stay blank.
            std::string name = "image-missing";
            if (CWinApp* app = kwin::CurrentApp())
                if (const std::string* icon = app->Resources().FindIcon(control.Template().icon))
                    name = *icon;
            w = gtk_image_new_from_icon_name(name.c_str(), GTK_ICON_SIZE_DND);
            gtk_widget_set_halign(w, GTK_ALIGN_START);
            gtk_widget_set_valign(w, GTK_ALIGN_START);
        } else {
            w = gtk_label_new(control.GetText().c_str());
            // Text starts at the top left of the template's rectangle; GTK would centre it by
            // default.
            gtk_label_set_xalign(GTK_LABEL(w), 0.0f);
            gtk_label_set_yalign(GTK_LABEL(w), 0.0f);
        }
        gtk_widget_show(w);
        return w;
    }
};

class ButtonPeer : public GtkPeer {
public:
    explicit ButtonPeer(CButton& button)
        : GtkPeer(button, gtk_button_new_with_label(button.GetText().c_str())) {
        g_signal_connect(Widget(), "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                             auto* peer = static_cast<ButtonPeer*>(self);
                             // The peer and not the window is this handler's data, so the
                             // disconnect in ~GtkPeer does not remove it; quiet_ is what stops it
                             // while the button is being destroyed.
                             if (!peer->quiet_) static_cast<CButton&>(peer->Window()).Click();
                         }),
                         this);
        TrackFocus(Widget(), button);
        gtk_widget_show(Widget());
    }
    void Update(Change what) override {
        if (what == Change::Text) gtk_button_set_label(GTK_BUTTON(Widget()), Window().GetText().c_str());
        GtkPeer::Update(what);
    }
};

// A one-line entry with a list of choices that can drop down under it. Typing goes from the entry
// to UserEdit, and changes of the window's text or choices come back through Update. quiet_ stands
// between the two directions, so that a text set by the program is not reported as typing.
class EditPeer : public GtkPeer {
public:
    explicit EditPeer(CEdit& edit) : GtkPeer(edit, gtk_entry_new()) {
        gtk_entry_set_has_frame(GTK_ENTRY(Widget()), (edit.Style() & kwin::kStyleBorder) != 0);
        // An entry asks for a fairly wide default; one character is little enough for the
        // template's width, set in Place, to decide.
        gtk_entry_set_width_chars(GTK_ENTRY(Widget()), 1);
        // Done before the changed handler is connected, so the initial text is not reported as an
        // edit.
        gtk_entry_set_text(GTK_ENTRY(Widget()), edit.GetText().c_str());
        g_signal_connect(
            Widget(), "changed", G_CALLBACK(+[](GtkEditable* e, gpointer self) {
                auto* peer = static_cast<EditPeer*>(self);
                if (!peer->quiet_)
                    static_cast<CEdit&>(peer->Window()).UserEdit(gtk_entry_get_text(GTK_ENTRY(e)));
            }),
            this);
        // The list of choices belongs to the box while it has the focus.
        g_signal_connect(Widget(), "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
                             auto* peer = static_cast<EditPeer*>(self);
                             // Closing waits until GTK has finished moving the focus. The peer may
                             // be gone by then, which alive_ tells.
                             Later(peer->alive_,
                                   [peer] { static_cast<CEdit&>(peer->Window()).CloseChoices(); });
                             return FALSE;
                         }),
                         this);
        // An entry can leave the screen together with its container, and the popup, being a window
        // of its own, would stay behind.
        g_signal_connect(Widget(), "unmap", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                             static_cast<CEdit&>(static_cast<EditPeer*>(self)->Window()).CloseChoices();
                         }),
                         this);
        TrackFocus(Widget(), edit);
        gtk_widget_show(Widget());
    }
    ~EditPeer() override {
        // Has to happen before the base destructor destroys the entry: that unmaps it, and the
        // unmap handler would then work on a peer whose members are already gone.
        g_signal_handlers_disconnect_by_data(Widget(), this);
        if (popup_) gtk_widget_destroy(popup_);
    }
    void Update(Change what) override {
        if (what == Change::Text) {
            // gtk_entry_set_text emits changed, which would otherwise reach UserEdit as if the
            // user had typed.
            Quiet q(quiet_);
            gtk_entry_set_text(GTK_ENTRY(Widget()), Window().GetText().c_str());
            // -1 stands for the place after the last character, so that typing goes on at the end
            // of the new text.
            gtk_editable_set_position(GTK_EDITABLE(Widget()), -1);
        }
        if (what == Change::Choices) ShowChoices();
        GtkPeer::Update(what);
    }

private:
    // The choices in a window of their own under the box, which takes no
    // focus: typing goes on in the box, and the frame hands the box the
    // keys that move through the list.
    void ShowChoices() {
        auto& edit = static_cast<CEdit&>(Window());
        if (!edit.ChoicesOpen()) {
            if (popup_ && gtk_widget_get_visible(popup_)) {
                gtk_widget_hide(popup_);
                RedrawAfterPopup(Widget());
            }
            // Forgetting the texts makes the next list that opens with choices build its rows
            // afresh, and forgetting painted_ has it logged again even if it is the same list.
            shown_.clear();
            painted_.clear();
            return;
        }
        if (!popup_) MakePopup();
        // Rows are rebuilt only when the texts or the heading differ; a move of the highlight
        // alone goes straight on to the selection below.
        if (shown_ != edit.Choices() || heading_ != edit.ChoicesHeading()) {
            Quiet q(quiet_);
            shown_ = edit.Choices();
            heading_ = edit.ChoicesHeading();
            // GTK returns a new list of the children, so the rows can be destroyed while it is
            // walked; the list itself is then the caller's to free.
            GList* rows = gtk_container_get_children(GTK_CONTAINER(list_));
            for (GList* r = rows; r; r = r->next) gtk_widget_destroy(GTK_WIDGET(r->data));
            g_list_free(rows);
            gtk_label_set_text(GTK_LABEL(heading_label_), heading_.c_str());
            // An empty heading takes no room. The show_all further down covers list_ alone and
            // does not bring it back.
            gtk_widget_set_visible(heading_label_, !heading_.empty());
            for (const std::string& text : shown_) {
                GtkWidget* label = gtk_label_new(text.c_str());
                gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
                // As wide as the text, up to a line of 60 characters.
                gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
                gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
                gtk_widget_set_margin_start(label, 4);
                gtk_widget_set_margin_end(label, 4);
                // The list box wraps the label in a row, and -1 appends it, so a row's index is
                // the index of its text in Choices(). HighlightedChoice and UserPickChoice rely on
                // that.
                gtk_list_box_insert(GTK_LIST_BOX(list_), label, -1);
            }
            gtk_widget_show_all(list_);
        }
        {
            Quiet q(quiet_);
            // For an index without a row, such as -1, GTK returns null, and selecting null clears
            // the selection.
            GtkListBoxRow* row = gtk_list_box_get_row_at_index(GTK_LIST_BOX(list_), edit.HighlightedChoice());
            gtk_list_box_select_row(GTK_LIST_BOX(list_), row);
        }
        // Placed after the rows are in, because the size depends on them, and before showing, so
        // that the popup does not flash up at its former position.
        Place();
        gtk_widget_show(popup_);
    }

    // Runs once, at the first opening; after that the popup is only hidden and refilled. It is a
    // top-level window and no child of the entry, so ~EditPeer has to destroy it separately.
    void MakePopup() {
        popup_ = gtk_window_new(GTK_WINDOW_POPUP);
        gtk_window_set_type_hint(GTK_WINDOW(popup_), GDK_WINDOW_TYPE_HINT_COMBO);
        gtk_widget_set_name(popup_, "kwin-choices");
        GtkWidget* frame = gtk_frame_new(nullptr);
        gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_OUT);
        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        heading_label_ = gtk_label_new("");
        gtk_label_set_xalign(GTK_LABEL(heading_label_), 0.0f);
        gtk_widget_set_margin_start(heading_label_, 4);
        gtk_style_context_add_class(gtk_widget_get_style_context(heading_label_), "dim-label");
        list_ = gtk_list_box_new();
        gtk_list_box_set_selection_mode(GTK_LIST_BOX(list_), GTK_SELECTION_SINGLE);
        gtk_list_box_set_activate_on_single_click(GTK_LIST_BOX(list_), TRUE);
        // A list that took the focus would take it from the entry, whose focus-out handler closes
        // the choices.
        gtk_widget_set_can_focus(list_, FALSE);
        g_signal_connect(
            list_, "row-activated", G_CALLBACK(+[](GtkListBox*, GtkListBoxRow* row, gpointer self) {
                auto* peer = static_cast<EditPeer*>(self);
                int index = gtk_list_box_row_get_index(row);
                // The pick waits for the main loop, because a change of the choices would destroy
                // the row that is still emitting this signal. The index is read now, while the row
                // is sure to exist.
                Later(peer->alive_,
                      [peer, index] { static_cast<CEdit&>(peer->Window()).UserPickChoice(index); });
            }),
            this);
        gtk_box_pack_start(GTK_BOX(column), heading_label_, FALSE, FALSE, 2);
        gtk_box_pack_start(GTK_BOX(column), list_, FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(frame), column);
        gtk_container_add(GTK_CONTAINER(popup_), frame);
        gtk_widget_show_all(frame);
        // Connected after GTK's own draw handler, so an entry in the log means that the list has
        // been drawn.
        if (PaintLogging())
            g_signal_connect_after(popup_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer self) {
                                       static_cast<EditPeer*>(self)->Painted();
                                       return FALSE;
                                   }),
                                   this);
    }

    // "choices N FIRST" once a list is on screen.
    void Painted() {
        std::string text = std::to_string(shown_.size()) + (shown_.empty() ? "" : " " + shown_.front());
        // Repeated draws of the same list, as when the highlight moves, are logged once. Five
        // choices beginning with apple give the line: choices 5 apple.
        if (text == painted_) return;
        painted_ = text;
        PaintLog("choices", text);
    }

    // Just under the box, as wide as it (or wider, for longer texts).
    void Place() {
        GtkWidget* top = gtk_widget_get_toplevel(Widget());
        GdkWindow* window = gtk_widget_get_window(Widget());
        // Without a GDK window the entry has no position on the screen to put the popup at.
        if (!window || !GTK_IS_WINDOW(top)) return;
        gtk_window_set_transient_for(GTK_WINDOW(popup_), GTK_WINDOW(top));
        int x = 0, y = 0;
        gdk_window_get_origin(window, &x, &y);
        GtkAllocation box;
        gtk_widget_get_allocation(Widget(), &box);
        // A widget without a window of its own reports its parent's, so the origin found above is
        // the parent's, and the widget's offset inside it has to be added.
        if (!gtk_widget_get_has_window(Widget())) {
            x += box.x;
            y += box.y;
        }
        // At least 160 pixels wide, so that a narrow box still gets a readable list; the height is
        // left to the rows.
        gtk_widget_set_size_request(popup_, std::max(box.width, 160), -1);
        int least = 0, width = 0, height = 0;
        gtk_widget_get_preferred_width(popup_, &least, &width);
        gtk_widget_get_preferred_height_for_width(popup_, width, &least, &height);
        // GTK does not shrink a window by itself when its content gets smaller, so after a longer
        // list the popup has to be resized explicitly.
        gtk_window_resize(GTK_WINDOW(popup_), width, height);
        // The left edges line up and the popup begins where the box ends: a box at 300, 40 that is
        // 30 pixels high puts it at 300, 70.
        gtk_window_move(GTK_WINDOW(popup_), x, y + box.height);
    }

    GtkWidget* popup_ = nullptr;
    GtkWidget* list_ = nullptr;
    GtkWidget* heading_label_ = nullptr;
    std::vector<std::string> shown_;
    std::string heading_;
    std::string painted_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Replaces what a one-column list model holds by the list control's texts.
void FillStore(GtkListStore* store, const CListControl& list) {
    // Emptying the store takes away the view's selection and can make it emit changed. Both
    // callers hold a Quiet while this runs and set the selection again afterwards.
    gtk_list_store_clear(store);
    for (const auto& text : list.Texts()) {
        GtkTreeIter iter;
        gtk_list_store_append(store, &iter);
        gtk_list_store_set(store, &iter, 0, text.c_str(), -1);
    }
}

class ComboPeer : public GtkPeer {
public:
    explicit ComboPeer(CComboBox& combo) : GtkPeer(combo, Make()) {
        g_signal_connect(Widget(), "changed", G_CALLBACK(+[](GtkComboBox* box, gpointer self) {
                             auto* peer = static_cast<ComboPeer*>(self);
                             if (peer->quiet_) return;
                             int at = gtk_combo_box_get_active(box);
                             auto& list = static_cast<CComboBox&>(peer->Window());
                             // -1 means that no entry is active, and an index the window already
                             // has is no new choice; neither is reported.
                             if (at >= 0 && at != list.Selection()) list.UserSelect(at);
                         }),
                         this);
        g_signal_connect(Widget(), "notify::popup-shown",
                         G_CALLBACK(+[](GObject* box, GParamSpec*, gpointer) {
                             gboolean shown = FALSE;
                             g_object_get(box, "popup-shown", &shown, nullptr);
                             // The property changes on opening too; only the closing leaves an
                             // area to redraw.
                             if (!shown) RedrawAfterPopup(GTK_WIDGET(box));
                         }),
                         nullptr);
        TrackFocus(Widget(), combo);
        Refill();
        gtk_widget_show(Widget());
    }
    void Update(Change what) override {
        if (what == Change::Items) Refill();
        if (what == Change::Selection) Select();
        GtkPeer::Update(what);
    }

private:
    static GtkWidget* Make() {
        GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
        GtkWidget* box = gtk_combo_box_new_with_model(GTK_TREE_MODEL(store));
        // The box keeps the store alive from here on, so the creator's reference can go; the list
        // box below does the same.
        g_object_unref(store);
        GtkCellRenderer* cell = gtk_cell_renderer_text_new();
        // An entry longer than the template's width ends in an ellipsis instead of being cut off.
        g_object_set(cell, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
        gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(box), cell, TRUE);
        gtk_cell_layout_set_attributes(GTK_CELL_LAYOUT(box), cell, "text", 0, nullptr);
        return box;
    }
    void Refill() {
        Quiet q(quiet_);
        FillStore(GTK_LIST_STORE(gtk_combo_box_get_model(GTK_COMBO_BOX(Widget()))),
                  static_cast<CComboBox&>(Window()));
        Select();
    }
    void Select() {
        Quiet q(quiet_);
        gtk_combo_box_set_active(GTK_COMBO_BOX(Widget()), static_cast<CComboBox&>(Window()).Selection());
    }
};

// A one-column tree view inside a scrolled window. Widget() is the scroller, which takes the
// template's place and size, while tree_ holds the rows, the selection and the keyboard focus;
// hence the Focusable override and the extra disconnect in the destructor.
class ListPeer : public GtkPeer {
public:
    explicit ListPeer(CListBox& list) : GtkPeer(list, gtk_scrolled_window_new(nullptr, nullptr)) {
        GtkWidget* scroller = Widget();
        gtk_scrolled_window_set_policy(
            GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
            (list.Style() & kwin::kStyleVScroll) ? GTK_POLICY_AUTOMATIC : GTK_POLICY_NEVER);
        if (list.Style() & kwin::kStyleBorder)
            gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
        GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
        tree_ = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
        g_object_unref(store);
        gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(tree_), FALSE);
        // Otherwise typing in the list would open GTK's own search box.
        gtk_tree_view_set_enable_search(GTK_TREE_VIEW(tree_), FALSE);
        cell_ = gtk_cell_renderer_text_new();
        // No padding of its own, so that the fixed height set in SetRowPitch decides how far apart
        // the rows are.
        g_object_set(cell_, "ypad", 0, nullptr);
        gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(tree_), -1, "", cell_, "text", 0, nullptr);
        gtk_container_add(GTK_CONTAINER(scroller), tree_);
        GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(tree_));
        gtk_tree_selection_set_mode(selection, GTK_SELECTION_SINGLE);
        g_signal_connect(selection, "changed", G_CALLBACK(+[](GtkTreeSelection* s, gpointer self) {
                             auto* peer = static_cast<ListPeer*>(self);
                             if (peer->quiet_) return;
                             int at = SelectedRow(s);
                             auto& list = static_cast<CListBox&>(peer->Window());
                             // A new row reaches the window either way: as the user's choice
                             // through UserSelect when the style asks for notification, through
                             // plain Select when it does not.
                             if (at >= 0 && at != list.Selection() && (list.Style() & kwin::kStyleNotify))
                                 list.UserSelect(at);
                             else if (at >= 0 && at != list.Selection())
                                 list.Select(at);
                         }),
                         this);
        g_signal_connect(
            tree_, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) {
                auto* peer = static_cast<ListPeer*>(self);
                auto& list = static_cast<CListBox&>(peer->Window());
                // GTK sends this event after the ordinary press events of the same double click,
                // whose handling selects the row. The call waits for the main loop, since what it
                // sets off may take away the list whose handler is still running.
                if (e->type == GDK_2BUTTON_PRESS && e->button == 1 && (list.Style() & kwin::kStyleNotify))
                    Later(peer->alive_, [&list] { list.UserDoubleClick(); });
                return FALSE;
            }),
            this);
        TrackFocus(tree_, list);
        gtk_widget_show(tree_);
        Refill();
        gtk_widget_show(scroller);
    }
    // TrackFocus connected the tree with the window as its data, and the base destructor
    // disconnects only from Widget(), which is the scroller here.
    ~ListPeer() override { g_signal_handlers_disconnect_by_data(tree_, &Window()); }
    void Update(Change what) override {
        if (what == Change::Items) Refill();
        if (what == Change::Selection) Select();
        GtkPeer::Update(what);
    }

    // Rows this many pixels apart, the tree's own gap between them included.
    void SetRowPitch(int pixels) {
        int separator = 0;
        gtk_widget_style_get(tree_, "vertical-separator", &separator, nullptr);
        // The tree adds its separator to each row, so it is taken off first: a pitch of 20 with a
        // separator of 2 gives cells of 18. The floor of 1 keeps a very small pitch from giving a
        // height of zero or less.
        gtk_cell_renderer_set_fixed_size(cell_, -1, std::max(1, pixels - separator));
    }
    GtkWidget* Tree() const { return tree_; }
    GtkWidget* Focusable() const override { return tree_; }

private:
    static int SelectedRow(GtkTreeSelection* selection) {
        GtkTreeModel* model = nullptr;
        GtkTreeIter iter;
        // -1 stands for no selection, the same value that Select() takes from the window.
        if (!gtk_tree_selection_get_selected(selection, &model, &iter)) return -1;
        GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
        // In a flat list a path has a single index, the row.
        int row = gtk_tree_path_get_indices(path)[0];
        gtk_tree_path_free(path);
        return row;
    }
    void Refill() {
        Quiet q(quiet_);
        FillStore(GTK_LIST_STORE(gtk_tree_view_get_model(GTK_TREE_VIEW(tree_))),
                  static_cast<CListBox&>(Window()));
        // A new list is read from its first entry.
        GtkAdjustment* scroll = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(Widget()));
        gtk_adjustment_set_value(scroll, gtk_adjustment_get_lower(scroll));
        // Comes after the scroll to the top, so that a selected row further down is brought back
        // into view.
        Select();
    }
    void Select() {
        Quiet q(quiet_);
        GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(tree_));
        int at = static_cast<CListBox&>(Window()).Selection();
        if (at < 0) {
            gtk_tree_selection_unselect_all(selection);
            return;
        }
        GtkTreePath* path = gtk_tree_path_new_from_indices(at, -1);
        gtk_tree_selection_select_path(selection, path);
        // With alignment off, GTK scrolls only as far as it takes to show the row, and not at all
        // when it is visible already.
        gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(tree_), path, nullptr, FALSE, 0, 0);
        gtk_tree_path_free(path);
    }

    GtkWidget* tree_;
    GtkCellRenderer* cell_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

void SetRowPitch(GtkPeer& list, int pixels) {
    if (auto* peer = dynamic_cast<ListPeer*>(&list)) peer->SetRowPitch(pixels);
}

// ---- Dialog bar ----------------------------------------------------------------

class DialogBarPeer : public GtkPeer {
public:
    // The outer widget is an event box because a plain box has no window of its own and would not
    // receive the right click handled below.
    explicit DialogBarPeer(CDialogBar& bar) : GtkPeer(bar, gtk_event_box_new()), area_(bar.Template()) {
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        if (bar.BarStyle() & kwin::kBarBorderLeft)
            gtk_box_pack_start(GTK_BOX(row), gtk_separator_new(GTK_ORIENTATION_VERTICAL), FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(row), area_.Outer(), FALSE, FALSE, 0);
        if (bar.BarStyle() & kwin::kBarBorderRight)
            gtk_box_pack_start(GTK_BOX(row), gtk_separator_new(GTK_ORIENTATION_VERTICAL), FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(Widget()), row);
        gtk_widget_show_all(row);
        gtk_widget_set_name(Widget(), "kwin-dialog-bar");
        // A right click on the bar offers the docking places it allows.
        g_signal_connect(Widget(), "button-press-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) {
                             // Other buttons, and the extra events of a double click, go on to
                             // GTK; a single right press ends here with TRUE.
                             if (e->type != GDK_BUTTON_PRESS || e->button != 3) return FALSE;
                             static_cast<DialogBarPeer*>(self)->DockMenu(reinterpret_cast<GdkEvent*>(e));
                             return gboolean(TRUE);
                         }),
                         this);
        // The show_all above covered the row inside; whether the bar itself appears follows the
        // window.
        ApplyVisibility();
    }

    // Places the control and then, as far as the bar's style asks for it, adds a tip and a status
    // prompt. Both come from the string resource with the control's own id; ids of 0 or less have
    // no text.
    void AddChild(GtkPeer& child) override {
        area_.Place(child, Window());
        auto& bar = static_cast<CDialogBar&>(Window());
        int id = child.Window().GetId();
        CWinApp* app = kwin::CurrentApp();
        const std::string* text = app && id > 0 ? app->Resources().String(id) : nullptr;
        if (text && (bar.BarStyle() & kwin::kBarToolTips) && !TipPart(*text).empty())
            gtk_widget_set_tooltip_text(child.Widget(), TipPart(*text).c_str());
        if (text && (bar.BarStyle() & kwin::kBarFlyBy)) {
            // The handler gets the id and no pointer to the bar or the text, and loads the string
            // when the mouse pointer arrives, so it depends on no object that could go before the
            // widget does.
            g_signal_connect(
                child.Widget(), "enter-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer id) {
                    CWinApp* a = kwin::CurrentApp();
                    if (a && a->GetMainWnd())
                        a->GetMainWnd()->ShowPrompt(PromptPart(a->LoadString(GPOINTER_TO_INT(id))));
                    return FALSE;
                }),
                GINT_TO_POINTER(id));
            g_signal_connect(child.Widget(), "leave-notify-event",
                             G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                                 CWinApp* a = kwin::CurrentApp();
                                 if (a && a->GetMainWnd()) a->GetMainWnd()->MenuClosed();
                                 return FALSE;
                             }),
                             nullptr);
        }
    }

private:
    void DockMenu(GdkEvent* event) {
        auto& bar = static_cast<CDialogBar&>(Window());
        CFrameWnd* frame = bar.GetFrame();
        // A bar outside a frame, or one that allows no docking side, gets no menu at all, not even
        // the entry for floating.
        if (!frame || !bar.Dockable()) return;
        GtkWidget* menu = gtk_menu_new();
        struct Choice {
            int text;
            unsigned side;
        };
        for (Choice c :
             {Choice{kwin::kStrDockLeft, kwin::kDockLeft}, Choice{kwin::kStrDockRight, kwin::kDockRight},
              Choice{kwin::kStrDockTop, kwin::kDockTop}, Choice{kwin::kStrDockBottom, kwin::kDockBottom},
              Choice{kwin::kStrFloat, kwin::kDockNone}}) {
            // A side needs the consent of both: a bar for left and right in a frame that takes
            // left and top is offered left alone. Floating needs no side in common and is offered
            // in each menu.
            bool allowed =
                c.side == kwin::kDockNone ? true : (bar.Dockable() & frame->DockingSides() & c.side) != 0;
            if (!allowed) continue;
            GtkWidget* item = gtk_menu_item_new_with_label(kwin::FrameworkText(c.text).c_str());
            // Stored one higher, because GObject treats a null pointer as no data, which a side of
            // 0 would be; the activate handler takes the one off again.
            g_object_set_data(G_OBJECT(item), "side", GUINT_TO_POINTER(c.side + 1));
            g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer self) {
                                 auto* peer = static_cast<DialogBarPeer*>(self);
                                 unsigned side =
                                     GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(mi), "side")) - 1;
                                 auto& b = static_cast<CDialogBar&>(peer->Window());
                                 CFrameWnd* f = b.GetFrame();
                                 // Looked up afresh, since the menu is still open after DockMenu
                                 // has returned and the bar may have lost its frame by the time an
                                 // entry is chosen.
                                 if (!f) return;
                                 if (side == kwin::kDockNone)
                                     f->FloatControlBar(&b);
                                 else
                                     f->DockControlBar(&b, side);
                             }),
                             this);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        }
        gtk_widget_show_all(menu);
        gtk_menu_attach_to_widget(GTK_MENU(menu), Widget(), nullptr);
        gtk_menu_popup_at_pointer(GTK_MENU(menu), event);
    }

    ControlArea area_;
};

// ---- Modal dialog ----------------------------------------------------------

class DialogPeer : public GtkPeer {
public:
    // The window is built hidden; RunModal shows it once the controls are in place.
    explicit DialogPeer(CDialog& dialog)
        : GtkPeer(dialog, gtk_window_new(GTK_WINDOW_TOPLEVEL)), area_(dialog.Template()) {
        GtkWindow* window = GTK_WINDOW(Widget());
        gtk_window_set_title(window, dialog.Template().caption.c_str());
        gtk_window_set_resizable(window, FALSE);
        // This keeps input from the program's other windows while RunModal turns the loop, which
        // by itself would go on serving them.
        gtk_window_set_modal(window, TRUE);
        gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
        // With an owner the dialog stays above it and opens at its centre; without one the placing
        // is left to the window manager.
        if (CWnd* owner = dialog.GetOwner())
            if (auto* peer = GtkPeer::Of(owner)) {
                gtk_window_set_transient_for(window, GTK_WINDOW(peer->Widget()));
                gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
            }
        gtk_container_add(GTK_CONTAINER(window), area_.Outer());
        g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
                             static_cast<DialogPeer*>(self)->Window().OnChildNotify(kwin::kIdCancel,
                                                                                    Notify::Command);
                             // TRUE keeps GTK from destroying the window, which the peer still
                             // owns and RunModal still hides. The close button only counts as
                             // Cancel, and the loop goes on until the dialog says it has ended.
                             return gboolean(TRUE);
                         }),
                         this);
        g_signal_connect(window, "key-press-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer self) {
                             auto* peer = static_cast<DialogPeer*>(self);
                             // The window's handler runs before the key is passed to the focused
                             // control, so Escape cancels from whichever control has the focus.
                             if (e->keyval == GDK_KEY_Escape) {
                                 peer->Window().OnChildNotify(kwin::kIdCancel, Notify::Command);
                                 return gboolean(TRUE);
                             }
                             return FALSE;
                         }),
                         this);
    }
    void AddChild(GtkPeer& child) override {
        area_.Place(child, Window());
        if (auto* button = dynamic_cast<CButton*>(&child.Window()); button && button->IsDefault()) {
            // gtk_window_set_default accepts only a widget that can be the default, so the flag
            // comes first. The button must also be in the window already, which Place has seen to,
            // or it could become neither the default nor the focus.
            gtk_widget_set_can_default(child.Widget(), TRUE);
            gtk_window_set_default(GTK_WINDOW(Widget()), child.Widget());
            gtk_widget_grab_focus(child.Widget());
        }
    }

private:
    ControlArea area_;
};

}  // namespace

// Picks the peer by the control's dynamic type, first match first, so a class derived from one of
// these must be tested before it. Another kind of control gives null, which MakePeer hands on to
// its caller.
std::unique_ptr<GtkPeer> MakeControlPeer(CControl& control) {
    if (auto* c = dynamic_cast<CButton*>(&control)) return std::make_unique<ButtonPeer>(*c);
    if (auto* c = dynamic_cast<CEdit*>(&control)) return std::make_unique<EditPeer>(*c);
    if (auto* c = dynamic_cast<CComboBox*>(&control)) return std::make_unique<ComboPeer>(*c);
    if (auto* c = dynamic_cast<CListBox*>(&control)) return std::make_unique<ListPeer>(*c);
    if (auto* c = dynamic_cast<CStatic*>(&control)) return std::make_unique<StaticPeer>(*c);
    return nullptr;
}

std::unique_ptr<GtkPeer> MakeDialogBarPeer(CDialogBar& bar) { return std::make_unique<DialogBarPeer>(bar); }
std::unique_ptr<GtkPeer> MakeDialogPeer(CDialog& dialog) { return std::make_unique<DialogPeer>(dialog); }

}  // namespace kwin::gtk
