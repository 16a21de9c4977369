// The HTML view's peer: a WebKitWebView that shows what the program sends it
// to and nothing else. Pages run no script, load no subresource from
// anywhere (a content security policy the view applies to every page, and
// no link relation that connects ahead), and go nowhere by themselves: every navigation the program did not
// start is refused (links, meta refresh, forms, new windows, back and forward).
#include "gtk_peer.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kwin::gtk {

namespace {

// Inline styles are all a page may use; images only as data: URIs. Frames,
// scripts, style sheets, fonts, media and objects fall under default-src.
constexpr char kContentPolicy[] =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; form-action 'none'; base-uri 'none'";

// Link relations that open connections of their own, which the content
// policy does not govern: <link rel=preconnect>, dns-prefetch, preload,
// prefetch (and their Link: header forms).
constexpr const char* kConnectingFeatures[] = {"LinkPreconnect", "LinkPreconnectEarlyHints",
                                               "LinkDNSPrefetch", "LinkPreload", "LinkPrefetch"};

void DisableConnectingFeatures(WebKitSettings* settings) {
    WebKitFeatureList* all = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(all, i);
        for (const char* name : kConnectingFeatures)
            if (g_strcmp0(webkit_feature_get_identifier(feature), name) == 0)
                webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
    webkit_feature_list_unref(all);
}

// The context menu keeps only what stays inside the page.
bool KeptInContextMenu(WebKitContextMenuAction action) {
    return action == WEBKIT_CONTEXT_MENU_ACTION_COPY || action == WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL ||
           action == WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD;
}

// "scheme://host:port" of an http or https URI; "" for any other.
std::string WebOrigin(const char* uri) {
    std::string origin;
    if (GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr)) {
        const char* scheme = g_uri_get_scheme(parsed);
        const char* host = g_uri_get_host(parsed);
        if (host && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0))
            origin = std::string(scheme) + "://" + host + ":" + std::to_string(g_uri_get_port(parsed));
        g_uri_unref(parsed);
    }
    return origin;
}

// WebKit's own spelling of a URI, as its navigation requests report it.
std::string Canonical(const std::string& uri) {
    WebKitURIRequest* request = webkit_uri_request_new(uri.c_str());
    const char* spelled = webkit_uri_request_get_uri(request);
    std::string result = spelled ? spelled : uri;
    g_object_unref(request);
    return result;
}

class HtmlViewPeer : public GtkPeer {
public:
    // The find bar above the page, the page below it.
    explicit HtmlViewPeer(CHtmlView& view)
        : GtkPeer(view, gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)), web_(Make(view)) {
        gtk_widget_set_hexpand(Widget(), TRUE);
        gtk_widget_set_vexpand(Widget(), TRUE);
        gtk_widget_set_hexpand(web_, TRUE);
        gtk_widget_set_vexpand(web_, TRUE);
        gtk_widget_set_name(web_, "kwin-html-view");
        g_object_set_data(G_OBJECT(web_), kHandsKeysBack, GINT_TO_POINTER(1));
        MakeFindBar();
        gtk_box_pack_end(GTK_BOX(Widget()), MakeFocusRing(), TRUE, TRUE, 0);
        gtk_widget_show(web_);
        if (const char* file = std::getenv("KWIN_WEB_LOG_FILE"); file && *file) log_ = std::fopen(file, "a");
        g_signal_connect(web_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
        g_signal_connect(web_, "context-menu", G_CALLBACK(OnContextMenu), this);
        g_signal_connect(web_, "button-release-event", G_CALLBACK(OnButtonRelease), this);
        g_signal_connect(web_, "button-press-event", G_CALLBACK(OnButtonPress), this);
        WebKitFindController* finder = webkit_web_view_get_find_controller(WEBKIT_WEB_VIEW(web_));
        g_signal_connect(finder, "found-text", G_CALLBACK(OnFound), this);
        g_signal_connect(finder, "failed-to-find-text", G_CALLBACK(OnNotFound), this);
        if (log_) {
            g_signal_connect(web_, "load-changed", G_CALLBACK(OnLoadChanged), this);
            g_signal_connect(web_, "notify::title", G_CALLBACK(OnTitle), this);
        }
        webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(web_), view.Zoom());
        ApplyVisibility();
    }

    ~HtmlViewPeer() override {
        g_signal_handlers_disconnect_by_data(web_, this);
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_find_controller(WEBKIT_WEB_VIEW(web_)),
                                             this);
        if (log_) std::fclose(log_);
    }

    void Update(Change what) override {
        auto& view = static_cast<CHtmlView&>(Window());
        if (what == Change::Navigate) Load(view.LocationURL());
        if (what == Change::Zoom) webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(web_), view.Zoom());
        if (what == Change::Find) ShowFindBar(view.IsFindBarOpen());
        if (what == Change::Print) Print();
        GtkPeer::Update(what);
    }

