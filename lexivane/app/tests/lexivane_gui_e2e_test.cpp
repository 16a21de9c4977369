// The GTK build of Lexivane on a virtual display of its own with a window
// manager, driven from outside with xdotool like a user would: it keeps a
// screenshot of the entry it shows in the build tree.
#include <gtest/gtest.h>

#include "canned_service.h"
#include "envelope_text.h"
#include "process.h"
#include "stack_env.h"
#include "virtual_display.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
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

kalvor_test::ProcessResult RunXdo(const std::string& display, std::vector<std::string> args) {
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
std::string WaitForWindowName(const std::string& display, const std::string& window,
                              const std::function<bool(const std::string&)>& ok) {
    std::string name;
    for (int i = 0; i < 100; ++i) {
        name = Trim(RunXdo(display, {"getwindowname", window}).out);
        if (ok(name)) break;
        std::this_thread::sleep_for(200ms);
    }
    return name;
}

std::string TitlesFrom(const std::string& request);
void ServeTitles(CannedService& service, int delay_ms = 0,
                 std::function<std::string(const std::string&)> answer = TitlesFrom);

// A virtual display of its own and Lexivane on it, in a folder of its own.
class LexivaneGui : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = kalvor_test::temp_dir(std::string("lexivane-gui-") +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        artefacts_ = std::string(KALVOR_TEST_BUILD_DIR) + "/test-artefacts";
        std::filesystem::create_directories(artefacts_);

        ASSERT_TRUE(screen_.Start(dir_)) << screen_.Error();
        display_ = screen_.Name();
    }

    // How Lexivane runs on the display with that service and information
    // page, in the test's folder.
    kalvor_test::ProcessOptions LexivaneOptions(const std::string& endpoint, const std::string& info_page) {
        kalvor_test::ProcessOptions options;
        // The locale of a desktop session. In the C locale GDK cannot encode
        // a title outside Latin-1 (the default 無題 - Lexivane) for the
        // window's WM_NAME, which xdotool's name search reads; the window
        // manager shows _NET_WM_NAME, which is there in any locale.
        options.env = {{"LC_ALL", "C.UTF-8"},
                       {"DISPLAY", display_},
                       {"KWIN_PAINT_LOG_FILE", dir_ + "/paint.log"},
                       {"XDG_CONFIG_HOME", dir_},
                       {"LEXIVANE_ENDPOINT", endpoint},
                       {"LEXIVANE_INFO_PAGE", info_page},
                       {"KWIN_GEOMETRY_FILE", GeometryFile()},
                       {"KWIN_WEB_LOG_FILE", WebLogFile()}};
        for (const auto& [name, value] : extra_env_) options.env[name] = value;
        options.cwd = dir_;
        return options;
    }

    // Starts Lexivane on the display with that service and information page,
    // and waits for its main window.
    void StartLexivane(const std::string& endpoint, const std::string& info_page) {
        kalvor_test::ProcessOptions options = LexivaneOptions(endpoint, info_page);
        ASSERT_TRUE(lexivane_.start({kalvor_test::bin("Lexivane")}, options, dir_ + "/lexivane.log"));
        // xdotool's search walks the window tree, and stops with BadWindow
        // when a window goes away under it (one of the start's transient
        // windows): it is searched again then.
        auto found = Xdo({"search", "--sync", "--onlyvisible", "--name", " - Lexivane$"});
        for (int i = 0; i < 5 && found.status != 0 && found.err.find("BadWindow") != std::string::npos; ++i)
            found = Xdo({"search", "--sync", "--onlyvisible", "--name", " - Lexivane$"});
        ASSERT_EQ(found.status, 0) << found.err << kalvor_test::read_file(dir_ + "/lexivane.log");
        window_ = Trim(found.out.substr(0, found.out.find('\n')));
    }

    // The window's layout, once it holds the candidate list.
    std::map<std::string, Rect> Layout() {
        std::map<std::string, Rect> rects;
        for (int i = 0; i < 100 && !(rects = ReadGeometry(GeometryFile())).count("control 1006"); ++i)
            std::this_thread::sleep_for(100ms);
        return rects;
    }

    kalvor_test::ProcessResult Xdo(const std::vector<std::string>& args) { return RunXdo(display_, args); }
    void ClickAt(const Rect& r, int x, int y) {
        Xdo({"mousemove", "--window", window_, std::to_string(r.x + x), std::to_string(r.y + y), "click",
             "1"});
    }
    std::string WaitForName(const std::function<bool(const std::string&)>& ok) {
        return WaitForWindowName(display_, window_, ok);
    }
    std::string GeometryFile() const { return dir_ + "/geometry"; }
    // Waits until the status bar has shown a search's count.
    bool WaitForPaintedCount() {
        for (int i = 0; i < 100; ++i) {
            if (kalvor_test::read_file(dir_ + "/paint.log").find(" match(es).\n") != std::string::npos)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    // Waits until the log file holds that line.
    bool WaitForLine(const std::string& file, const std::string& line, int tenths = 100) {
        for (int i = 0; i < tenths; ++i) {
            if (("\n" + kalvor_test::read_file(file)).find("\n" + line + "\n") != std::string::npos)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    std::string WebLogFile() const { return dir_ + "/web.log"; }

    // Starts on the canned service and waits for its dictionary in the caption.
    void StartOn(CannedService& service) {
        StartLexivane(service.Url(), service.Url().substr(0, service.Url().rfind('/') + 1));
        if (HasFatalFailure()) return;
        WaitForName([](const std::string& n) { return n.rfind("A dictionary", 0) == 0; });
    }
    // Types a keyword into the box and presses Enter; waits for the count.
    void SearchFor(const std::string& keyword, const std::map<std::string, Rect>& rects) {
        const Rect box = rects.at("control 1001");
        ClickAt(box, box.w / 2, box.h / 2);
        Xdo({"key", "ctrl+a", "BackSpace"});
        Xdo({"type", "--delay", "30", keyword});
        std::string before = kalvor_test::read_file(dir_ + "/paint.log");
        Xdo({"key", "Return"});
        for (int i = 0; i < 100 && kalvor_test::read_file(dir_ + "/paint.log") == before; ++i)
            std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(WaitForPaintedCount()) << kalvor_test::read_file(dir_ + "/paint.log");
    }
    // A picture of the web view as it is on the screen.
    void ShootView(const Rect& view, const std::string& file) {
        // Where the window's own area is on the screen, inside the window
        // manager's frame.
        auto info = kalvor_test::run({"xwininfo", "-id", window_}, screen_.OnDisplay()).out;
        int wx = 0, wy = 0;
        std::sscanf(info.c_str() + info.find("Absolute upper-left X:"), "Absolute upper-left X: %d", &wx);
        std::sscanf(info.c_str() + info.find("Absolute upper-left Y:"), "Absolute upper-left Y: %d", &wy);
        auto shot =
            kalvor_test::run({std::string(KWIN_SCREENSHOT), file, std::to_string(wx + view.x),
                              std::to_string(wy + view.y), std::to_string(view.w), std::to_string(view.h)},
                             screen_.OnDisplay());
        ASSERT_EQ(shot.status, 0) << shot.err;
    }
    // How many pixels two pictures differ in (-1: they cannot be compared).
    static long PixelsApart(const std::string& a, const std::string& b) {
        auto diff = kalvor_test::run({std::string(KWIN_PIXEL_DIFF), a, b});
        return diff.status == 0 ? std::stol(diff.out) : -1;
    }
    // Starts on the canned titles and focuses the window; its layout.
    std::map<std::string, Rect> StartOnTitles(CannedService& service) {
        ServeTitles(service);
        StartOn(service);
        if (HasFatalFailure()) return {};
        std::map<std::string, Rect> rects = Layout();
        EXPECT_EQ(Xdo({"windowfocus", "--sync", window_}).status, 0);
        return rects;
    }
    // Starts on the canned titles, searches for keyword and shows the first
    // title's entry, t01; the window's layout in rects.
    void ShowFirstTitle(CannedService& service, const std::string& keyword,
                        std::map<std::string, Rect>& rects) {
        rects = StartOnTitles(service);
        if (HasFatalFailure()) return;
        SearchFor(keyword, rects);
        if (HasFatalFailure()) return;
        ClickAt(rects["control 1006"], 30, 8);
        ASSERT_EQ(WaitForName([](const std::string& n) { return n == "t01 - Lexivane"; }), "t01 - Lexivane");
        ASSERT_TRUE(WaitForLine(WebLogFile(), "finished file://" + dir_ + "/out.html"));
    }
    // The visible windows of the program other than the frame (a floating pane).
    std::vector<std::string> OtherWindows() {
        auto found = Xdo({"search", "--onlyvisible", "--classname", "Lexivane"});
        std::vector<std::string> others;
        std::istringstream ids(found.out);
        for (std::string id; std::getline(ids, id);)
            if (!Trim(id).empty() && Trim(id) != window_) others.push_back(Trim(id));
        return others;
    }
    // The client windows bottom to top, as the window manager stacks them.
    std::vector<unsigned long> Stacking() {
        kalvor_test::ProcessOptions options = screen_.OnDisplay();
        std::string out = kalvor_test::run({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}, options).out;
        std::vector<unsigned long> ids;
        for (size_t at = out.find("0x"); at != std::string::npos; at = out.find("0x", at + 2))
            ids.push_back(std::stoul(out.substr(at), nullptr, 16));
        return ids;
    }
    static int StackPlace(const std::vector<unsigned long>& stack, const std::string& window) {
        for (size_t i = 0; i < stack.size(); ++i)
            if (stack[i] == std::stoul(window)) return static_cast<int>(i);
        return -1;
    }

    std::string dir_, artefacts_, display_, window_;
    std::map<std::string, std::string> extra_env_;  // more of Lexivane's environment
    lexivane_test::VirtualDisplay screen_;
    kalvor_test::BackgroundProcess lexivane_;  // ends before the display
};

TEST_F(LexivaneGui, ShowsTheWindowSearchesAndRendersTheSelectedEntry) {
    StartLexivane(kalvor_test::dictionary_url(), kalvor_test::stack_url() + "/Vocabrix/");
    if (HasFatalFailure()) return;
    // The caption names the first dictionary in sorted order.
    EXPECT_EQ(
        WaitForName([](const std::string& n) { return n.rfind("a small", 0) == 0; }).rfind("a small", 0), 0u);

    std::map<std::string, Rect> rects = Layout();
    for (const char* part :
         {"menubar", "dialogbar", "statusbar", "view", "control 1001", "control 1004", "control 1006"}) {
        ASSERT_TRUE(rects.count(part)) << part << "\n" << kalvor_test::read_file(GeometryFile());
        EXPECT_GT(rects[part].w, 0) << part;
        EXPECT_GT(rects[part].h, 0) << part;
    }
    EXPECT_LT(rects["menubar"].y, rects["dialogbar"].y);
    EXPECT_LT(rects["dialogbar"].x, rects["view"].x);  // the pane docks on the left
    EXPECT_GT(rects["statusbar"].y, rects["view"].y);

    ASSERT_EQ(Xdo({"windowfocus", "--sync", window_}).status, 0);
    const Rect keyword = rects["control 1001"];
    Xdo({"mousemove", "--window", window_, std::to_string(keyword.cx()), std::to_string(keyword.cy()),
         "click", "1"});
    // Tab to the dictionary list and take the next dictionary, back to the
    // keyword box, type, and press Enter.
    Xdo({"key", "--delay", "50", "Tab", "Down"});
    EXPECT_EQ(WaitForName([](const std::string& n) { return n.rfind("Basic", 0) == 0; }).rfind("Basic", 0),
              0u);
    Xdo({"key", "shift+Tab"});
    Xdo({"type", "--delay", "30", "star"});
    Xdo({"key", "Return"});
    // The titles are listed once the answer is in.
    ASSERT_TRUE(WaitForPaintedCount()) << kalvor_test::read_file(dir_ + "/paint.log");

    // The first title of the candidate list.
    const Rect list = rects["control 1006"];
    Xdo({"mousemove", "--window", window_, std::to_string(list.x + 30), std::to_string(list.y + 10), "click",
         "1"});
    EXPECT_EQ(WaitForName([](const std::string& n) { return n == "star - Lexivane"; }), "star - Lexivane");
    std::string page = kalvor_test::read_file(dir_ + "/out.html");
    EXPECT_EQ(page.rfind("<html><Head", 0), 0u) << page.substr(0, 60);
    EXPECT_NE(page.find("\xc0\xb1"), std::string::npos) << "no 星 in EUC-JP";

    // Let the page render, then keep the picture.
    std::this_thread::sleep_for(3s);
    std::string shot = artefacts_ + "/lexivane-entry.png";
    kalvor_test::ProcessOptions on_display;
    on_display.env["DISPLAY"] = display_;
    auto saved = kalvor_test::run({std::string(KWIN_SCREENSHOT), shot}, on_display);
    EXPECT_EQ(saved.status, 0) << saved.err;
    ShootView(rects["view"], artefacts_ + "/lexivane-entry-view.png");
    EXPECT_GT(std::filesystem::file_size(shot), 10000u);

    // File > Exit through the menu's mnemonics; the program ends by itself,
    // and keeps the window's size though the user never resized it.
    Xdo({"key", "--delay", "200", "alt+f", "x"});
    EXPECT_EQ(lexivane_.wait(15s), 0) << kalvor_test::read_file(dir_ + "/lexivane.log");
    const std::string profile = kalvor_test::read_file(dir_ + "/Lexivane.INI");
    EXPECT_NE(profile.find("WindowWidth=" + std::to_string(rects["frame"].w) + "\n"), std::string::npos)
        << profile;
}

// A port on 127.0.0.1 that nobody serves: whatever connects waits in its
// backlog, where Connections() finds it, idle connections included.
class ConnectionTrap {
public:
    ConnectionTrap() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 64) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        port_ = ntohs(addr.sin_port);
    }
    ~ConnectionTrap() { close(fd_); }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Every connection made so far.
    int Connections() {
        for (int c; (c = accept(fd_, nullptr, nullptr)) >= 0; ++count_) close(c);
        return count_;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    int count_ = 0;
};

// An entry that tries everything a page can try by itself: scripts, remote
// images, frames, style sheets, a meta refresh, a link to a local file.
std::string HostileEntry(const std::string& trap) {
    return "<DicItem><DicID>d1</DicID><ItemID>1</ItemID><Title>hostile</Title>"
           "<Head><title>entry</title>"
           "<meta http-equiv=\"refresh\" content=\"1; url=" +
           trap + "/refresh\"/><link rel=\"stylesheet\" href=\"" + trap + "/style.css\"/>" +
           "<link rel=\"prefetch\" href=\"" + trap + "/prefetch\"/><link rel=\"preconnect\" href=\"" + trap +
           "\"/>"
           "<link rel=\"preload\" as=\"image\" href=\"" +
           trap + "/preload.png\"/><script src=\"" + trap +
           "/script.js\"> </script></Head>"
           "<Body><script>document.title = 'script ran'; location.href = '" +
           trap + "/script';</script><img src=\"" + trap + "/image.png\"/><iframe src=\"" + trap +
           "/frame\"> </iframe>" + "<a href=\"file:///etc/passwd\" ping=\"" + trap +
           "/ping\" style=\"display: block; height: 2000px; " + "background: url(" + trap +
           "/background.png)\">the entry</a></Body></DicItem>";
}

TEST_F(LexivaneGui, AnEntryRunsNoScriptFetchesNothingAndStaysWhereItIs) {
    ConnectionTrap trap;  // every address the entry names
    const std::string trap_url = trap.Url();
    CannedService service;
    service.Set(
        "GetDicList",
        {200,
         kalvor_test::soap_envelope(
             "<GetDicListResponse><DicInfoList><DicInfo><DicID>d1</DicID><FullName>Canned</FullName>"
             "<SearchOptionList><SearchOption><Name>exact</Name><ScopeOption>HEADWORD</ScopeOption>"
             "<MatchOption>EXACT</MatchOption></SearchOption></SearchOptionList>"
             "<DefSearchOptionIndex>0</DefSearchOptionIndex></DicInfo></DicInfoList></GetDicListResponse>")});
    service.Set(
        "SearchDicItem",
        {200, kalvor_test::soap_envelope("<SearchDicItemResponse><ItemCountTotal>1</ItemCountTotal>"
                                         "<ItemCountInList>1</ItemCountInList><ItemList>" +
                                         HostileEntry(trap_url) + "</ItemList></SearchDicItemResponse>")});
    std::string info_page = service.Url().substr(0, service.Url().rfind('/') + 1);
    StartLexivane(service.Url(), info_page);
    if (HasFatalFailure()) return;
    ASSERT_EQ(WaitForName([](const std::string& n) { return n == "Canned - Lexivane"; }),
              "Canned - Lexivane");
    // The information page is in before the entry replaces it.
    ASSERT_TRUE(WaitForLine(WebLogFile(), "committed " + info_page)) << kalvor_test::read_file(WebLogFile());

    std::map<std::string, Rect> rects = Layout();
    ASSERT_TRUE(rects.count("control 1006") && rects.count("view")) << kalvor_test::read_file(GeometryFile());
    ASSERT_EQ(Xdo({"windowfocus", "--sync", window_}).status, 0);
    ClickAt(rects["control 1001"], rects["control 1001"].w / 2, rects["control 1001"].h / 2);
    Xdo({"type", "--delay", "30", "hostile"});
    Xdo({"key", "Return"});
    ASSERT_TRUE(WaitForPaintedCount()) << kalvor_test::read_file(dir_ + "/paint.log");
    ClickAt(rects["control 1006"], 30, 10);
    ASSERT_EQ(WaitForName([](const std::string& n) { return n == "hostile - Lexivane"; }),
              "hostile - Lexivane");

    const std::string entry = "file://" + dir_ + "/out.html";
    auto log_has = [&](const std::string& line) {
        return ("\n" + kalvor_test::read_file(WebLogFile())).find("\n" + line + "\n") != std::string::npos;
    };
    for (int i = 0; i < 100 && !log_has("finished " + entry); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(log_has("finished " + entry)) << kalvor_test::read_file(WebLogFile());
    // The refresh is due a second after the page; then the user clicks the
    // link that covers the page.
    for (int i = 0; i < 50 && !log_has("refused-navigation " + trap_url + "/refresh"); ++i)
        std::this_thread::sleep_for(100ms);
    ClickAt(rects["view"], rects["view"].w / 2, rects["view"].h / 2);
    for (int i = 0; i < 50 && !log_has("refused-navigation file:///etc/passwd"); ++i)
        std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(1s);

    std::string log = kalvor_test::read_file(WebLogFile());
    EXPECT_TRUE(log_has("committed " + info_page)) << log;
    EXPECT_TRUE(log_has("refused-navigation " + trap_url + "/refresh")) << log;
    EXPECT_TRUE(log_has("refused-navigation file:///etc/passwd")) << log;
    EXPECT_TRUE(log_has("title entry")) << log;
    EXPECT_EQ(log.find("script ran"), std::string::npos) << log;
    // The entry is the last page the view committed to.
    size_t last = log.rfind("committed ");
    EXPECT_EQ(log.substr(last, log.find('\n', last) - last), "committed " + entry) << log;
    EXPECT_EQ(trap.Connections(), 0) << log;
}

// A dictionary list whose one dictionary has a long name, and a search
// that answers slowly with 20 of 45 titles from the index it is asked for.
std::string LongNamedList() {
    return kalvor_test::soap_envelope(
        "<GetDicListResponse><DicInfoList><DicInfo><DicID>d1</DicID><FullName>A dictionary with a very long "
        "name indeed, longer than any pane is wide, and then some</FullName>"
        "<SearchOptionList><SearchOption><Name>exact</Name><ScopeOption>HEADWORD</ScopeOption>"
        "<MatchOption>EXACT</MatchOption></SearchOption></SearchOptionList></DicInfo></DicInfoList>"
        "</GetDicListResponse>");
}

std::string TitlesFrom(const std::string& request) {
    size_t at = request.find("<ReqItemIndex");
    int first = at == std::string::npos ? 0 : std::atoi(request.c_str() + request.find('>', at) + 1);
    std::string items;
    for (int n = first + 1; n <= std::min(first + 20, 45); ++n) {
        char title[16];
        std::snprintf(title, sizeof title, "t%02d", n);
        items += std::string("<DicItem><DicID>d1</DicID><ItemID>") + title + "</ItemID><Title>" + title +
                 "</Title><Body><p>entry " + title + " of the fixture word zebra</p></Body></DicItem>";
    }
    return kalvor_test::soap_envelope(
        "<SearchDicItemResponse><ItemCountTotal>45</ItemCountTotal><ItemCountInList>20</ItemCountInList>"
        "<ItemList>" +
        items + "</ItemList></SearchDicItemResponse>");
}

// The canned service as most tests want it: the long-named dictionary and
// 45 titles, 20 at a time (or what answer makes of the request), answered
// at once or after delay_ms.
void ServeTitles(CannedService& service, int delay_ms,
                 std::function<std::string(const std::string&)> answer) {
    service.Set("GetDicList", {200, LongNamedList()});
    CannedService::Reply reply;
    reply.answer = std::move(answer);
    reply.delay_ms = delay_ms;
    service.Set("SearchDicItem", reply);
}

TEST_F(LexivaneGui, ASlowSearchPaintsItsStatusAndTheMatchesPageFindAndGoBack) {
    CannedService service;
    ServeTitles(service, 1500);
    std::string info_page = service.Url().substr(0, service.Url().rfind('/') + 1);
    StartLexivane(service.Url(), info_page);
    if (HasFatalFailure()) return;
    WaitForName([](const std::string& n) { return n.rfind("A dictionary", 0) == 0; });
    std::map<std::string, Rect> rects = Layout();
    ASSERT_TRUE(rects.count("control 1006")) << kalvor_test::read_file(GeometryFile());
    // The pane is its template's width: the candidate list, 4 units in
    // from the left, leaves as much room on its right (5 units) as the
    // template says, whatever the dictionary is called.
    const Rect pane = rects["dialogbar"], list = rects["control 1006"];
    EXPECT_LE(pane.x + pane.w - (list.x + list.w), 2 * (list.x - pane.x) + 4)
        << kalvor_test::read_file(GeometryFile());

    ASSERT_EQ(Xdo({"windowfocus", "--sync", window_}).status, 0);
    ClickAt(rects["control 1001"], rects["control 1001"].w / 2, rects["control 1001"].h / 2);
    Xdo({"type", "--delay", "30", "zebra"});
    Xdo({"key", "Return"});
    // The text is on screen while the service is still thinking.
    EXPECT_TRUE(WaitForLine(dir_ + "/paint.log", "status WEBサービスに接続中", 12))
        << kalvor_test::read_file(dir_ + "/paint.log");
    EXPECT_TRUE(WaitForLine(dir_ + "/paint.log", "status 45 item(s) match(es)."))
        << kalvor_test::read_file(dir_ + "/paint.log");

    // All 20 rows whole inside the list's border.
    rects = ReadGeometry(GeometryFile());
    for (int i = 0; i < 30 && !rects.count("rowpitch"); ++i) {
        std::this_thread::sleep_for(100ms);
        rects = ReadGeometry(GeometryFile());
    }
    ASSERT_TRUE(rects.count("rowpitch")) << kalvor_test::read_file(GeometryFile());
    EXPECT_LE(20 * rects["rowpitch"].y, list.h - 2) << kalvor_test::read_file(GeometryFile());

    // The first entry, then the next 20 and the first of those.
    const Rect row{list.x, list.y, list.w, rects["rowpitch"].y};
    ClickAt(row, 30, row.h / 2);
    EXPECT_EQ(WaitForName([](const std::string& n) { return n == "t01 - Lexivane"; }), "t01 - Lexivane");
    Xdo({"key", "alt+Next"});
    EXPECT_TRUE(WaitForLine(dir_ + "/paint.log", "status WEBサービスに接続中", 30));
    std::this_thread::sleep_for(2s);
    ClickAt(row, 30, row.h / 2);
    EXPECT_EQ(WaitForName([](const std::string& n) { return n == "t21 - Lexivane"; }), "t21 - Lexivane");
    ClickAt(row, 30, row.h * 19 + row.h / 2);
    EXPECT_EQ(WaitForName([](const std::string& n) { return n == "t40 - Lexivane"; }), "t40 - Lexivane");

    // Find in the page.
    const std::string entry = "file://" + dir_ + "/out.html";
    Xdo({"key", "ctrl+f"});
    Xdo({"type", "--delay", "30", "zebra"});
    EXPECT_TRUE(WaitForLine(WebLogFile(), "found 1")) << kalvor_test::read_file(WebLogFile());
    Xdo({"key", "Escape"});

    // Back twice reaches the first entry's own page.
    Xdo({"key", "--delay", "200", "alt+Left", "alt+Left"});
    EXPECT_EQ(WaitForName([](const std::string& n) { return n == "t01 - Lexivane"; }), "t01 - Lexivane");
    for (int i = 0; i < 50 && kalvor_test::read_file(dir_ + "/out.html").find("t01") == std::string::npos;
         ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_NE(kalvor_test::read_file(dir_ + "/out.html").find("entry t01"), std::string::npos);
    EXPECT_TRUE(WaitForLine(WebLogFile(), "finished " + entry));
}

TEST_F(LexivaneGui, TheWindowIsUpAtOnceAndAnswersWhileTheServiceHangs) {
    CannedService service;
    service.Set("GetDicList", {200, "", 0, true});
    std::string info_page = service.Url().substr(0, service.Url().rfind('/') + 1);
    auto started = std::chrono::steady_clock::now();
    StartLexivane(service.Url(), info_page);
    if (HasFatalFailure()) return;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_TRUE(WaitForLine(dir_ + "/paint.log", "status WEBサービスに接続中", 50));
    // It answers the menu while the call hangs: File > Exit ends it.
    ASSERT_EQ(Xdo({"windowfocus", "--sync", window_}).status, 0);
    Xdo({"key", "--delay", "200", "alt+f", "x"});
    EXPECT_EQ(lexivane_.wait(15s), 0) << kalvor_test::read_file(dir_ + "/lexivane.log");
}

TEST_F(LexivaneGui, EnterSearchesFromAFloatingPane) {
    CannedService service;
    ServeTitles(service);
    kalvor_test::write_file(dir_ + "/Lexivane.INI", "[Settings]\nRememberChoices=1\nSearchPane=floating\n");
    std::string info_page = service.Url().substr(0, service.Url().rfind('/') + 1);
    StartLexivane(service.Url(), info_page);
    if (HasFatalFailure()) return;
    WaitForName([](const std::string& n) { return n.rfind("A dictionary", 0) == 0; });
    // The pane's own window: the visible one that is not the frame.
    auto found = Xdo({"search", "--onlyvisible", "--classname", "Lexivane"});
    std::string pane;
    std::istringstream ids(found.out);
    for (std::string id; std::getline(ids, id);)
        if (Trim(id) != window_) pane = Trim(id);
    ASSERT_FALSE(pane.empty()) << found.out << found.err;
    ASSERT_EQ(Xdo({"windowfocus", "--sync", pane}).status, 0);
    Xdo({"type", "--delay", "30", "zebra"});
    Xdo({"key", "Return"});
    EXPECT_TRUE(WaitForLine(dir_ + "/paint.log", "status 45 item(s) match(es)."))
        << kalvor_test::read_file(dir_ + "/paint.log");
}

// The recent keywords open under the keyword box from the keyboard, which
// keeps typing there; Down and Enter search the one picked.
TEST_F(LexivaneGui, TheKeywordHistoryOpensUnderTheBoxAndSearchesThePickedKeyword) {
    CannedService service;
    std::map<std::string, Rect> rects = StartOnTitles(service);
    if (HasFatalFailure()) return;
    for (const char* keyword : {"moon", "star"}) {
        SearchFor(keyword, rects);
        if (HasFatalFailure()) return;
    }
    // A click on the box's right end is typing's, not a list's.
    const Rect box = rects["control 1001"];
    ClickAt(box, box.w - 4, box.h / 2);
    Xdo({"key", "--delay", "150", "alt+Down", "Down", "Down", "Return"});
    for (int i = 0; i < 50 && service.LastRequest().find(">moon<") == std::string::npos; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_NE(service.LastRequest().find(">moon</QueryString>"), std::string::npos) << service.LastRequest();
}

// The find bar's keys are its own: Enter finds the next match and
// Shift+Enter the one before, with no dictionary search and the entry and
// its list as they were; Escape closes the bar.
TEST_F(LexivaneGui, EnterInTheFindBarFindsTheNextMatchAndEscapeClosesIt) {
    CannedService service;
    std::map<std::string, Rect> rects;
    ShowFirstTitle(service, "zebra", rects);
    if (HasFatalFailure()) return;
    const int searches = service.Requests();

    Xdo({"key", "ctrl+f"});
    Xdo({"type", "--delay", "30", "zebra"});
    EXPECT_TRUE(WaitForLine(WebLogFile(), "found 1")) << kalvor_test::read_file(WebLogFile());
    Xdo({"key", "--delay", "150", "Return", "shift+Return", "KP_Enter"});
    EXPECT_TRUE(WaitForLine(WebLogFile(), "find-next zebra")) << kalvor_test::read_file(WebLogFile());
    EXPECT_TRUE(WaitForLine(WebLogFile(), "find-previous zebra")) << kalvor_test::read_file(WebLogFile());
    Xdo({"key", "Escape"});
    EXPECT_TRUE(WaitForLine(WebLogFile(), "find-closed ")) << kalvor_test::read_file(WebLogFile());
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(service.Requests(), searches);
    EXPECT_EQ(Trim(Xdo({"getwindowname", window_}).out), "t01 - Lexivane");
    // Enter is the dictionary's again once the bar is closed: in the keyword box it searches.
    SearchFor("zebra", rects);
    EXPECT_EQ(service.Requests(), searches + 1);
}

// A floating pane the last run left is transient for the main window, above
// it from the start and after the main window is activated, and has the
// typing; 表示 > 検索ﾍﾟｲﾝのﾌﾛｰﾃｨﾝｸﾞ (Ctrl+Shift+L) docks and floats it.
TEST_F(LexivaneGui, AFloatingPaneStaysAboveTheWindowTakesTheTypingAndDocksByKey) {
    CannedService service;
    ServeTitles(service);
    kalvor_test::write_file(dir_ + "/Lexivane.INI", "[Settings]\nRememberChoices=1\nSearchPane=floating\n");
    StartOn(service);
    if (HasFatalFailure()) return;
    std::vector<std::string> panes;
    for (int i = 0; i < 50 && (panes = OtherWindows()).empty(); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_EQ(panes.size(), 1u);
    const std::string pane = panes[0];
    auto transient = kalvor_test::run({"xprop", "-id", pane, "WM_TRANSIENT_FOR"}, screen_.OnDisplay()).out;
    ASSERT_NE(transient.find("0x"), std::string::npos) << transient;
    EXPECT_EQ(std::stoul(transient.substr(transient.find("0x")), nullptr, 16), std::stoul(window_));
    std::this_thread::sleep_for(500ms);
    EXPECT_GT(StackPlace(Stacking(), pane), StackPlace(Stacking(), window_));

    // Typing at start reaches the keyword box.
    Xdo({"type", "--delay", "30", "zebra"});
    Xdo({"key", "Return"});
    EXPECT_TRUE(WaitForLine(dir_ + "/paint.log", "status 45 item(s) match(es)."))
        << kalvor_test::read_file(dir_ + "/paint.log");

    ASSERT_EQ(Xdo({"windowactivate", "--sync", window_}).status, 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_GT(StackPlace(Stacking(), pane), StackPlace(Stacking(), window_));

    Xdo({"key", "ctrl+shift+l"});
    std::map<std::string, Rect> rects;
    for (int i = 0; i < 50 && !(rects = ReadGeometry(GeometryFile())).count("dialogbar"); ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(rects.count("dialogbar")) << kalvor_test::read_file(GeometryFile());
    EXPECT_LT(rects["dialogbar"].x, rects["view"].x);
    EXPECT_TRUE(OtherWindows().empty());
    Xdo({"key", "ctrl+shift+l"});
    for (int i = 0; i < 50 && OtherWindows().empty(); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_EQ(OtherWindows().size(), 1u);
    std::this_thread::sleep_for(300ms);
    EXPECT_GT(StackPlace(Stacking(), OtherWindows()[0]), StackPlace(Stacking(), window_));
}

// An entry for whatever was asked: its title is the keyword, its page a
// large word to double-click and a cross reference to click, in known places.
std::string EntryOfTheKeyword(const std::string& request) {
    size_t at = request.find("<QueryString");
    std::string keyword;
    if (at != std::string::npos) {
        size_t start = request.find('>', at) + 1;
        keyword = request.substr(start, request.find('<', start) - start);
    }
    return kalvor_test::soap_envelope(
        "<SearchDicItemResponse><ItemCountTotal>1</ItemCountTotal><ItemCountInList>1</ItemCountInList>"
        "<ItemList><DicItem><DicID>d1</DicID><ItemID>1</ItemID><Title>" +
        keyword + "</Title><Head><title>" + keyword +
        "</title></Head><Body><div style=\"font-size: 60px; height: 90px\">zebra</div>"
        "<a class=\"xref\" href=\"dict:///d:%E7%8C%AB%E8%BB%8A\" style=\"display: block; height: 600px\">"
        "→ 猫車</a></Body></DicItem></ItemList></SearchDicItemResponse>");
}

// A word double-clicked in the page and a cross reference clicked are
// looked up and their entries shown at once, with no click in the list.
TEST_F(LexivaneGui, ADoubleClickedWordAndAClickedCrossReferenceShowTheirEntries) {
    CannedService service;
    ServeTitles(service, 0, EntryOfTheKeyword);
    StartOn(service);
    if (HasFatalFailure()) return;
    std::map<std::string, Rect> rects = Layout();
    ASSERT_EQ(Xdo({"windowfocus", "--sync", window_}).status, 0);
    SearchFor("first", rects);
    if (HasFatalFailure()) return;
    ClickAt(rects["control 1006"], 30, 8);
    ASSERT_EQ(WaitForName([](const std::string& n) { return n == "first - Lexivane"; }), "first - Lexivane");
    ASSERT_TRUE(WaitForLine(WebLogFile(), "title first"));

    const Rect view = rects["view"];
    Xdo({"mousemove", "--window", window_, std::to_string(view.x + 60), std::to_string(view.y + 45), "click",
         "--repeat", "2", "--delay", "80", "1"});
    EXPECT_EQ(WaitForName([](const std::string& n) { return n == "zebra - Lexivane"; }), "zebra - Lexivane");
    EXPECT_TRUE(WaitForLine(WebLogFile(), "title zebra")) << kalvor_test::read_file(WebLogFile());

    ClickAt(view, 200, 300);
    EXPECT_EQ(WaitForName([](const std::string& n) { return n == "猫車 - Lexivane"; }), "猫車 - Lexivane");
    EXPECT_TRUE(WaitForLine(WebLogFile(), "title 猫車")) << kalvor_test::read_file(WebLogFile());
    EXPECT_TRUE(WaitForLine(WebLogFile(), "refused-navigation dict:///d:%E7%8C%AB%E8%BB%8A"));
}

// Back restores the list an entry was picked from: after the next 20, Back
// shows the first entry with the first 20 listed again.
TEST_F(LexivaneGui, BackRestoresTheListTheEntryWasPickedFrom) {
    CannedService service;
    std::map<std::string, Rect> rects;
    ShowFirstTitle(service, "zebra", rects);
    if (HasFatalFailure()) return;
    Xdo({"key", "alt+Next"});
    for (int i = 0; i < 50 && service.LastRequest().find(">20</ReqItemIndex>") == std::string::npos; ++i)
        std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(500ms);
    ClickAt(rects["control 1006"], 30, 8);
    ASSERT_EQ(WaitForName([](const std::string& n) { return n == "t21 - Lexivane"; }), "t21 - Lexivane");
    const int requests = service.Requests();

    Xdo({"key", "alt+Left"});
    EXPECT_EQ(WaitForName([](const std::string& n) { return n == "t01 - Lexivane"; }), "t01 - Lexivane");
    // The third row is the first page's third title again.
    std::this_thread::sleep_for(300ms);
    ClickAt(rects["control 1006"], 30, 8 + 2 * ReadGeometry(GeometryFile())["rowpitch"].y);
    EXPECT_EQ(WaitForName([](const std::string& n) { return n == "t03 - Lexivane"; }), "t03 - Lexivane");
    EXPECT_EQ(service.Requests(), requests);
}

// A menu opened while the service is thinking shows its prompts, and the
// call's text again when it closes, never the idle text.
TEST_F(LexivaneGui, AMenuOpenedDuringACallLeavesTheCallsStatusText) {
    CannedService service;
    ServeTitles(service, 3000);
    StartOn(service);
    if (HasFatalFailure()) return;
    std::map<std::string, Rect> rects = Layout();
    ASSERT_EQ(Xdo({"windowfocus", "--sync", window_}).status, 0);
    ClickAt(rects["control 1001"], rects["control 1001"].w / 2, rects["control 1001"].h / 2);
    Xdo({"type", "--delay", "30", "zebra"});
    Xdo({"key", "Return"});
    ASSERT_TRUE(WaitForLine(dir_ + "/paint.log", "status WEBサービスに接続中", 30));
    const std::string before = kalvor_test::read_file(dir_ + "/paint.log");
    Xdo({"key", "--delay", "300", "alt+f", "Down"});
    EXPECT_TRUE(WaitForLine(dir_ + "/paint.log", "status 既存のﾌｧｲﾙを開く", 20))
        << kalvor_test::read_file(dir_ + "/paint.log");
    Xdo({"key", "Escape"});
    Xdo({"key", "Escape"});
    ASSERT_TRUE(WaitForLine(dir_ + "/paint.log", "status 45 item(s) match(es)."));
    std::string during = kalvor_test::appended_to(dir_ + "/paint.log", before);
    EXPECT_EQ(during.find("ﾚﾃﾞｨ"), std::string::npos) << during;
    size_t prompt = during.find("status 既存のﾌｧｲﾙを開く");
    size_t back = during.find("status WEBサービスに接続中", prompt);
    EXPECT_LT(back, during.find("status 45 item(s)")) << during;
}

// A popup over the page (the dictionary list, the keyword history) leaves
// nothing of itself on the page once it has closed.
TEST_F(LexivaneGui, APopupLeavesNoStalePixelsOnThePage) {
    CannedService service;
    std::map<std::string, Rect> rects;
    // A keyword as long as the page is wide: its history list reaches over the page.
    ShowFirstTitle(service,
                   "zebra zebra zebra zebra zebra zebra zebra zebra zebra zebra zebra zebra zebra zebra",
                   rects);
    if (HasFatalFailure()) return;
    std::this_thread::sleep_for(1500ms);
    const Rect view = rects["view"];
    const std::string before = dir_ + "/before.png";
    ShootView(view, before);

    struct Popup {
        const char* name;
        std::function<void()> open;
    };
    const Popup popups[] = {
        {"dictionary list", [&] { ClickAt(rects["control 1004"], rects["control 1004"].w / 2, 6); }},
        {"keyword history",
         [&] {
             Xdo({"key", "ctrl+h"});
         }},
    };
    for (const Popup& popup : popups) {
        SCOPED_TRACE(popup.name);
        popup.open();
        std::this_thread::sleep_for(800ms);
        const std::string open = dir_ + "/open-" + std::to_string(&popup - popups) + ".png";
        ShootView(view, open);
        EXPECT_GT(PixelsApart(before, open), 0) << "the popup does not reach over the page";
        Xdo({"key", "Escape"});
        std::this_thread::sleep_for(800ms);
        const std::string after = dir_ + "/after-" + std::to_string(&popup - popups) + ".png";
        ShootView(view, after);
        EXPECT_EQ(PixelsApart(before, after), 0);
    }
}

// What a screen reader sees, through AT-SPI in a D-Bus session of its own:
// every control of the pane and of the find bar has a name, the keyword box,
// the combo boxes and the list are labelled by their labels, and Tab reaches
// the Search button (accessibility_check.py says what it checks).
TEST_F(LexivaneGui, EveryControlOfThePaneHasANameForAScreenReaderAndTabReachesSearch) {
    kalvor_test::ProcessOptions options =
        LexivaneOptions(kalvor_test::dictionary_url(), kalvor_test::stack_url() + "/Vocabrix/");
    options.timeout_seconds = 120;
    auto check = kalvor_test::run(
        {"dbus-run-session", "--", "/usr/bin/python3", KWIN_A11Y_CHECK, kalvor_test::bin("Lexivane")},
        options);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    kalvor_test::write_file(artefacts_ + "/lexivane-accessibility.txt", check.out);
    EXPECT_NE(check.out.find("pane: table '候補リスト' labelled by ['候補リスト']"), std::string::npos)
        << check.out;
}

// The page shows a focus ring while it has the focus, and none once the
// focus is back in the pane; Ctrl with the keypad's 0 resets the zoom.
TEST_F(LexivaneGui, TheFocusedPageShowsARingAndCtrlKeypad0ResetsTheZoom) {
    CannedService service;
    std::map<std::string, Rect> rects;
    ShowFirstTitle(service, "zebra", rects);
    if (HasFatalFailure()) return;
    std::this_thread::sleep_for(1s);
    const Rect view = rects["view"];
    ShootView(view, dir_ + "/unfocused.png");
    ClickAt(view, view.w / 2, view.h - 20);  // on the page, on nothing
    std::this_thread::sleep_for(700ms);
    ShootView(view, dir_ + "/focused.png");
    // A ring all round: at least one pixel of each side's length.
    EXPECT_GE(PixelsApart(dir_ + "/unfocused.png", dir_ + "/focused.png"), 2 * (view.w + view.h) - 8);
    ClickAt(rects["control 1001"], 10, rects["control 1001"].h / 2);
    std::this_thread::sleep_for(700ms);
    ShootView(view, dir_ + "/unfocused-again.png");
    EXPECT_EQ(PixelsApart(dir_ + "/unfocused.png", dir_ + "/unfocused-again.png"), 0);

    Xdo({"key", "--delay", "150", "ctrl+plus", "ctrl+plus", "ctrl+KP_0"});
    std::this_thread::sleep_for(300ms);
    Xdo({"key", "--delay", "200", "alt+f", "x"});
    EXPECT_EQ(lexivane_.wait(15s), 0) << kalvor_test::read_file(dir_ + "/lexivane.log");
    EXPECT_NE(kalvor_test::read_file(dir_ + "/Lexivane.INI").find("Zoom=100\n"), std::string::npos)
        << kalvor_test::read_file(dir_ + "/Lexivane.INI");
}

// Against the stack's dictionaries: headwords offered after a pause in
// typing, the nearest ones after a search that found nothing, and a search
// in every dictionary at once; pictures of the first and the last.
TEST_F(LexivaneGui, OffersHeadwordsAsYouTypeAndAfterNothingFoundAndSearchesEveryDictionary) {
    StartLexivane(kalvor_test::dictionary_url(), kalvor_test::stack_url() + "/Vocabrix/");
    if (HasFatalFailure()) return;
    WaitForName([](const std::string& n) { return n.rfind("a small", 0) == 0; });
    std::map<std::string, Rect> rects = Layout();
    ASSERT_EQ(Xdo({"windowfocus", "--sync", window_}).status, 0);
    const Rect box = rects["control 1001"];
    ClickAt(box, box.w / 2, box.h / 2);
    Xdo({"key", "--delay", "100", "Tab", "Down"});
    ASSERT_EQ(WaitForName([](const std::string& n) { return n.rfind("Basic", 0) == 0; }).rfind("Basic", 0),
              0u);
    Xdo({"key", "shift+Tab"});
    const std::string paint = dir_ + "/paint.log";
    auto wait_after = [&](const std::string& before, const std::string& line) {
        for (int i = 0; i < 100; ++i) {
            if (("\n" + kalvor_test::appended_to(paint, before)).find("\n" + line + "\n") !=
                std::string::npos)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    };

    // Typing, then a pause: starfish is offered under the box.
    std::string before = kalvor_test::read_file(paint);
    Xdo({"type", "--delay", "40", "starf"});
    ASSERT_TRUE(wait_after(before, "choices 1 starfish")) << kalvor_test::appended_to(paint, before);
    std::this_thread::sleep_for(300ms);
    kalvor_test::run({std::string(KWIN_SCREENSHOT), artefacts_ + "/lexivane-suggestions.png"},
                     screen_.OnDisplay());
    EXPECT_EQ(kalvor_test::appended_to(paint, before).find("match(es)"), std::string::npos);  // no search yet
    before = kalvor_test::read_file(paint);
    Xdo({"key", "--delay", "150", "Down", "Return"});
    EXPECT_TRUE(wait_after(before, "status 1 item(s) match(es).")) << kalvor_test::appended_to(paint, before);

    // Nothing found: the nearest headwords, one picked with the keyboard.
    Xdo({"key", "ctrl+a", "BackSpace"});
    before = kalvor_test::read_file(paint);
    Xdo({"type", "--delay", "20", "stat"});
    Xdo({"key", "Return"});
    EXPECT_TRUE(wait_after(before, "status No item matches．")) << kalvor_test::appended_to(paint, before);
    // One letter from "stat": start and star, as the dictionary server ranks them.
    EXPECT_TRUE(wait_after(before, "choices 2 start")) << kalvor_test::appended_to(paint, before);
    before = kalvor_test::read_file(paint);
    Xdo({"key", "--delay", "150", "Down", "Down", "Return"});
    // "star" searched with the condition chosen (headwords that start with it).
    EXPECT_TRUE(wait_after(before, "status 25 item(s) match(es)."))
        << kalvor_test::appended_to(paint, before);

    // Every dictionary: 表示 > すべての辞書を検索 by its mnemonic.
    Xdo({"key", "--delay", "300", "alt+v", "e"});
    ClickAt(box, box.w / 2, box.h / 2);
    Xdo({"key", "ctrl+a", "BackSpace"});
    // "d" starts a headword of the English-Japanese words and one of the curious ones.
    Xdo({"type", "--delay", "20", "d"});
    before = kalvor_test::read_file(paint);
    Xdo({"key", "Return"});
    EXPECT_TRUE(wait_after(before, "status 2 item(s) match(es).")) << kalvor_test::appended_to(paint, before);
    std::this_thread::sleep_for(800ms);
    kalvor_test::run({std::string(KWIN_SCREENSHOT), artefacts_ + "/lexivane-every-dictionary.png"},
                     screen_.OnDisplay());
    // The second title is the curious dictionary's: a pick shows its entry.
    ClickAt(rects["control 1006"], 30, 8 + ReadGeometry(GeometryFile())["rowpitch"].y);
    EXPECT_EQ(WaitForName([](const std::string& n) { return n == "dotty - Lexivane"; }), "dotty - Lexivane");
}

// The shown entry as a favourite (Ctrl+D), found again in the list of
// favourites (Ctrl+Shift+D); its headword spoken into a file by espeak-ng
// (Ctrl+Shift+P); the entry printed to PDF through WebKit (Ctrl+P) and
// saved as HTML through the file chooser (ﾌｧｲﾙ > 項目を HTML で保存).
TEST_F(LexivaneGui, AFavouriteThePronunciationPrintingAndSavingTheShownEntry) {
    CannedService service;
    ServeTitles(service);
    const std::string wav = dir_ + "/spoken.wav", pdf = dir_ + "/printed.pdf", html = dir_ + "/saved.html";
    extra_env_ = {{"LEXIVANE_SPEECH_FILE", wav}, {"KWIN_PRINT_TO_FILE", pdf}};
    StartOn(service);
    if (HasFatalFailure()) return;
    std::map<std::string, Rect> rects = Layout();
    ASSERT_EQ(Xdo({"windowfocus", "--sync", window_}).status, 0);
    SearchFor("zebra", rects);
    if (HasFatalFailure()) return;
    ClickAt(rects["control 1006"], 30, 8 + ReadGeometry(GeometryFile())["rowpitch"].y);  // t02
    ASSERT_EQ(WaitForName([](const std::string& n) { return n == "t02 - Lexivane"; }), "t02 - Lexivane");
    ASSERT_TRUE(WaitForLine(WebLogFile(), "finished file://" + dir_ + "/out.html"));

    // A favourite, then another entry, then the favourite again from its list.
    Xdo({"key", "ctrl+d"});
    ClickAt(rects["control 1006"], 30, 8);
    ASSERT_EQ(WaitForName([](const std::string& n) { return n == "t01 - Lexivane"; }), "t01 - Lexivane");
    Xdo({"key", "ctrl+shift+d"});
    EXPECT_TRUE(WaitForLine(dir_ + "/paint.log",
                            "choices 1 t02  [A dictionary with a very long name indeed, "
                            "longer than any pane is wide, and then some]"))
        << kalvor_test::read_file(dir_ + "/paint.log");
    Xdo({"key", "--delay", "150", "Down", "Return"});
    EXPECT_EQ(WaitForName([](const std::string& n) { return n == "t02 - Lexivane"; }), "t02 - Lexivane");

    Xdo({"key", "ctrl+shift+p"});
    for (int i = 0; i < 100 && kalvor_test::read_file(wav).size() < 4000; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(kalvor_test::read_file(wav).substr(0, 4), "RIFF");

    Xdo({"key", "ctrl+p"});
    EXPECT_TRUE(WaitForLine(WebLogFile(), "printed file://" + pdf)) << kalvor_test::read_file(WebLogFile());
    for (int i = 0; i < 50 && kalvor_test::read_file(pdf).size() < 1000; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(kalvor_test::read_file(pdf).substr(0, 5), "%PDF-");

    // The file chooser: the name typed in full, then Enter.
    Xdo({"key", "--delay", "300", "alt+f", "h"});
    std::this_thread::sleep_for(1500ms);
    Xdo({"key", "ctrl+a"});
    Xdo({"type", "--delay", "10", html});
    Xdo({"key", "Return"});
    for (int i = 0; i < 50 && kalvor_test::read_file(html).empty(); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(kalvor_test::read_file(html).rfind("<html><meta charset=\"EUC-JP\">", 0), 0u)
        << kalvor_test::read_file(html);
    EXPECT_NE(kalvor_test::read_file(html).find("entry t02"), std::string::npos);
}

}  // namespace
