/*
 * Runs an application around a single document template. The object registers itself as the
 * current application, answers the exit and recent-file commands, and opens files through the
 * template. A run goes through SetArguments, InitInstance, the backend's event loop,
 * CloseMainWindow and ExitInstance. The profile path is built from the executable name, so the
 * arguments have to be set before settings are loaded or saved. Written profile values collect in
 * written_ and reach the disk in SaveProfileSettings, which merges them into a fresh read of the
 * file.
 */
#include <kwin/App.h>

#include "profile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

namespace {
CWinApp* g_app = nullptr;
// Lets Resources() return a reference when no table is set, so its callers need no null test.
const kwin::ResourceTable kNoResources;
const char kRecentSection[] = "Recent File List";
}  // namespace

namespace kwin {
CWinApp* CurrentApp() { return g_app; }
}  // namespace kwin

// The application constructed last is the one CurrentApp() returns.
CWinApp::CWinApp() : profile_(std::make_unique<kwin::Profile>()) {
    g_app = this;
    OnCommand(kwin::kCmdAppExit, [this] { CloseMainWindow(); });
    // Subtraction turns the command number into a list index: 57616 is index 0 and 57631 is index
    // 15.
    OnCommandRange(kwin::kCmdRecentFileFirst, kwin::kCmdRecentFileLast,
                   [this](int id) { OpenRecentFile(id - kwin::kCmdRecentFileFirst); });
    // UpdateHere looks at update entries before ranges, so this disables the first recent-file
    // number while the list is empty. The later numbers count as enabled through the range.
    OnUpdate(kwin::kCmdRecentFileFirst, [this](CCmdUI& ui) { ui.Enable(!recent_files_.empty()); });
}

CWinApp::~CWinApp() {
    profile_.reset();
    // Released while g_app still points here, so code that runs as the frame and document close
    // can still find the application.
    template_.reset();
    if (g_app == this) g_app = nullptr;
}

bool CWinApp::InitInstance() { return true; }
int CWinApp::ExitInstance() { return 0; }

CFrameWnd* CWinApp::GetMainWnd() const { return template_ ? template_->GetFrame() : nullptr; }

const kwin::ResourceTable& CWinApp::Resources() const { return resources_ ? *resources_ : kNoResources; }

std::string CWinApp::LoadString(int id) const {
    const std::string* s = Resources().String(id);
    return s ? *s : std::string();
}

void CWinApp::SetArguments(std::vector<std::string> arguments) {
    arguments_ = std::move(arguments);
    // The directories are cut off and an extension would stay: "/opt/bin/demo" gives "demo".
    exe_name_ = arguments_.empty() ? std::string("program")
                                   : std::filesystem::path(arguments_[0]).filename().string();
    // A path ending in a slash has an empty file name; without this the settings file would be
    // named just ".INI".
    if (exe_name_.empty()) exe_name_ = "program";
}

std::string CWinApp::ProfilePath() const {
    std::string dir;
    // A value that is not an absolute path is passed over in favour of HOME. With HOME set to
    // "/home/u" and a program named "demo", the result is "/home/u/.config/demo.INI".
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        dir = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        dir = std::string(home) + "/.config";
    } else {
        dir = ".";
    }
    return dir + "/" + exe_name_ + ".INI";
}

// Replaces the recent list with File1 up to the given maximum. Empty entries are skipped, so File1
// and File3 alone give a list of two. A negative maximum counts as 0, which turns the list off.
void CWinApp::LoadProfileSettings(int max_recent) {
    max_recent_ = max_recent < 0 ? 0 : max_recent;
    recent_files_.clear();
    profile_->Load(ProfilePath());
    for (int i = 1; i <= max_recent_; ++i) {
        std::string name = profile_->Get(kRecentSection, "File" + std::to_string(i));
        if (!name.empty()) recent_files_.push_back(name);
    }
}

bool CWinApp::SaveProfileSettings() {
    if (max_recent_ == 0 && written_.empty()) return true;
    std::string path = ProfilePath();
    std::error_code ec;
    // The error code keeps a failure from throwing; the caller learns the outcome from Save below.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // Sections another copy of the program wrote meanwhile stay.
    kwin::Profile profile;
    profile.Load(path);
    // Keys past the end of the list are removed so that no old names linger: with a maximum of 4
    // and two files, File3 and File4 go.
    for (int i = 1; i <= max_recent_; ++i) {
        std::string key = "File" + std::to_string(i);
        if (static_cast<size_t>(i) <= recent_files_.size())
            profile.Set(kRecentSection, key, recent_files_[static_cast<size_t>(i - 1)]);
        else
            profile.Remove(kRecentSection, key);
    }
    // Applied last, so an explicitly written value wins over a list entry with the same key.
    // written_ is not emptied, so a later save writes the values again.
    for (const auto& [where, value] : written_) profile.Set(where.first, where.second, value);
    return profile.Save(path);
}

// A value written during this run hides the loaded one, so callers see their own writes before
// they are saved.
std::string CWinApp::GetProfileString(const std::string& section, const std::string& key) const {
    auto it = written_.find({section, key});
    return it != written_.end() ? it->second : profile_->Get(section, key);
}

// The text must be a decimal number with nothing after it: "42" gives 42, while "42px", an empty
// text and "99999999999" give the fallback.
int CWinApp::GetProfileInt(const std::string& section, const std::string& key, int fallback) const {
    std::string text = GetProfileString(section, key);
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // reject a good number.
    errno = 0;
    long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || errno || value < INT_MIN || value > INT_MAX) return fallback;
    return static_cast<int>(value);
}

