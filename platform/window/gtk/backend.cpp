// The GTK backend: peers for each kind of window, the event loop, modal
// dialogs, file choosers and error reports.
#include <kwin/GtkBackend.h>

#include "gtk_peer.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

namespace kwin {

namespace {

// Gives the toolkit's window objects their GTK side. MakePeer picks a widget wrapper by the
// window's dynamic type and hands it to the parent's peer for placing. Run and Quit drive the GTK
// main loop, while RunModal builds a dialog's peers and turns the same loop by hand until the
// dialog ends. RunInBackground and RunAfter pass heap copies of their callbacks to GLib sources,
// so those callbacks run only while one of these loops is turning.
class GtkBackend : public Backend {
public:
    std::unique_ptr<Peer> MakePeer(CWnd& window) override {
        using namespace kwin::gtk;
        std::unique_ptr<GtkPeer> peer;
        // The first match wins, so a class derived from another in this chain has to be tested
        // before its base.
        if (auto* w = dynamic_cast<CFrameWnd*>(&window))
            peer = MakeFramePeer(*w);
        else if (auto* w = dynamic_cast<CHtmlView*>(&window))
            peer = MakeHtmlViewPeer(*w);
        else if (auto* w = dynamic_cast<CView*>(&window))
            peer = MakePlainViewPeer(*w);
        else if (auto* w = dynamic_cast<CStatusBar*>(&window))
            peer = MakeStatusBarPeer(*w);
        else if (auto* w = dynamic_cast<CDialogBar*>(&window))
            peer = MakeDialogBarPeer(*w);
        else if (auto* w = dynamic_cast<CControl*>(&window))
            peer = MakeControlPeer(*w);
        if (!peer) return nullptr;
        // The parent places the widget before the caller has given the window its peer, so an
        // AddChild must work with the reference it is passed and not look the child up through
        // GtkPeer::Of.
        if (GtkPeer* parent = GtkPeer::Of(window.GetParent())) parent->AddChild(*peer);
        return peer;
    }

    void Run() override {
        // A Quit that came before Run had no loop to stop; the flag, which is not reset, makes Run
        // return at once.
        if (quit_) return;
        gtk_main();
    }

    void Quit() override {
        quit_ = true;
        if (gtk_main_level() > 0) gtk_main_quit();
    }

    int RunModal(CDialog& dialog) override {
        using namespace kwin::gtk;
        // The dialog's own peer has to come first: MakePeer looks up the parent's peer to place
        // each child, and without it the controls would land nowhere.
        dialog.SetPeer(MakeDialogPeer(dialog));
        for (CWnd* child : dialog.Children()) child->SetPeer(MakePeer(*child));
        GtkWidget* window = GtkPeer::Of(&dialog)->Widget();
        gtk_widget_show(window);
        while (!dialog.IsEnded()) gtk_main_iteration();
        gtk_widget_hide(window);
        return dialog.Result();
    }

    std::optional<std::string> AskFileName(bool for_saving, const std::string& suggestion) override {
        GtkWindow* parent = MainWindow();
        GtkWidget* chooser = gtk_file_chooser_dialog_new(
            FrameworkText(for_saving ? kStrSaveFileTitle : kStrOpenFileTitle).c_str(), parent,
            for_saving ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
            GTK_RESPONSE_CANCEL, for_saving ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
        if (for_saving) {
            gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
            if (!suggestion.empty()) {
                // A full path selects folder and name; a bare name such as notes.txt only fills in
                // the name field.
                if (g_path_is_absolute(suggestion.c_str()))
                    gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), suggestion.c_str());
                else
                    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), suggestion.c_str());
            }
        }
        // Stays empty on cancel, and also when GTK has no local file name for the choice and
        // returns null.
        std::optional<std::string> chosen;
        if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
            if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
                chosen = name;
                g_free(name);
            }
        }
        gtk_widget_destroy(chooser);
        return chosen;
    }

    void ReportError(const std::string& text) override {
        // The text goes through %s because this parameter is a printf format: a percent sign in
        // the text would otherwise be read as a directive.
        GtkWidget* dialog = gtk_message_dialog_new(MainWindow(), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                                   GTK_BUTTONS_OK, "%s", text.c_str());
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
    }

    void RunInBackground(std::function<void()> work, std::function<void()> done) override {
        // The thread is detached and nothing joins it, so whatever work refers to must outlive it.
        // done runs later, on the main loop, once work has returned.
        std::thread([work = std::move(work), done = std::move(done)]() mutable {
            work();
            // GLib's main context takes sources from any thread.
            auto* call = new std::function<void()>(std::move(done));
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer data) -> gboolean {
                    (*static_cast<std::function<void()>*>(data))();
                    return G_SOURCE_REMOVE;
                },
                call, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        }).detach();
    }

    // The delay is a minimum, as the callback waits for the main loop to come round; a negative ms
    // counts as 0.
    void RunAfter(int ms, std::function<void()> done) override {
        auto* call = new std::function<void()>(std::move(done));
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(ms > 0 ? ms : 0),
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            call, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

private:
    static GtkWindow* MainWindow() {
        CWinApp* app = CurrentApp();
        auto* peer = app ? kwin::gtk::GtkPeer::Of(app->GetMainWnd()) : nullptr;
        return peer && GTK_IS_WINDOW(peer->Widget()) ? GTK_WINDOW(peer->Widget()) : nullptr;
    }
    bool quit_ = false;
};

}  // namespace

std::unique_ptr<Backend> MakeGtkBackend(int& argc, char**& argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "%s: cannot open the display (is DISPLAY set?)\n",
                     argc > 0 ? argv[0] : "program");
        return nullptr;
    }
    // Window texts are UTF-8 throughout: keep the program's code page there
    // whatever the user's locale encodes text in.
    const char* codeset = nl_langinfo(CODESET);
    const char* ctype = setlocale(LC_CTYPE, nullptr);
    // The C and POSIX locales stay as they are, although their codeset is not UTF-8 either. Under
    // a EUC-JP locale, by contrast, LC_CTYPE alone moves to C.UTF-8.
    bool plain = ctype && (std::strcmp(ctype, "C") == 0 || std::strcmp(ctype, "POSIX") == 0);
    if (!plain && codeset && std::strcmp(codeset, "UTF-8") != 0) setlocale(LC_CTYPE, "C.UTF-8");
    return std::make_unique<GtkBackend>();
}

}  // namespace kwin
