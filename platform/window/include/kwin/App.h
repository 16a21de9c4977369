// The application object: start-up, the document template, the command
// line, the recent-file list in the program's profile file, and closing.
#pragma once

#include <kwin/DocView.h>
#include <kwin/Resources.h>
#include <kwin/Window.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kwin {
class Profile;
}

// What the command line asks for.
struct CCommandLine {
    enum class Action { FileNew, FileOpen };
    Action action = Action::FileNew;
    std::string file_name;
};

class CWinApp : public CCmdTarget {
public:
    CWinApp();
    ~CWinApp() override;

    // Start-up; false ends the program.
    virtual bool InitInstance();
    // After the main window has closed; the program's exit status.
    virtual int ExitInstance();

    CFrameWnd* GetMainWnd() const;

    // The program's resources (set by the derived class's constructor).
    void SetResources(const kwin::ResourceTable* resources) { resources_ = resources; }
    const kwin::ResourceTable& Resources() const;
    // A string resource; "" when absent.
    std::string LoadString(int id) const;

    // The program's name (from the command line's first word) and its
    // arguments.
    void SetArguments(std::vector<std::string> arguments);
    const std::string& ExeName() const { return exe_name_; }
    const std::vector<std::string>& Arguments() const { return arguments_; }

    // Allow views that host embedded controls (the web browser), and
    // three-dimensional looking dialog controls. The backend may draw them
    // the way it always does.
    void EnableControlHosting() { control_hosting_ = true; }
    void EnableThreeDControls() { three_d_controls_ = true; }
    bool ControlHosting() const { return control_hosting_; }

    // Reads the recent-file list (at most max_recent names) from the
    // program's profile file: ExeName() + ".INI" in $XDG_CONFIG_HOME (or
    // ~/.config), section "Recent File List", keys "File1", "File2"...
    void LoadProfileSettings(int max_recent);
    // Writes it back, keeping the file's other sections.
    bool SaveProfileSettings();
    std::string ProfilePath() const;
    const std::vector<std::string>& RecentFiles() const { return recent_files_; }
    int MaxRecentFiles() const { return max_recent_; }
    void AddToRecentFiles(const std::string& path);
    void RemoveFromRecentFiles(int index);
    // The program's own values in the profile file, as LoadProfileSettings
    // read them; what is written is saved with the recent-file list.
    // Values are single lines: line breaks in them are dropped.
    std::string GetProfileString(const std::string& section, const std::string& key) const;
    int GetProfileInt(const std::string& section, const std::string& key, int fallback) const;
    void WriteProfileString(const std::string& section, const std::string& key, const std::string& value);
    void WriteProfileInt(const std::string& section, const std::string& key, int value);

    void RegisterTemplate(std::unique_ptr<CSingleDocTemplate> doc_template);
    CSingleDocTemplate* Template() const { return template_.get(); }

    // No argument: a new document; one: open that file.
    void ParseCommandLine(CCommandLine& command_line) const;
    bool ProcessCommandLine(const CCommandLine& command_line);

    // The framework's commands.
    void FileNew();
    void FileOpen();
    bool OpenDocumentFile(const std::string& path);
    void OpenRecentFile(int index);
    // File > Exit and the close box: closes the main window, saves the
    // profile and stops the event loop.
    void CloseMainWindow();
    bool IsClosed() const { return closed_; }

private:
    void MenuChanged();

    const kwin::ResourceTable* resources_ = nullptr;
    std::string exe_name_;
    std::vector<std::string> arguments_;
    bool control_hosting_ = false;
    bool three_d_controls_ = false;
    int max_recent_ = 0;
    std::vector<std::string> recent_files_;
    std::unique_ptr<kwin::Profile> profile_;
    std::map<std::pair<std::string, std::string>, std::string> written_;
    std::unique_ptr<CSingleDocTemplate> template_;
    bool closed_ = false;
};

namespace kwin {

// The application object that is running (one at a time), or nullptr.
CWinApp* CurrentApp();

// Runs a program: start-up, the event loop, then ExitInstance. Returns
// the exit status (1 when start-up failed).
int RunApplication(CWinApp& app, Backend& backend, int argc, char** argv);

// Start-up only, for tests that then drive the application themselves;
// the result of InitInstance.
bool StartApplication(CWinApp& app, Backend& backend, std::vector<std::string> arguments);

}  // namespace kwin
