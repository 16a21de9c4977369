// A formatted Japanese-English entry as Lexivane shows it: the dictionary
// service's real answer for 猫 from freedict-jpn-eng (the stack as `./run`
// starts it), handed to the window by a canned service, on a virtual
// display. The picture is kept in the build tree (test-artefacts/).
#include <gtest/gtest.h>

#include "canned_service.h"
#include "envelope_text.h"
#include "process.h"
#include "stack_env.h"
#include "virtual_display.h"

#include <kalvor_build_settings.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Only trailing newlines and carriage returns go; spaces stay. The empty test must come first,
// since back() on an empty string is undefined.
std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// x y w h of a line "NAME x y w h" of the window's geometry file.
bool FindRect(const std::string& file, const std::string& name, int r[4]) {
    // The file is read anew on each call, so callers can poll it while the program is still
    // writing its layout. The space after the name keeps "control 100" from matching a "control
    // 1006" line.
    std::istringstream in(kalvor_test::read_file(file));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + " ", 0) == 0)
            return std::sscanf(line.c_str() + name.size(), "%d %d %d %d", &r[0], &r[1], &r[2], &r[3]) == 4;
    // Without such a line r is left untouched; a matching line with fewer than four numbers may
    // have filled part of it.
    return false;
}

TEST(LexivaneEntryShot, AFormattedJapaneseEnglishEntry) {
    // The service's answer, as it is on the wire.
    const std::string request = kalvor_test::soap_envelope(
        "<m:SearchDicItem xmlns:m=\"" VOCABRIX_NAMESPACE
        "\"><DicID>freedict-jpn-eng</DicID><QueryString>猫</QueryString><ScopeOption>HEADWORD</ScopeOption>"
        "<MatchOption>EXACT</MatchOption><ReqItemIndex>0</ReqItemIndex><ReqItemTitleCount>20</"
        "ReqItemTitleCount>"
        "<ReqItemContentCount>20</ReqItemContentCount></m:SearchDicItem>");
    auto answer = kalvor_test::run({"curl", "-s", "-H", "Content-Type: text/xml; charset=utf-8", "-H",
                                    "SOAPAction: \"" VOCABRIX_ACTION_SEARCH_DIC_ITEM "\"", "--data-binary",
                                    request, kalvor_test::dictionary_url()});
    ASSERT_EQ(answer.status, 0) << answer.err;
    // curl exits with 0 on an HTTP error too, so this text is what shows that a formatted entry
    // came back.
    ASSERT_NE(answer.out.find("class=\"headword\""), std::string::npos) << answer.out;

    CannedService service;
    service.Set(
        "GetDicList",
        {200, kalvor_test::soap_envelope(
                  "<GetDicListResponse><DicInfoList><DicInfo><DicID>freedict-jpn-eng</DicID>"
                  "<FullName>Japanese-English FreeDict Dictionary</FullName><SearchOptionList><SearchOption>"
                  "<Name>exact</Name><ScopeOption>HEADWORD</ScopeOption><MatchOption>EXACT</MatchOption>"
                  "</SearchOption></SearchOptionList><DefSearchOptionIndex>0</DefSearchOptionIndex>"
                  "</DicInfo></DicInfoList></GetDicListResponse>")});
    // The reply is fixed: whatever the window asks for, it gets this same answer.
    service.Set("SearchDicItem", {200, answer.out});

    const std::string dir = kalvor_test::temp_dir("lexivane-entry-shot");
    const std::string artefacts = std::string(KALVOR_TEST_BUILD_DIR) + "/test-artefacts";
    std::filesystem::create_directories(artefacts);
    lexivane_test::VirtualDisplay screen;
    ASSERT_TRUE(screen.Start(dir, false)) << screen.Error();
    const std::string display = screen.Name(), geometry = dir + "/geometry";
    // Each call is a process of its own and needs DISPLAY in its environment. The time limit ends
    // a --sync search whose window never appears.
    auto xdo = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        kalvor_test::ProcessOptions o;
        o.env["DISPLAY"] = display;
        o.timeout_seconds = 30;
        return kalvor_test::run(args, o);
    };

    kalvor_test::ProcessOptions options;
    // The information page is the service's URL cut after its last slash: one ending in /a/b
    // becomes /a/. A fresh XDG_CONFIG_HOME keeps the settings of whoever runs the test out of it.
    options.env = {{"DISPLAY", display},
                   {"XDG_CONFIG_HOME", dir},
                   {"LEXIVANE_ENDPOINT", service.Url()},
                   {"LEXIVANE_INFO_PAGE", service.Url().substr(0, service.Url().rfind('/') + 1)},
                   {"KWIN_GEOMETRY_FILE", geometry},
                   {"KWIN_PAINT_LOG_FILE", dir + "/paint.log"}};
    options.cwd = dir;
    // Locals are destroyed in reverse order, so this must stay declared after screen.
    kalvor_test::BackgroundProcess lexivane;  // ends before the display
    ASSERT_TRUE(lexivane.start({kalvor_test::bin("Lexivane")}, options, dir + "/lexivane.log"));
    auto found = xdo({"search", "--sync", "--onlyvisible", "--name", " - Lexivane$"});
    ASSERT_EQ(found.status, 0) << found.err << kalvor_test::read_file(dir + "/lexivane.log");
    // xdotool prints one window id per line; the first is taken.
    const std::string window = Trim(found.out.substr(0, found.out.find('\n')));
    int keyword[4], list[4], view[4];
    // Waits about 10 s at most (100 times 100 ms) for the list; all three rectangles are then read
    // from the finished layout.
    for (int i = 0; i < 100 && !FindRect(geometry, "control 1006", list); ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(FindRect(geometry, "control 1001", keyword) && FindRect(geometry, "control 1006", list) &&
                FindRect(geometry, "view", view))
        << kalvor_test::read_file(geometry);

    // xdotool sends typed keys to the focused window, so the focus has to be here before any
    // typing.
    ASSERT_EQ(xdo({"windowfocus", "--sync", window}).status, 0);
    // With --window the position counts from the window's corner, as the rectangles do. The click
    // hits the box's middle: x 10 and width 100 give 60.
    xdo({"mousemove", "--window", window, std::to_string(keyword[0] + keyword[2] / 2),
         std::to_string(keyword[1] + keyword[3] / 2), "click", "1"});
    // The keyword need not be 猫, as the canned answer does not depend on it.
    xdo({"type", "--delay", "30", "neko"});
    xdo({"key", "Return"});
    // The search runs away from the window: the list is filled once the
    // status bar has painted the count.
    for (int i = 0;
         i < 200 && kalvor_test::read_file(dir + "/paint.log").find(" match(es).") == std::string::npos; ++i)
        std::this_thread::sleep_for(100ms);
    xdo({"mousemove", "--window", window, std::to_string(list[0] + 30), std::to_string(list[1] + 10), "click",
         "1"});
    std::string caption;
    // The caption changes some time after the click, so it is polled, for 20 s or a little more.
    for (int i = 0; i < 100 && caption != "猫 - Lexivane"; ++i, std::this_thread::sleep_for(200ms))
        caption = Trim(xdo({"getwindowname", window}).out);
    ASSERT_EQ(caption, "猫 - Lexivane");
    EXPECT_NE(kalvor_test::read_file(dir + "/out.html").find("class=\"headword\""), std::string::npos);

    std::this_thread::sleep_for(3s);  // let the page render
    // The screenshot tool takes screen positions but view is relative to the window, so the
    // window's origin is added: 100 plus 200 gives 300.
    auto win = xdo({"getwindowgeometry", "--shell", window}).out;
    int wx = 0, wy = 0;
    std::sscanf(win.c_str() + win.find("X="), "X=%d", &wx);
    std::sscanf(win.c_str() + win.find("Y="), "Y=%d", &wy);
    const std::string shot = artefacts + "/lexivane-freedict-entry.png";
    kalvor_test::ProcessOptions on_display;
    on_display.env["DISPLAY"] = display;
    auto saved =
        kalvor_test::run({std::string(KWIN_SCREENSHOT), shot, std::to_string(wx + view[0]),
                          std::to_string(wy + view[1]), std::to_string(view[2]), std::to_string(view[3])},
                         on_display);
    EXPECT_EQ(saved.status, 0) << saved.err;
    // An empty picture compresses to very little, so the size is a rough sign that something was
    // drawn. file_size throws when the file is missing, which also fails the test.
    EXPECT_GT(std::filesystem::file_size(shot), 10000u);
}

}  // namespace
