// The GTK build of Lexivane on a virtual display of its own, driven from
// outside with xdotool like a user would: it keeps a screenshot of the
// entry it shows in the build tree.
#include <gtest/gtest.h>

#include "process.h"
#include "stack_env.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

// Starts an X server and then the program on it as child processes, and checks the program through
// what it leaves visible outside: window names, a geometry file, the page it writes and its exit
// status. Background owns each child, while Xdo runs one short xdotool command at a time for input
// and queries. Since the program reacts in its own time, WaitForName and the geometry loop poll
// until the expected state shows up. The display must exist before the program starts, and the
// reverse order of destruction stops the program before its display.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// A program left running in the background; killed when the object goes.
class Background {
public:
    // The child gets this process's environment with env laid over it, and both its output streams
    // go to log. A failed start isn't thrown; it shows in Started().
    Background(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const std::string& cwd, int keep_fd = -1, const std::string& log = "/dev/null") {
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            // Inherited entries that env overrides are dropped, so no name appears twice. With
            // DISPLAY in env, an inherited "DISPLAY=:0" is skipped and only the new value is added
            // below.
            if (!env.count(entry.substr(0, entry.find('=')))) env_text.push_back(entry);
        }
        for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
        std::vector<char*> envp, args;
        // Pointers are taken only once env_text is complete, because a later push_back could move
        // the strings and leave them dangling.
        for (auto& s : env_text) envp.push_back(s.data());
        envp.push_back(nullptr);
        // The spawn call wants non-const char pointers, so they point into a copy that lives until
        // the call returns.
        std::vector<std::string> argv_copy = argv;
        for (auto& s : argv_copy) args.push_back(s.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Has to follow the opening of descriptor 1, so that errors land in the same log as normal
        // output.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // Actions run in order, so a relative log path is resolved before the child changes
        // folder.
        if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        (void)keep_fd;   // inherited as it is: it was opened without close-on-exec
        // Returns an error number instead of setting errno. With pid_ at -1, Started() is false
        // and Stop() does nothing.
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Background() { Stop(); }
    bool Started() const { return pid_ > 0; }
    // The exit status once it has ended within the time, else -1.
    int WaitFor(std::chrono::milliseconds limit) {
        // Polls every 50 ms without blocking. A result of -1 means the child is still running at
        // the limit, or that there was none to wait for.
        auto until = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // Once reaped, the pid may be reused by another process, so it is forgotten and
                // Stop() can't signal a stranger.
                pid_ = -1;
                // Death by a signal is reported the way shells do it: SIGTERM, 15, gives 143.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(50ms);
        }
        return -1;
    }
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        // Gives the child five seconds to end by itself. The pid_ test confirms that it is still
        // unreaped before the forced kill, and the blocking waitpid then leaves no zombie.
        if (WaitFor(5s) == -1 && pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    int cx() const { return x + w / 2; }
    int cy() const { return y + h / 2; }
};

// Reads one rectangle per line, keyed by its first word. A repeated name keeps its last rectangle,
// and missing numbers stay 0.
std::map<std::string, Rect> ReadGeometry(const std::string& file) {
    std::map<std::string, Rect> rects;
    std::istringstream in(kalvor_test::read_file(file));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name;
        words >> name;
        // Control lines carry an id before the numbers: "control 1006 4 60 150 280" is stored
        // under "control 1006" with x 4, y 60, w 150 and h 280.
        if (name == "control") {
            std::string id;
            words >> id;
            name += " " + id;
        }
        Rect r;
        words >> r.x >> r.y >> r.w >> r.h;
        rects[name] = r;
    }
    return rects;
}

// The time limit also bounds commands with --sync, which would otherwise wait for as long as their
// condition isn't met.
kalvor_test::ProcessResult Xdo(const std::string& display, std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    kalvor_test::ProcessOptions options;
    options.env["DISPLAY"] = display;
    options.timeout_seconds = 30;
    return kalvor_test::run(args, options);
}

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Polls until the window's name satisfies the test, or the time is up.
std::string WaitForName(const std::string& display, const std::string& window,
                        const std::function<bool(const std::string&)>& ok) {
    std::string name;
    // Sleeps up to 100 times 200 ms, about 20 seconds besides the xdotool runs. On a timeout the
    // last name seen is returned, so the caller's check fails and prints it.
    for (int i = 0; i < 100; ++i) {
        name = Trim(Xdo(display, {"getwindowname", window}).out);
        if (ok(name)) break;
        std::this_thread::sleep_for(200ms);
    }
    return name;
}