// Line breaks are dropped, not replaced, to keep the value on one line: "a\nb" is stored as "ab".
void CWinApp::WriteProfileString(const std::string& section, const std::string& key,
                                 const std::string& value) {
    std::string line;
    for (char c : value)
        if (c != '\n' && c != '\r') line += c;
    written_[{section, key}] = line;
}

void CWinApp::WriteProfileInt(const std::string& section, const std::string& key, int value) {
    WriteProfileString(section, key, std::to_string(value));
}

// Puts the file at the front and drops what exceeds the maximum. With a maximum of 3 and the list
// A, B, C, adding B gives B, A, C, and adding D instead gives D, A, B.
void CWinApp::AddToRecentFiles(const std::string& path) {
    if (max_recent_ == 0 || path.empty()) return;
    std::error_code ec;
    // Different spellings such as "docs/../a.txt" and "a.txt" become equal here, so the search
    // below finds the older entry. Links are not resolved.
    std::string full = std::filesystem::absolute(path, ec).lexically_normal().string();
    if (ec) full = path;
    for (size_t i = 0; i < recent_files_.size(); ++i) {
        if (recent_files_[i] == full) {
            recent_files_.erase(recent_files_.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    recent_files_.insert(recent_files_.begin(), full);
    if (recent_files_.size() > static_cast<size_t>(max_recent_))
        recent_files_.resize(static_cast<size_t>(max_recent_));
    MenuChanged();
}

void CWinApp::RemoveFromRecentFiles(int index) {
    if (index < 0 || static_cast<size_t>(index) >= recent_files_.size()) return;
    recent_files_.erase(recent_files_.begin() + index);
    MenuChanged();
}

void CWinApp::MenuChanged() {
    // The recent-file list is part of the main window's menu.
    if (CFrameWnd* frame = GetMainWnd())
        if (kwin::Peer* peer = frame->GetPeer()) peer->Update(kwin::Change::Menu);
}

void CWinApp::RegisterTemplate(std::unique_ptr<CSingleDocTemplate> doc_template) {
    template_ = std::move(doc_template);
}

// Takes the first argument that is neither empty nor an option and ignores those after it: "demo
// -x a.txt b.txt" opens a.txt.
void CWinApp::ParseCommandLine(CCommandLine& command_line) const {
    command_line = CCommandLine{};
    for (size_t i = 1; i < arguments_.size(); ++i) {
        const std::string& arg = arguments_[i];
        if (arg.empty() || arg[0] == '-') continue;  // options are the backend's
        command_line.action = CCommandLine::Action::FileOpen;
        command_line.file_name = arg;
        break;
    }
}

bool CWinApp::ProcessCommandLine(const CCommandLine& command_line) {
    if (!template_) return false;
    if (command_line.action == CCommandLine::Action::FileOpen)
        return template_->OpenDocumentFile(command_line.file_name.c_str()) != nullptr;
    return template_->OpenDocumentFile(nullptr) != nullptr;
}

void CWinApp::FileNew() {
    if (template_) template_->OpenDocumentFile(nullptr);
}

void CWinApp::FileOpen() {
    kwin::Backend* backend = kwin::CurrentBackend();
    if (!backend) return;
    auto chosen = backend->AskFileName(false, std::string());
    if (!chosen || chosen->empty()) return;
    OpenDocumentFile(*chosen);
}

bool CWinApp::OpenDocumentFile(const std::string& path) {
    return template_ && template_->OpenDocumentFile(path.c_str()) != nullptr;
}

void CWinApp::OpenRecentFile(int index) {
    if (index < 0 || static_cast<size_t>(index) >= recent_files_.size()) return;
    // A copy, because opening a file can reorder or shorten the list and would leave a reference
    // pointing at another name.
    std::string path = recent_files_[static_cast<size_t>(index)];
    // A file that can no longer be opened leaves the list.
    if (!OpenDocumentFile(path)) {
        // Searched by name, since saving the current document on the way may already have moved
        // the entries.
        for (size_t i = 0; i < recent_files_.size(); ++i)
            if (recent_files_[i] == path) RemoveFromRecentFiles(static_cast<int>(i));
    }
}

// Ends the application once. A modified document that does not get saved cancels the close before
// anything has changed.
void CWinApp::CloseMainWindow() {
    if (closed_) return;
    CDocument* doc = template_ ? template_->GetDocument() : nullptr;
    if (doc && !doc->SaveModified()) return;
    // Set before the frame closes, so a call that comes back here meanwhile returns at once.
    closed_ = true;
    if (CFrameWnd* frame = GetMainWnd()) frame->OnClose();
    if (template_) template_->CloseAll();
    // Comes after the document's save, which may have added a name to the recent list.
    SaveProfileSettings();
    if (kwin::Backend* backend = kwin::CurrentBackend()) backend->Quit();
}

namespace kwin {

bool StartApplication(CWinApp& app, Backend& backend, std::vector<std::string> arguments) {
    SetBackend(&backend);
    app.SetArguments(std::move(arguments));
    return app.InitInstance();
}

int RunApplication(CWinApp& app, Backend& backend, int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    if (!StartApplication(app, backend, arguments)) {
        app.ExitInstance();
        if (app.Template()) app.Template()->CloseAll();
        SetBackend(nullptr);
        return 1;
    }
    // InitInstance may already have closed the application. Its Quit came before the loop began,
    // so the loop is not started.
    if (!app.IsClosed()) backend.Run();
    // Covers a loop that ended without the exit command; after a completed close this does
    // nothing.
    app.CloseMainWindow();
    int status = app.ExitInstance();
    SetBackend(nullptr);
    return status;
}

}  // namespace kwin
