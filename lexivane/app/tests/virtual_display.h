// A virtual display of a test's own: Xvfb on a display number it picks
// itself, with a stacking window manager (openbox) on it, as on a desktop.
// Both end with the object, the window manager first.
#pragma once

#include "process.h"

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace lexivane_test {

class VirtualDisplay {
public:
    // Starts the display and, with_window_manager, openbox on it, and waits
    // until the window manager runs. False, with why in Error(), otherwise.
    bool Start(const std::string& dir, bool with_window_manager = true) {
        int fds[2];
        if (pipe(fds) != 0) return Fail("no pipe");
        // The pipe's write end was opened without close-on-exec: Xvfb
        // inherits it and writes the display number it took.
        bool started = xvfb_.start(
            {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x900x24", "-nolisten", "tcp"},
            {}, dir + "/xvfb.log");
        close(fds[1]);
        std::string number;
        for (char c; started && read(fds[0], &c, 1) == 1 && c != '\n';) number += c;
        close(fds[0]);
        if (number.empty()) return Fail("Xvfb did not start: " + kalvor_test::read_file(dir + "/xvfb.log"));
        name_ = ":" + number;
        if (!with_window_manager) return true;

        kalvor_test::ProcessOptions options = OnDisplay();
        // Its own configuration and cache folders, not the user's.
        options.env["HOME"] = dir;
        options.env["XDG_CONFIG_HOME"] = dir;
        options.env["XDG_CACHE_HOME"] = dir;
        if (!wm_.start({"openbox", "--sm-disable"}, options, dir + "/openbox.log"))
            return Fail("openbox did not start");
        // The window manager announces itself on the root window.
        for (int i = 0; i < 100; ++i) {
            auto check = kalvor_test::run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, OnDisplay());
            if (check.out.find("window id") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return Fail("openbox did not take the display: " + kalvor_test::read_file(dir + "/openbox.log"));
    }

    // ":N".
    const std::string& Name() const { return name_; }
    const std::string& Error() const { return error_; }

    // Options of a program that runs on the display.
    kalvor_test::ProcessOptions OnDisplay() const {
        kalvor_test::ProcessOptions options;
        options.env["DISPLAY"] = name_;
        options.timeout_seconds = 30;
        return options;
    }

private:
    bool Fail(const std::string& why) {
        error_ = why;
        return false;
    }

    kalvor_test::BackgroundProcess xvfb_;
    kalvor_test::BackgroundProcess wm_;  // ends before the display
    std::string name_;
    std::string error_;
};

}  // namespace lexivane_test
