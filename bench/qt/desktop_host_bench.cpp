// The tray host with Tezu attached, on a desktop of its own (Xvfb and an
// XEmbed tray), the link up on a pty and the default pages cycling:
//   - resident memory of the desktop host and of the headless one;
//   - CPU per second of wall time while nobody touches it, for the whole
//     host and for the Qt GUI thread ("Tezu GUI") alone;
//   - the time from a click on the icon to the menu's window being mapped,
//     less the time xdotool itself takes to start and send a click;
//   - the same host in xfce4-panel as a StatusNotifierItem: memory, idle
//     CPU, and a right click to the panel's menu of Tezu's entries.
//
//   qt_desktop_host_bench [IDLE_SECONDS [CLICKS]]   (TEZU_BIN: the programs)
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "settings/SettingsFile.h"
#include "tests/qt/PanelClient.h"
#include "tests/qt/XDesk.h"
#include "tests/support/testkit.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::string bin(const std::string& program) {
    return (testkit::binDir() / program).string();
}

// utime + stime of a process's or a thread's stat file, in seconds.
double cpuSeconds(const std::string& statPath) {
    std::ifstream in(statPath);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) {
            utime = std::stol(field);
        } else if (i == 15) {
            stime = std::stol(field);
        }
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

long statusKiB(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) {
            return std::stol(line.substr(key.size() + 1));
        }
    }
    return -1;
}

std::optional<std::string> threadStat(pid_t pid, const std::string& name) {
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (auto& entry : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream comm(entry.path() / "comm");
        std::string value;
        std::getline(comm, value);
        if (value == name) {
            return (entry.path() / "stat").string();
        }
    }
    return std::nullopt;
}

// A host with Tezu attached and the module on a pty, until the scope ends.
// `desktop` starts what the host is to find on its bus first (a panel).
struct Host {
    Host(xdesk::XDesk* x, bool headless, const std::function<bool(testkit::Desk&)>& desktop = {})
        : pty() {
        if (desktop && !desktop(desk)) {
            return;
        }
        pty.link(desk.portsDir() / "serial1");
        // Every page but the player's in the cycle, three seconds each: the
        // host as busy as the pages make it.
        tezu::settings::Values values;
        for (int page = 0; page < tezu::settings::kPageCount; ++page) {
            values.pages[page] = page != 8;
        }
        values.toggletime = 3;
        auto image = tezu::settings::writeImage(values);
        testkit::writeFile(desk.settingsFile(), std::string(image.begin(), image.end()));
        std::vector<std::string> argv{bin("tezu-deskbar")};
        if (headless) {
            argv.push_back("--headless");
        }
        process.emplace(argv, x->env());
        testkit::waitFor(
            [&] {
                return testkit::run({bin("tezu-deskbar"), "items"}).code == 0;
            },
            15000ms);
        up = testkit::run({bin("tezu")}).code == 0 && pty.readExactly(93, 5000ms).size() == 93;
    }
    ~Host() {
        if (process) {
            process->terminate();
            process->wait(10000ms);
        }
    }
    testkit::Desk desk;
    testkit::Pty pty;
    std::optional<testkit::Process> process;
    bool up = false;
};

struct Idle {
    long rssKiB = 0;
    double hostCpu = 0;  // seconds of CPU per second of wall time
    double guiCpu = -1;
};

// Lets the host settle, then watches it for `seconds` while the pty is read.
Idle watch(Host& host, int seconds) {
    pid_t pid = host.process->pid();
    host.pty.readFor(3000ms);
    std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    auto gui = threadStat(pid, "Tezu GUI");
    double host0 = cpuSeconds(stat), gui0 = gui ? cpuSeconds(*gui) : 0;
    auto t0 = Clock::now();
    host.pty.readFor(std::chrono::milliseconds(1000 * seconds));
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    Idle idle;
    idle.hostCpu = (cpuSeconds(stat) - host0) / wall;
    if (gui) {
        idle.guiCpu = (cpuSeconds(*gui) - gui0) / wall;
    }
    idle.rssKiB = statusKiB(pid, "VmRSS");
    return idle;
}

// Waits on an X connection for a window of Tezu's to be mapped as a child
// of the root (a pop-up menu is one); the time of the MapNotify.
class MapWatch {
public:
    explicit MapWatch(const std::string& display) {
        conn_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(conn_)) {
            return;
        }
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(conn_, screen->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(conn_);
        ok_ = true;
    }
    ~MapWatch() { xcb_disconnect(conn_); }
    bool ok() const { return ok_; }