private:
    // ---- Printing ----

    // WebKit's print operation: its dialog, or with KWIN_PRINT_TO_FILE set
    // the page straight into that PDF file (for tests; "printed FILE" in
    // the web log once it is written).
    void Print() {
        WebKitPrintOperation* operation = webkit_print_operation_new(WEBKIT_WEB_VIEW(web_));
        g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* op, gpointer self) {
                             GtkPrintSettings* settings = webkit_print_operation_get_print_settings(op);
                             const char* uri =
                                 settings ? gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_URI)
                                          : nullptr;
                             static_cast<HtmlViewPeer*>(self)->Log("printed", uri ? uri : "");
                             g_object_unref(op);
                         }),
                         this);
        const char* file = std::getenv("KWIN_PRINT_TO_FILE");
        if (file && *file) {
            GtkPrintSettings* settings = gtk_print_settings_new();
            gtk_print_settings_set_printer(settings, "Print to File");
            gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
            gchar* uri = g_filename_to_uri(file, nullptr, nullptr);
            if (uri) gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
            g_free(uri);
            webkit_print_operation_set_print_settings(operation, settings);
            g_object_unref(settings);
            webkit_print_operation_print(operation);
            return;
        }
        GtkWidget* top = gtk_widget_get_toplevel(web_);
        webkit_print_operation_run_dialog(operation, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
    }

    // ---- The focus ring ----

    // The page sits in a box whose border shows while the page has the
    // keyboard focus: WebKit draws no focus ring of its own around it.
    GtkWidget* MakeFocusRing() {
        static bool styled = false;
        if (!styled) {
            styled = true;
            GtkCssProvider* provider = gtk_css_provider_new();
            gtk_css_provider_load_from_data(
                provider,
                "#kwin-page { border: 2px solid transparent; }\n"
                "#kwin-page.kwin-focused { border-color: @theme_selected_bg_color; }\n",
                -1, nullptr);
            gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                                      GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
            g_object_unref(provider);
        }
        GtkWidget* ring = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_widget_set_name(ring, "kwin-page");
        gtk_box_pack_start(GTK_BOX(ring), web_, TRUE, TRUE, 0);
        gtk_widget_show(ring);
        auto focus = +[](GtkWidget* web, GdkEvent* event, gpointer) {
            GtkStyleContext* style = gtk_widget_get_style_context(gtk_widget_get_parent(web));
            if (event->focus_change.in)
                gtk_style_context_add_class(style, "kwin-focused");
            else
                gtk_style_context_remove_class(style, "kwin-focused");
            return FALSE;
        };
        g_signal_connect(web_, "focus-in-event", G_CALLBACK(focus), nullptr);
        g_signal_connect(web_, "focus-out-event", G_CALLBACK(focus), nullptr);
        return ring;
    }

    // ---- Find in page ----

    void MakeFindBar() {
        find_entry_ = gtk_search_entry_new();
        gtk_widget_set_hexpand(find_entry_, TRUE);
        if (CWinApp* app = kwin::CurrentApp()) {
            std::string tip = kwin::TipPart(app->LoadString(kwin::kCmdEditFind));
            if (!tip.empty()) {
                gtk_entry_set_placeholder_text(GTK_ENTRY(find_entry_), tip.c_str());
                atk_object_set_name(gtk_widget_get_accessible(find_entry_), tip.c_str());
            }
        }
        find_bar_ = gtk_search_bar_new();
        gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(find_bar_), TRUE);
        NameCloseButton(find_bar_);
        gtk_container_add(GTK_CONTAINER(find_bar_), find_entry_);
        gtk_search_bar_connect_entry(GTK_SEARCH_BAR(find_bar_), GTK_ENTRY(find_entry_));
        gtk_box_pack_start(GTK_BOX(Widget()), find_bar_, FALSE, FALSE, 0);
        gtk_widget_show_all(find_bar_);
        g_signal_connect(find_entry_, "search-changed", G_CALLBACK(+[](GtkSearchEntry* e, gpointer self) {
                             static_cast<HtmlViewPeer*>(self)->Find(gtk_entry_get_text(GTK_ENTRY(e)));
                         }),
                         this);
        // Enter finds the next match, Shift+Enter the one before, Escape
        // closes the bar: the find bar's keys are its own, before the
        // frame's (where Enter searches the dictionary).
        g_object_set_data(G_OBJECT(find_entry_), kOwnKeys, GINT_TO_POINTER(1));
        g_signal_connect(find_entry_, "key-press-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer self) {
                             return static_cast<HtmlViewPeer*>(self)->FindKey(e);
                         }),
                         this);
        // Escape or the close button.
        g_signal_connect(find_bar_, "notify::search-mode-enabled",
                         G_CALLBACK(+[](GObject* bar, GParamSpec*, gpointer self) {
                             auto* peer = static_cast<HtmlViewPeer*>(self);
                             if (peer->quiet_ || gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar))) return;
                             static_cast<CHtmlView&>(peer->Window()).CloseFindBar();
                         }),
                         this);
    }

    // The bar's own close button shows an icon only: it gets a name and a tip.
    static void NameCloseButton(GtkWidget* bar) {
        gtk_container_forall(
            GTK_CONTAINER(bar),
            [](GtkWidget* child, gpointer) {
                if (GTK_IS_BUTTON(child)) {
                    std::string name = kwin::FrameworkText(kwin::kStrCloseFindBar);
                    atk_object_set_name(gtk_widget_get_accessible(child), name.c_str());
                    gtk_widget_set_tooltip_text(child, name.c_str());
                } else if (GTK_IS_CONTAINER(child)) {
                    NameCloseButton(child);
                }
            },
            nullptr);
    }

    gboolean FindKey(GdkEventKey* event) {
        WebKitFindController* finder = webkit_web_view_get_find_controller(WEBKIT_WEB_VIEW(web_));
        const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter ||
                           event->keyval == GDK_KEY_ISO_Enter;
        if (enter && (event->state & GDK_SHIFT_MASK)) {
            Log("find-previous", gtk_entry_get_text(GTK_ENTRY(find_entry_)));
            webkit_find_controller_search_previous(finder);
            return TRUE;
        }
        if (enter) {
            Log("find-next", gtk_entry_get_text(GTK_ENTRY(find_entry_)));
            webkit_find_controller_search_next(finder);
            return TRUE;
        }
        if (event->keyval == GDK_KEY_Escape) {
            static_cast<CHtmlView&>(Window()).CloseFindBar();
            return TRUE;
        }
        return FALSE;
    }

    void ShowFindBar(bool open) {
        Quiet q(quiet_);
        gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(find_bar_), open);
        if (open) {
            gtk_widget_grab_focus(find_entry_);
        } else {
            webkit_find_controller_search_finish(webkit_web_view_get_find_controller(WEBKIT_WEB_VIEW(web_)));
            gtk_widget_grab_focus(web_);
            Log("find-closed", "");
        }
    }

    void Find(const std::string& text) {
        static_cast<CHtmlView&>(Window()).UserFind(text);
        WebKitFindController* finder = webkit_web_view_get_find_controller(WEBKIT_WEB_VIEW(web_));
        if (text.empty()) {
            webkit_find_controller_search_finish(finder);
            return;
        }
        Log("find", text.c_str());
        webkit_find_controller_search(finder, text.c_str(),
                                      WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND,
                                      G_MAXUINT);
        webkit_find_controller_count_matches(finder, text.c_str(), WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE,
                                             G_MAXUINT);
    }

    static void OnFound(WebKitFindController*, guint count, gpointer self) {
        static_cast<HtmlViewPeer*>(self)->Log("found", std::to_string(count).c_str());
    }
    static void OnNotFound(WebKitFindController*, gpointer self) {
        static_cast<HtmlViewPeer*>(self)->Log("not-found", "");
    }

    // ---- A word double-clicked ----

    // WebKit selects the word a double-click lands on; the selection is the
    // display's primary selection, read once WebKit has made it. Page
    // scripts stay off.
    static gboolean OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer self) {
        if (event->type == GDK_2BUTTON_PRESS && event->button == 1)
            static_cast<HtmlViewPeer*>(self)->double_clicked_ = true;
        return FALSE;
    }
    static gboolean OnButtonRelease(GtkWidget*, GdkEventButton* event, gpointer self) {
        auto* peer = static_cast<HtmlViewPeer*>(self);
        if (event->button != 1 || !peer->double_clicked_) return FALSE;
        peer->double_clicked_ = false;
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, kSelectionDelayMs,
            [](gpointer data) -> gboolean {
                auto* t = static_cast<std::pair<std::weak_ptr<bool>, HtmlViewPeer*>*>(data);
                if (!t->first.expired()) t->second->ReadPickedWord();
                return G_SOURCE_REMOVE;
            },
            new std::pair<std::weak_ptr<bool>, HtmlViewPeer*>(peer->alive_, peer),
            [](gpointer data) { delete static_cast<std::pair<std::weak_ptr<bool>, HtmlViewPeer*>*>(data); });
        return FALSE;
    }
    void ReadPickedWord() {
        GtkClipboard* primary = gtk_widget_get_clipboard(web_, GDK_SELECTION_PRIMARY);
        auto* token = new std::pair<std::weak_ptr<bool>, HtmlViewPeer*>(alive_, this);
        gtk_clipboard_request_text(
            primary,
            [](GtkClipboard*, const gchar* text, gpointer data) {
                auto* t = static_cast<std::pair<std::weak_ptr<bool>, HtmlViewPeer*>*>(data);
                if (!t->first.expired() && text && *text) {
                    t->second->Log("picked", text);
                    static_cast<CHtmlView&>(t->second->Window()).UserPickWord(text);
                }
                delete t;
            },
            token);
    }

    static GtkWidget* Make(CHtmlView& view) {
        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_enable_javascript(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
        webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
        webkit_settings_set_enable_media(settings, FALSE);
        DisableConnectingFeatures(settings);
        // Pages without a declaration of their own are read in this
        // encoding; WebKit takes it into account only when told before the
        // first load.
        if (!view.DefaultEncoding().empty())
            webkit_settings_set_default_charset(settings, view.DefaultEncoding().c_str());
        GtkWidget* web = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings,
                                                 "default-content-security-policy", kContentPolicy, nullptr));
        g_object_unref(settings);
        return web;
    }

    void Load(const std::string& target) {
        std::string uri;
        if (target.find("://") != std::string::npos || target.rfind("about:", 0) == 0) {
            uri = target;
        } else {
            // A local file's path, made absolute against the current folder.
            gchar* absolute = g_path_is_absolute(target.c_str())
                                  ? g_strdup(target.c_str())
                                  : g_build_filename(g_get_current_dir(), target.c_str(), nullptr);
            gchar* u = g_filename_to_uri(absolute, nullptr, nullptr);
            uri = u ? u : "about:blank";
            g_free(u);
            g_free(absolute);
        }
        // The one navigation that may start next; a later Load replaces it.
        expected_ = Canonical(uri);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web_), uri.c_str());
    }

    // The program's own navigation is let through once; after it only a
    // server's redirect within the same web origin (an http page that moved).
    bool Allows(const char* uri, bool redirect) {
        if (!expected_.empty() && expected_ == uri) {
            expected_.clear();
            origin_ = WebOrigin(uri);
            return true;
        }
        return redirect && !origin_.empty() && WebOrigin(uri) == origin_;
    }

    static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) {
        auto* peer = static_cast<HtmlViewPeer*>(self);
        switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (uri && peer->Allows(uri, webkit_navigation_action_is_redirect(action))) {
                webkit_policy_decision_use(decision);
            } else {
                peer->Log("refused-navigation", uri);
                webkit_policy_decision_ignore(decision);
                // A link the user clicked is the program's to act on.
                if (uri && webkit_navigation_action_get_navigation_type(action) ==
                               WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
                    std::string link = uri;
                    Later(peer->alive_,
                          [peer, link] { static_cast<CHtmlView&>(peer->Window()).UserClickLink(link); });
                }
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            peer->Log("refused-window",
                      webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            // Whatever cannot be shown is not downloaded either.
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (webkit_response_policy_decision_is_mime_type_supported(response)) {
                webkit_policy_decision_use(decision);
            } else {
                peer->Log("refused-response",
                          webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response)));
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        default: webkit_policy_decision_ignore(decision); return TRUE;
        }
    }

    static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) {
        GList* items = g_list_copy(webkit_context_menu_get_items(menu));
        for (GList* i = items; i; i = i->next) {
            auto* item = static_cast<WebKitContextMenuItem*>(i->data);
            if (!KeptInContextMenu(webkit_context_menu_item_get_stock_action(item)))
                webkit_context_menu_remove(menu, item);
        }
        g_list_free(items);
        return webkit_context_menu_get_n_items(menu) == 0;  // TRUE: no menu at all
    }

    static void OnLoadChanged(WebKitWebView* web, WebKitLoadEvent event, gpointer self) {
        if (event == WEBKIT_LOAD_COMMITTED)
            static_cast<HtmlViewPeer*>(self)->Log("committed", webkit_web_view_get_uri(web));
        if (event == WEBKIT_LOAD_FINISHED)
            static_cast<HtmlViewPeer*>(self)->Log("finished", webkit_web_view_get_uri(web));
    }

    static void OnTitle(WebKitWebView* web, GParamSpec*, gpointer self) {
        static_cast<HtmlViewPeer*>(self)->Log("title", webkit_web_view_get_title(web));
    }

    // One line per event in the file KWIN_WEB_LOG_FILE names, for tests
    // that watch the view from outside.
    void Log(const char* what, const char* text) {
        if (!log_) return;
        std::fprintf(log_, "%s %s\n", what, text ? text : "");
        std::fflush(log_);
    }

    // A double-click's selection is there by then.
    static constexpr guint kSelectionDelayMs = 60;

    GtkWidget* web_;
    GtkWidget* find_bar_ = nullptr;
    GtkWidget* find_entry_ = nullptr;
    bool double_clicked_ = false;
    std::string expected_;  // the navigation the program started, until it starts
    std::string origin_;    // web origin of the page the program last sent the view to
    FILE* log_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<GtkPeer> MakeHtmlViewPeer(CHtmlView& view) { return std::make_unique<HtmlViewPeer>(view); }

}  // namespace kwin::gtk