TEST(LexivaneGui, ShowsTheWindowSearchesAndRendersTheSelectedEntry) {
    std::string dir = kalvor_test::temp_dir("lexivane-gui");
    std::string artefacts = std::string(KALVOR_TEST_BUILD_DIR) + "/test-artefacts";
    std::filesystem::create_directories(artefacts);

    // A display of its own: Xvfb picks a free number and tells it.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The child inherits the write end under the same number, which is why that number can be
    // passed as text.
    Background xvfb({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x900x24", "-nolisten", "tcp"},
                    {}, "", fds[1], dir + "/xvfb.log");
    // With this copy closed, the read loop below meets end of file if Xvfb dies early, instead of
    // blocking forever.
    close(fds[1]);
    ASSERT_TRUE(xvfb.Started());
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << kalvor_test::read_file(dir + "/xvfb.log");
    std::string display = ":" + number;

    std::string geometry = dir + "/geometry";
    Background lexivane({kalvor_test::bin("Lexivane")},
                        {{"DISPLAY", display},
                         {"XDG_CONFIG_HOME", dir},
                         {"LEXIVANE_ENDPOINT", kalvor_test::stack_url() + "/Vocabrix/Vocabrixv06.asmx"},
                         {"LEXIVANE_INFO_PAGE", kalvor_test::stack_url() + "/Vocabrix/"},
                         {"KWIN_GEOMETRY_FILE", geometry}},
                        dir, -1, dir + "/lexivane.log");
    ASSERT_TRUE(lexivane.Started());

    // Waits until a visible window has a name ending in " - Lexivane".
    auto found = Xdo(display, {"search", "--sync", "--onlyvisible", "--name", " - Lexivane$"});
    ASSERT_EQ(found.status, 0) << found.err << kalvor_test::read_file(dir + "/lexivane.log");
    // The search may print several ids, one per line; the first is taken.
    std::string window = Trim(found.out.substr(0, found.out.find('\n')));
    // The caption names the first dictionary in sorted order.
    EXPECT_EQ(WaitForName(display, window, [](const std::string& n) { return n.rfind("a small", 0) == 0; })
                  .rfind("a small", 0),
              0u);

    std::map<std::string, Rect> rects;
    // The file is reread up to 100 times, 100 ms apart, until the candidate list has a rectangle.
    for (int i = 0; i < 100 && !(rects = ReadGeometry(geometry)).count("control 1006"); ++i)
        std::this_thread::sleep_for(100ms);
    for (const char* part : {"menubar", "dialogbar", "statusbar", "view", "control 1001", "control 1004", "control 1006"}) {
        ASSERT_TRUE(rects.count(part)) << part << "\n" << kalvor_test::read_file(geometry);
        EXPECT_GT(rects[part].w, 0) << part;
        EXPECT_GT(rects[part].h, 0) << part;
    }
    EXPECT_LT(rects["menubar"].y, rects["dialogbar"].y);
    EXPECT_LT(rects["dialogbar"].x, rects["view"].x);   // the pane docks on the left
    EXPECT_GT(rects["statusbar"].y, rects["view"].y);

    ASSERT_EQ(Xdo(display, {"windowfocus", "--sync", window}).status, 0);
    const Rect keyword = rects["control 1001"];
    // The rectangles are relative to the window, so --window is needed for the click to hit the
    // keyword box and give it the focus.
    Xdo(display, {"mousemove", "--window", window, std::to_string(keyword.cx()), std::to_string(keyword.cy()), "click", "1"});
    // Tab to the dictionary list and take the next dictionary, back to the
    // keyword box, type, and press Enter.
    Xdo(display, {"key", "--delay", "50", "Tab", "Down"});
    EXPECT_EQ(WaitForName(display, window, [](const std::string& n) { return n.rfind("Basic", 0) == 0; }).rfind("Basic", 0),
              0u);
    Xdo(display, {"key", "shift+Tab"});
    Xdo(display, {"type", "--delay", "30", "star"});
    Xdo(display, {"key", "Return"});

    // The first title of the candidate list.
    const Rect list = rects["control 1006"];
    // An offset from the list's corner, not its centre, so that the click lands on the top row.
    Xdo(display, {"mousemove", "--window", window, std::to_string(list.x + 30), std::to_string(list.y + 10), "click", "1"});
    EXPECT_EQ(WaitForName(display, window, [](const std::string& n) { return n == "star - Lexivane"; }),
              "star - Lexivane");
    std::string page = kalvor_test::read_file(dir + "/out.html");
    EXPECT_EQ(page.rfind("<html><Head", 0), 0u) << page.substr(0, 60);
    EXPECT_NE(page.find("\xc0\xb1"), std::string::npos) << "no 星 in EUC-JP";

    // Let the page render, then keep the picture.
    std::this_thread::sleep_for(3s);
    std::string shot = artefacts + "/lexivane-entry.png";
    kalvor_test::ProcessOptions on_display;
    on_display.env["DISPLAY"] = display;
    auto saved = kalvor_test::run({std::string(KWIN_SCREENSHOT), shot}, on_display);
    EXPECT_EQ(saved.status, 0) << saved.err;
    const Rect view = rects["view"];
    // The screenshot tool is given screen coordinates, so the window's position is added to the
    // view's: a window at 100 and a view at 200 give 300.
    auto win = Xdo(display, {"getwindowgeometry", "--shell", window}).out;
    int wx = 0, wy = 0;
    std::sscanf(win.c_str() + win.find("X="), "X=%d", &wx);
    std::sscanf(win.c_str() + win.find("Y="), "Y=%d", &wy);
    kalvor_test::run({std::string(KWIN_SCREENSHOT), artefacts + "/lexivane-entry-view.png",
                      std::to_string(wx + view.x), std::to_string(wy + view.y), std::to_string(view.w),
                      std::to_string(view.h)},
                     on_display);
    // file_size throws if no picture was written, which also fails the test.
    EXPECT_GT(std::filesystem::file_size(shot), 10000u);

    // File > Exit through the menu's mnemonics; the program ends by itself.
    Xdo(display, {"key", "--delay", "200", "alt+f", "x"});
    // Zero means a normal exit in time; a timeout would give -1 and a signal at least 129.
    EXPECT_EQ(lexivane.WaitFor(15s), 0) << kalvor_test::read_file(dir + "/lexivane.log");
}

}  // namespace