    // Forgets what came so far.
    void drain() {
        while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
            free(e);
        }
    }

    // The time an override-redirect window (a menu) was mapped, or nullopt.
    std::optional<Clock::time_point> waitForPopUp(std::chrono::milliseconds timeout) {
        auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            xcb_generic_event_t* e = xcb_poll_for_event(conn_);
            if (!e) {
                std::this_thread::sleep_for(200us);
                continue;
            }
            auto now = Clock::now();
            bool popup = (e->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                         reinterpret_cast<xcb_map_notify_event_t*>(e)->override_redirect;
            free(e);
            if (popup) {
                return now;
            }
        }
        return std::nullopt;
    }

private:
    xcb_connection_t* conn_ = nullptr;
    bool ok_ = false;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Clicks `button` at `at` and times each menu's window until it is mapped,
// closing it with Escape; `afterEach(i)` runs after click i.
std::vector<double> clickToMenuTimes(xdesk::XDesk& x, Host& host, MapWatch& maps,
                                     std::pair<int, int> at, const char* button, int clicks,
                                     const std::function<void(int)>& afterEach = {}) {
    std::vector<double> times;
    for (int i = 0; maps.ok() && i < clicks; ++i) {
        maps.drain();
        auto t0 = Clock::now();
        // Detached: the menu may be up before xdotool has ended.
        testkit::Process click(
            {"xdotool", "mousemove", std::to_string(at.first), std::to_string(at.second), "click",
             button, "mousemove", "1000", "700"},
            x.env());
        auto mapped = maps.waitForPopUp(5000ms);
        click.wait(5000ms);
        if (mapped) {
            times.push_back(std::chrono::duration<double, std::milli>(*mapped - t0).count());
        }
        x.xdotool({"key", "Escape"});
        host.pty.readFor(300ms);
        if (afterEach) {
            afterEach(i);
        }
    }
    return times;
}

// How soon the item's tool tip follows a choice made in its exported menu:
// "LCD off" and "LCD on" in turn, each timed from the menu's Event call to
// the first ToolTip read that tells the new state (read every 5 ms).
std::vector<double> toolTipTimes(panel::Client& client, const std::string& service, int times) {
    std::vector<double> ms;
    for (int i = 0; i < times; ++i) {
        const bool off = i % 2 == 0;
        auto layout = client.layout(service, "/MenuBar");
        const panel::MenuNode* entry = layout ? layout->root.find(off ? "LCD off" : "LCD on")
                                              : nullptr;
        if (!entry) {
            continue;
        }
        auto tells = [&] {
            auto tip = client.toolTip(service);
            return tip && (tip->title.find("LCD off") != std::string::npos) == off;
        };
        auto start = std::chrono::steady_clock::now();
        if (!client.menuEvent(service, "/MenuBar", entry->id, "clicked")) {
            continue;
        }
        if (testkit::waitFor(tells, 5000ms)) {
            ms.push_back(std::chrono::duration<double, std::milli>(
                             std::chrono::steady_clock::now() - start)
                             .count());
        }
        // The exported tree follows the choice before the next one.
        std::this_thread::sleep_for(300ms);
    }
    return ms;
}

