// The GTK build of Lexivane on a virtual display of its own, driven from
// outside with xdotool like a user would: it keeps a screenshot of the
// entry it shows in the build tree.
#include <gtest/gtest.h>

#include "process.h"
#include "stack_env.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    int cx() const { return x + w / 2; }
    int cy() const { return y + h / 2; }
};

std::map<std::string, Rect> ReadGeometry(const std::string& file) {
    std::map<std::string, Rect> rects;
    std::istringstream in(kalvor_test::read_file(file));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name;
        words >> name;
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
    // The pipe's write end was opened without close-on-exec: Xvfb inherits it.
    kalvor_test::BackgroundProcess xvfb;
    bool xvfb_started = xvfb.start(
        {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x900x24", "-nolisten", "tcp"}, {},
        dir + "/xvfb.log");
    close(fds[1]);
    ASSERT_TRUE(xvfb_started);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << kalvor_test::read_file(dir + "/xvfb.log");
    std::string display = ":" + number;

    std::string geometry = dir + "/geometry";
    kalvor_test::ProcessOptions lexivane_options;
    lexivane_options.env = {{"DISPLAY", display},
                            {"XDG_CONFIG_HOME", dir},
                            {"LEXIVANE_ENDPOINT", kalvor_test::dictionary_url()},
                            {"LEXIVANE_INFO_PAGE", kalvor_test::stack_url() + "/Vocabrix/"},
                            {"KWIN_GEOMETRY_FILE", geometry}};
    lexivane_options.cwd = dir;
    kalvor_test::BackgroundProcess lexivane;
    ASSERT_TRUE(lexivane.start({kalvor_test::bin("Lexivane")}, lexivane_options, dir + "/lexivane.log"));

    auto found = Xdo(display, {"search", "--sync", "--onlyvisible", "--name", " - Lexivane$"});
    ASSERT_EQ(found.status, 0) << found.err << kalvor_test::read_file(dir + "/lexivane.log");
    std::string window = Trim(found.out.substr(0, found.out.find('\n')));
    // The caption names the first dictionary in sorted order.
    EXPECT_EQ(WaitForName(display, window, [](const std::string& n) { return n.rfind("a small", 0) == 0; })
                  .rfind("a small", 0),
              0u);

    std::map<std::string, Rect> rects;
    for (int i = 0; i < 100 && !(rects = ReadGeometry(geometry)).count("control 1006"); ++i)
        std::this_thread::sleep_for(100ms);
    for (const char* part :
         {"menubar", "dialogbar", "statusbar", "view", "control 1001", "control 1004", "control 1006"}) {
        ASSERT_TRUE(rects.count(part)) << part << "\n" << kalvor_test::read_file(geometry);
        EXPECT_GT(rects[part].w, 0) << part;
        EXPECT_GT(rects[part].h, 0) << part;
    }
    EXPECT_LT(rects["menubar"].y, rects["dialogbar"].y);
    EXPECT_LT(rects["dialogbar"].x, rects["view"].x);  // the pane docks on the left
    EXPECT_GT(rects["statusbar"].y, rects["view"].y);

    ASSERT_EQ(Xdo(display, {"windowfocus", "--sync", window}).status, 0);
    const Rect keyword = rects["control 1001"];
    Xdo(display, {"mousemove", "--window", window, std::to_string(keyword.cx()), std::to_string(keyword.cy()),
                  "click", "1"});
    // Tab to the dictionary list and take the next dictionary, back to the
    // keyword box, type, and press Enter.
    Xdo(display, {"key", "--delay", "50", "Tab", "Down"});
    EXPECT_EQ(WaitForName(display, window, [](const std::string& n) { return n.rfind("Basic", 0) == 0; })
                  .rfind("Basic", 0),
              0u);
    Xdo(display, {"key", "shift+Tab"});
    Xdo(display, {"type", "--delay", "30", "star"});
    Xdo(display, {"key", "Return"});

    // The first title of the candidate list.
    const Rect list = rects["control 1006"];
    Xdo(display, {"mousemove", "--window", window, std::to_string(list.x + 30), std::to_string(list.y + 10),
                  "click", "1"});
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
    auto win = Xdo(display, {"getwindowgeometry", "--shell", window}).out;
    int wx = 0, wy = 0;
    std::sscanf(win.c_str() + win.find("X="), "X=%d", &wx);
    std::sscanf(win.c_str() + win.find("Y="), "Y=%d", &wy);
    kalvor_test::run(
        {std::string(KWIN_SCREENSHOT), artefacts + "/lexivane-entry-view.png", std::to_string(wx + view.x),
         std::to_string(wy + view.y), std::to_string(view.w), std::to_string(view.h)},
        on_display);
    EXPECT_GT(std::filesystem::file_size(shot), 10000u);

    // File > Exit through the menu's mnemonics; the program ends by itself.
    Xdo(display, {"key", "--delay", "200", "alt+f", "x"});
    EXPECT_EQ(lexivane.wait(15s), 0) << kalvor_test::read_file(dir + "/lexivane.log");
}

}  // namespace