// The same host as a StatusNotifierItem in xfce4-panel (24 px, 16 px
// icons): its memory and idle CPU, the time from a right click to the
// panel's menu of Tezu's entries on the screen (the panel asks Tezu for
// the tree as it opens it), the memory after that many openings, and how
// soon the tool tip follows a choice.
bool xfcePanel(xdesk::XDesk& x, int seconds, int clicks, double xdotoolMs) {
    std::optional<panel::Client> client;
    Host host(&x, false, [&](testkit::Desk& desk) {
        client.emplace();
        return x.startXfcePanel(desk.home.path(), 24, 16) &&
               testkit::waitFor(
                   [&] { return !client->names("org.kde.StatusNotifierWatcher").empty(); },
                   20000ms);
    });
    if (!host.up || !client ||
        !testkit::waitFor([&] { return !client->names("org.kde.StatusNotifierItem-").empty(); },
                          10000ms)) {
        std::fprintf(stderr, "qt_desktop_host_bench: no Tezu in xfce4-panel: %s\n",
                     x.why().c_str());
        x.stopXfcePanel();
        return false;
    }
    Idle idle = watch(host, seconds);
    // The status tray's button: the plugin's window in the panel.
    std::optional<xdesk::Window> button;
    for (auto& w : x.visible("--class", "wrapper")) {
        if (w.height <= 26 && w.width >= 16 && w.width <= 40) {
            button = w;
        }
    }
    MapWatch maps(x.display());
    std::vector<double> toMenu;
    if (button) {
        toMenu = clickToMenuTimes(x, host, maps,
                                  {button->x + button->width / 2, button->y + button->height / 2},
                                  "3", clicks);
    }
    long rssAfter = statusKiB(host.process->pid(), "VmRSS");
    std::vector<double> toTip =
        toolTipTimes(*client, client->names("org.kde.StatusNotifierItem-").front(), clicks);
    std::printf("desktop host in xfce4-panel (StatusNotifierItem, 24 px panel), %d s idle:\n",
                seconds);
    std::printf("  RSS                      %8.1f MB\n", idle.rssKiB / 1024.0);
    std::printf("  CPU, whole host          %8.3f %%\n", 100 * idle.hostCpu);
    std::printf("  CPU, Qt GUI thread       %8.3f %%\n", 100 * idle.guiCpu);
    std::printf(
        "  right click to menu      %8.1f ms median, %.1f ms p90 (%zu of %d clicks, less "
        "xdotool)\n",
        median(toMenu) - xdotoolMs, percentile(toMenu, 0.9) - xdotoolMs, toMenu.size(), clicks);
    std::printf("  RSS after %d menus       %8.1f MB\n", clicks, rssAfter / 1024.0);
    std::printf("  choice to tool tip       %8.1f ms median, %.1f ms worst (%zu of %d choices)\n",
                median(toTip), toTip.empty() ? 0.0 : *std::max_element(toTip.begin(), toTip.end()),
                toTip.size(), clicks);
    host.process->terminate();
    host.process->wait(10000ms);
    host.process.reset();
    x.stopXfcePanel();
    return toMenu.size() == size_t(clicks) && toTip.size() == size_t(clicks);
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    int clicks = argc > 2 ? std::atoi(argv[2]) : 20;
    xdesk::XDesk x;
    if (!x.ok() || !x.startTray()) {
        std::fprintf(stderr, "qt_desktop_host_bench: no desktop: %s\n", x.why().c_str());
        return 1;
    }
    x.xdotool({"mousemove", "1000", "700"});

    Idle headless;
    {
        Host host(&x, true);
        if (!host.up) {
            std::fprintf(stderr, "qt_desktop_host_bench: the headless host did not come up\n");
            return 1;
        }
        headless = watch(host, seconds);
    }

    Host host(&x, false);
    if (!host.up) {
        std::fprintf(stderr, "qt_desktop_host_bench: the desktop host did not come up\n");
        return 1;
    }
    // The docked icon's middle.
    std::optional<xdesk::Window> icon;
    testkit::waitFor(
        [&] {
            auto panel = x.trayPanel();
            for (auto& w : x.windows()) {
                if (panel && w.wmClass.find("tezu") != std::string::npos && w.width <= 32 &&
                    w.width >= 16 && w.y >= panel->y &&
                    w.y + w.height <= panel->y + panel->height) {
                    icon = w;
                }
            }
            return icon.has_value();
        },
        10000ms);
    if (!icon) {
        std::fprintf(stderr, "qt_desktop_host_bench: the icon did not dock\n");
        return 1;
    }
    Idle desktop = watch(host, seconds);

    // What xdotool costs by itself: starting and moving the pointer.
    std::vector<double> tool;
    for (int i = 0; i < 10; ++i) {
        auto t0 = Clock::now();
        x.xdotool({"mousemove", "1000", "700"});
        tool.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    MapWatch maps(x.display());
    long rssAfterFirstClicks = 0;
    std::vector<double> toMenu =
        clickToMenuTimes(x, host, maps, {icon->x + icon->width / 2, icon->y + icon->height / 2},
                         "1", clicks, [&](int i) {
                             if (i == 4) {
                                 rssAfterFirstClicks = statusKiB(host.process->pid(), "VmRSS");
                             }
                         });

    long rssAfterClicks = statusKiB(host.process->pid(), "VmRSS");
    std::printf("desktop host with Tezu attached (Qt on xcb, XEmbed tray), %d s idle:\n", seconds);
    std::printf("  RSS                      %8.1f MB   (headless host: %.1f MB)\n",
                desktop.rssKiB / 1024.0, headless.rssKiB / 1024.0);
    std::printf("  CPU, whole host          %8.3f %%    (headless host: %.3f %%)\n",
                100 * desktop.hostCpu, 100 * headless.hostCpu);
    std::printf("  CPU, Qt GUI thread       %8.3f %%\n", 100 * desktop.guiCpu);
    std::printf("  click to menu mapped     %8.1f ms median, %.1f ms p90 (%zu of %d clicks)\n",
                median(toMenu) - median(tool), percentile(toMenu, 0.9) - median(tool),
                toMenu.size(), clicks);
    std::printf("    (measured %.1f ms median less xdotool's own %.1f ms)\n", median(toMenu),
                median(tool));
    std::printf("  RSS after 5 clicks       %8.1f MB, after %d: %.1f MB\n",
                rssAfterFirstClicks / 1024.0, clicks, rssAfterClicks / 1024.0);
    bool allClicks = toMenu.size() == size_t(clicks);
    host.process->terminate();
    host.process->wait(10000ms);
    host.process.reset();
    x.stopTray();
    return xfcePanel(x, seconds, clicks, median(tool)) && allClicks ? 0 : 1;
}
