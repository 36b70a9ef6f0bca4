// The tray host on a desktop of its own: Xvfb, an XEmbed tray (trayer) and
// xdotool as the user's hands. The host runs with DISPLAY set, so it loads
// libtezu-qt.so; a pty stands in for the module on serial1. What the user
// sees is read back from the screen's pixels. Screenshots are saved on the
// way, into the build tree; with TEZU_SAVE_SCREENSHOTS=1 into docs/ of the
// source tree, for the README.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "platform/Palette.h"
#include "replicant/Icon.h"
#include "settings/SettingsFile.h"
#include "tests/qt/XDesk.h"
#include "tests/support/testkit.h"

using namespace std::chrono_literals;
using testkit::Bytes;
using xdesk::Rgb;
using xdesk::Window;

namespace {

constexpr size_t kStartupBytes = 93;
const Bytes kStandby = {0x0E, 0x00, 0x02};  // backlight 0, module off

std::string bin(const std::string& program) {
    return (testkit::binDir() / program).string();
}
std::string testBin(const std::string& program) {
    return (testkit::binDir().parent_path() / "tests" / program).string();
}
std::string docs(const std::string& file) {
    const char* save = std::getenv("TEZU_SAVE_SCREENSHOTS");
    auto dir = save && std::string(save) == "1" ? testkit::sourceDir() / "docs"
                                                : testkit::binDir().parent_path() / "screenshots";
    std::filesystem::create_directories(dir);
    return (dir / file).string();
}

std::string line(const std::string& text) {
    std::string out = text.substr(0, 20);
    if (out.size() < 20) {
        out += '\0';
    }
    out.resize(20, ' ');
    return out;
}

bool mapsQt(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string entry;
    while (std::getline(maps, entry)) {
        if (entry.find("libQt6") != std::string::npos ||
            entry.find("libtezu-qt") != std::string::npos) {
            return true;
        }
    }
    return false;
}

class DesktopTray : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x.ok()) {
            GTEST_SKIP() << "no X server for the desktop tests (Xvfb): " << x.why();
        }
        ASSERT_TRUE(x.startTray()) << "trayer did not come up on " << x.display();
        // The pointer waits away from everything, so no tool tip covers the icon.
        x.xdotool({"mousemove", "1000", "700"});
    }

    void TearDown() override {
        if (host) {
            host->terminate();
            host->wait(10000ms);
        }
    }

    void linkModule() {
        pty.emplace();
        pty->link(desk.portsDir() / "serial1");
    }

    void writeSettings(const std::vector<std::string>& texts) {
        tezu::settings::Values values;
        for (size_t i = 0; i < texts.size() && i < size_t(tezu::settings::kCustomLines); ++i) {
            std::memcpy(values.lines[i], line(texts[i]).data(), tezu::settings::kCustomLength);
        }
        auto image = tezu::settings::writeImage(values);
        testkit::writeFile(desk.settingsFile(), std::string(image.begin(), image.end()));
    }

    // The host with DISPLAY set (only the host: the test's own
    // environment has none), then the launcher, which adds Tezu.
    void startTezu() {
        host.emplace(std::vector<std::string>{bin("tezu-deskbar")}, x.env());
        ASSERT_TRUE(testkit::waitFor(
            [&] {
                return testkit::run({bin("tezu-deskbar"), "items"}).code == 0;
            },
            15000ms))
            << host->err();
        auto launched = testkit::run({bin("tezu")});
        ASSERT_EQ(launched.code, 0) << launched.err;
        if (pty) {
            startup = pty->readExactly(kStartupBytes, 5000ms);
            ASSERT_EQ(startup.size(), kStartupBytes) << host->err();
        }
    }

    // The docked icon: Tezu's window inside the tray's panel.
    std::optional<Window> icon() {
        auto panel = x.trayPanel();
        if (!panel) {
            return std::nullopt;
        }
        for (auto& w : x.windows()) {
            if (w.wmClass.find("tezu") != std::string::npos && w.width <= 32 && w.height <= 32 &&
                w.width >= 16 && w.x >= panel->x && w.y >= panel->y &&
                w.x + w.width <= panel->x + panel->width &&
                w.y + w.height <= panel->y + panel->height) {
                return w;
            }
        }
        return std::nullopt;
    }

    std::optional<Window> waitForIcon() {
        std::optional<Window> found;
        testkit::waitFor([&] { return (found = icon()).has_value(); }, 10000ms);
        return found;
    }

    // What differs between the icon on the screen and image `n` of the
    // icon table: each pixel in its colour, the transparent ones showing
    // the tray's own background. Empty when they agree.
    std::string iconDifference(int n) {
        auto slot = icon();
        auto panel = x.trayPanel();
        auto screen = x.capture();
        if (!slot || !panel || !screen) {
            return "no icon, panel or screen";
        }
        // The tray's background, at the panel's far end where no icon is.
        Rgb background = screen->at(panel->x + panel->width - 3, panel->y + panel->height / 2);
        int left = slot->x + (slot->width - 16) / 2;
        int top = slot->y + (slot->height - 16) / 2;
        std::string out;
        int wrong = 0;
        for (int y = 0; y < 16; ++y) {
            for (int col = 0; col < 16; ++col) {
                uint8 index = dispIcon[256 * n + 16 * y + col];
                Rgb expected = background;
                if (index != B_TRANSPARENT_MAGIC_CMAP8) {
                    rgb_color c = tezu::kit::colorForIndex(index);
                    expected = {c.red, c.green, c.blue};
                }
                Rgb seen = screen->at(left + col, top + y);
                if (!(seen == expected) && wrong++ < 5) {
                    char buf[128];
                    std::snprintf(
                        buf, sizeof buf, "(%d,%d) index %d: %02x%02x%02x, expected %02x%02x%02x; ",
                        col, y, index, seen.r, seen.g, seen.b, expected.r, expected.g, expected.b);
                    out += buf;
                }
            }
        }
        return wrong ? std::to_string(wrong) + " pixels differ: " + out : "";
    }

    bool iconShows(int n) {
        return testkit::waitFor([&] { return iconDifference(n).empty(); }, 5000ms);
    }

    std::vector<Window> menus() { return x.tezuMenus(); }

    // Clicks the icon's middle with `button` and waits for the menu.
    std::optional<Window> openMenu(const std::string& button = "1",
                                   std::chrono::milliseconds within = 5000ms) {
        auto slot = icon();
        if (!slot) {
            return std::nullopt;
        }
        clickAt = {slot->x + slot->width / 2, slot->y + slot->height / 2};
        x.xdotool({"mousemove", std::to_string(clickAt.first), std::to_string(clickAt.second),
                   "click", button, "mousemove", "1000", "700"});
        return x.waitForFirst([&] { return menus(); }, within);
    }

    bool keys(std::vector<std::string> names) {
        names.insert(names.begin(), {"key", "--delay", "60"});
        bool ok = x.xdotool(names);
        std::this_thread::sleep_for(150ms);
        return ok;
    }

    // A field's text as the window shows it: select it, copy it, read the clipboard.
    std::string fieldText(int fx, int fy) {
        x.xdotool({"mousemove", std::to_string(fx), std::to_string(fy), "click", "1"});
        keys({"ctrl+a", "ctrl+c"});
        return x.x({testBin("tezu-qt-clipboard")}).out;
    }

    xdesk::XDesk x;
    testkit::Desk desk;
    std::optional<testkit::Pty> pty;
    std::optional<testkit::Process> host;
    Bytes startup;
    std::pair<int, int> clickAt;
};

TEST_F(DesktopTray, TheIconDocksAndShowsWhetherTheModuleIsOn) {
    linkModule();
    startTezu();
    auto slot = waitForIcon();
    ASSERT_TRUE(slot) << "the icon did not dock: " << host->err();
    EXPECT_TRUE(iconShows(1)) << iconDifference(1);
    auto panel = x.trayPanel();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(x.savePng(docs("tray-icon.png"), panel->x, panel->y, 48, panel->height, 4));

    // "LCD off": the second enabled entry from the top (LCD on is disabled).
    auto menu = openMenu();
    ASSERT_TRUE(menu) << "no menu opened: " << host->err();
    pty->drain();
    ASSERT_TRUE(keys({"Down", "Down", "Return"}));
    EXPECT_TRUE(pty->readUntil(kStandby, 5000ms)) << "no standby bytes";
    EXPECT_TRUE(iconShows(0)) << iconDifference(0);

    // SIGTERM ends the host cleanly, Qt and all.
    host->terminate();
    auto code = host->wait(15000ms);
    ASSERT_TRUE(code) << "the host did not end";
    EXPECT_EQ(*code, 0) << host->err();
    host.reset();
}

TEST_F(DesktopTray, AClickOpensTheMenuWhereItWasAndDelayRestartsTheLink) {
    linkModule();
    startTezu();
    ASSERT_TRUE(waitForIcon()) << host->err();
    // Any button opens it: first the right one, dismissed with Escape.
    auto menu = openMenu("3");
    ASSERT_TRUE(menu) << host->err();
    ASSERT_TRUE(keys({"Escape"}));
    EXPECT_TRUE(testkit::waitFor([&] { return menus().empty(); }, 5000ms));

    menu = openMenu("1");
    ASSERT_TRUE(menu) << host->err();
    // Opened at the click: its corner at the pointer, or moved only as far
    // as the screen's edge needs.
    EXPECT_NEAR(menu->x, clickAt.first, 2);
    EXPECT_NEAR(menu->y, clickAt.second, 2);

    // Settings > Delay > 10 sec by keyboard: Settings is two up from the
    // bottom; Delay the fifth entry that can be chosen; 10 sec the eighth.
    pty->drain();
    ASSERT_TRUE(keys({"Up", "Up", "Right"}));
    ASSERT_TRUE(keys({"Down", "Down", "Down", "Down", "Right"}));
    ASSERT_TRUE(keys({"Down", "Down", "Down", "Down", "Down", "Down", "Down"}));
    EXPECT_GE(menus().size(), 3u) << "the menu and two submenus should be open";
    EXPECT_TRUE(x.savePng(docs("menu.png"), 0, 0, 400, 420));
    ASSERT_TRUE(keys({"Return"}));
    EXPECT_TRUE(pty->readUntil(testkit::concat({kStandby, startup}), 5000ms))
        << "the link did not restart: " << host->err();
    EXPECT_TRUE(testkit::waitFor([&] { return menus().empty(); }, 5000ms));
}

TEST_F(DesktopTray, AFailedStartShowsTheComportAlertAndEnterClosesIt) {
    // No module behind serial1.
    startTezu();
    auto alert = x.waitForWindow("Tezu", 10000ms);
    ASSERT_TRUE(alert) << "no alert: " << host->err();
    // In the middle of the screen, with no window manager to put it there.
    EXPECT_NEAR(alert->x + alert->width / 2, 512, 2);
    EXPECT_NEAR(alert->y + alert->height / 2, 384, 2);
    EXPECT_TRUE(x.savePng(docs("alert.png"), alert->x - 10, alert->y - 10, alert->width + 20,
                          alert->height + 20));
    // Tezu's icon for window lists, at the tray sizes.
    std::string icon = x.x({"xprop", "-id", alert->id, "_NET_WM_ICON"}).out;
    EXPECT_NE(icon.find("Icon (16 x 16)"), std::string::npos) << icon.substr(0, 200);
    EXPECT_NE(icon.find("Icon (48 x 48)"), std::string::npos) << icon.substr(0, 200);
    ASSERT_TRUE(keys({"Return"}));
    EXPECT_TRUE(x.waitUntilGone("Tezu")) << "Enter did not close the alert";
    auto slot = waitForIcon();
    ASSERT_TRUE(slot) << host->err();
    EXPECT_TRUE(iconShows(0)) << iconDifference(0);
    EXPECT_TRUE(host->running());
}

TEST_F(DesktopTray, TheHostEndsWhileAnAlertIsOpen) {
    startTezu();  // no module behind serial1: the alert stays up
    ASSERT_TRUE(x.waitForWindow("Tezu", 10000ms)) << host->err();
    host->terminate(SIGTERM);
    auto code = host->wait(10000ms);
    ASSERT_TRUE(code.has_value()) << "the host hung with an alert open";
    EXPECT_EQ(*code, 0) << host->err();
}

// A desktop host's icon, tool tip and alerts are on the screen, not in the
// host: the verbs that read them say so rather than answering as if there
// were no such item or no alert (here one is open).
TEST_F(DesktopTray, TheVerbsThatReadTheScreenSayTheyNeedAHeadlessHost) {
    startTezu();  // no module behind serial1: "Can't open comport!" stays up
    ASSERT_TRUE(x.waitForWindow("Tezu", 10000ms)) << host->err();
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"icon", "Tezu"}, "the icon verb needs a headless host (tezu-deskbar --headless)\n"},
        {{"tooltip", "Tezu"}, "the tooltip verb needs a headless host (tezu-deskbar --headless)\n"},
        {{"alerts"}, "the alerts verb needs a headless host (tezu-deskbar --headless)\n"},
        {{"menu", "Tezu"}, "the menu verb needs a headless host (tezu-deskbar --headless)\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{bin("tezu-deskbar")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = testkit::run(argv);
        EXPECT_EQ(r.code, 1) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(testkit::run({bin("tezu-deskbar"), "items"}).out, "Tezu\n");
}

TEST_F(DesktopTray, OtherOpensPreferencesWithTheFileTextsAndOkStoresThem) {
    writeSettings({"First line", "two", "three", "four", "Second page", "six", "seven", "eight"});
    linkModule();
    startTezu();
    ASSERT_TRUE(waitForIcon()) << host->err();
    ASSERT_TRUE(openMenu()) << host->err();
    // Settings > Other..., the last entry of Settings.
    ASSERT_TRUE(keys({"Up", "Up", "Right", "Up", "Return"}));
    auto prefs = x.waitForWindow("Preferences", 5000ms);
    ASSERT_TRUE(prefs) << host->err();
    // The frame the window asks for, on the screen.
    EXPECT_EQ(prefs->x, 200);
    EXPECT_EQ(prefs->y, 200);
    EXPECT_EQ(prefs->width, 401);
    EXPECT_EQ(prefs->height, 201);
    EXPECT_NE(x.x({"xprop", "-id", prefs->id, "_NET_WM_ICON"}).out.find("Icon (32 x 32)"), std::string::npos)
        << "the window has Tezu's icon";

    // Box 1 at (7, 40), its fields from (8, 8) with 20 pixels between them;
    // box 2 at (207, 40).
    auto field = [&](int box, int row) {
        return std::pair<int, int>{prefs->x + (box == 1 ? 7 : 207) + 90,
                                   prefs->y + 40 + 8 + 20 * row + 10};
    };
    auto [x1, y1] = field(1, 0);
    auto [x5, y5] = field(2, 0);
    auto [x4, y4] = field(1, 3);
    EXPECT_EQ(fieldText(x1, y1), "First line");
    EXPECT_EQ(fieldText(x5, y5), "Second page");
    EXPECT_EQ(fieldText(x4, y4), "four");

    // Type into two fields, then OK.
    pty->drain();
    x.xdotool({"mousemove", std::to_string(x1), std::to_string(y1), "click", "1"});
    ASSERT_TRUE(keys({"ctrl+a"}));
    ASSERT_TRUE(x.xdotool({"type", "--delay", "30", "Hello desk"}));
    x.xdotool({"mousemove", std::to_string(x5), std::to_string(y5), "click", "1"});
    ASSERT_TRUE(keys({"ctrl+a"}));
    ASSERT_TRUE(x.xdotool({"type", "--delay", "30", "Typed here"}));
    x.xdotool({"mousemove", "1000", "700"});
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(x.savePng(docs("prefs.png"), prefs->x, prefs->y, prefs->width, prefs->height));
    x.xdotool({"mousemove", std::to_string(prefs->x + 140), std::to_string(prefs->y + 172), "click",
               "1", "mousemove", "1000", "700"});

    EXPECT_TRUE(x.waitUntilGone("Preferences")) << "OK did not close the window";
    // The replicant stores the texts, writes the file and restarts the link.
    EXPECT_TRUE(pty->readUntil(testkit::concat({kStandby, startup}), 5000ms)) << host->err();
    std::string file = testkit::readFile(desk.settingsFile());
    std::vector<std::string> lines;
    std::istringstream in(file);
    for (std::string l; std::getline(in, l);) {
        lines.push_back(l);
    }
    ASSERT_GE(lines.size(), 24u);
    EXPECT_EQ(lines[16], line("Hello desk"));
    EXPECT_EQ(lines[17], line("two"));
    EXPECT_EQ(lines[20], line("Typed here"));
    EXPECT_EQ(lines[23], line("eight"));

    // The last window closed; the host and its icon stay.
    EXPECT_TRUE(host->running());
    EXPECT_TRUE(icon().has_value());
    EXPECT_EQ(testkit::run({bin("tezu-deskbar"), "items"}).out, "Tezu\n");
}

TEST_F(DesktopTray, ATrayThatRestartsGetsTheIconBack) {
    linkModule();
    startTezu();
    ASSERT_TRUE(waitForIcon()) << host->err();
    x.stopTray();
    ASSERT_TRUE(x.startTray());
    auto slot = waitForIcon();
    ASSERT_TRUE(slot) << "the icon did not come back: " << host->err();
    EXPECT_TRUE(iconShows(1)) << iconDifference(1);
    EXPECT_TRUE(openMenu().has_value()) << "the icon came back but does not open the menu";
    keys({"Escape"});
}

// What is on the screen when the stop comes.
enum class OnScreen { alert, menu, window, freshToolTip };

struct StopCase {
    const char* name;
    OnScreen what;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class DesktopTrayStop : public DesktopTray, public ::testing::WithParamInterface<StopCase> {
protected:
    // A new host each time, with nothing remembered from the one before.
    void startAfresh(bool module) {
        std::error_code ignored;
        std::filesystem::remove(desk.home.path() / "Tezu" / "deskbar_items", ignored);
        if (module) {
            linkModule();
        } else {
            pty.reset();
            std::filesystem::remove(desk.portsDir() / "serial1", ignored);
        }
        startTezu();
    }

    // Brings the host to `what`; false (with the reason in `why`) when it did not get there.
    bool bringUp(OnScreen what, std::string* why) {
        startAfresh(what != OnScreen::alert);
        if (::testing::Test::HasFatalFailure()) {
            *why = "the host did not start";
            return false;
        }
        if (what == OnScreen::alert) {
            *why = "no alert";
            return x.waitForWindow("Tezu", 10000ms).has_value();
        }
        if (!waitForIcon() || !openMenu()) {
            *why = "no icon or no menu";
            return false;
        }
        switch (what) {
            case OnScreen::menu:
                return true;
            case OnScreen::window:
                // Settings > Other..., the last entry of Settings.
                *why = "no Preferences window";
                return keys({"Up", "Up", "Right", "Up", "Return"}) &&
                       x.waitForWindow("Preferences", 5000ms).has_value();
            case OnScreen::freshToolTip:
                // "LCD off": the icon and its tool tip change as the standby
                // bytes go out; the stop comes right behind them.
                pty->drain();
                *why = "no standby bytes";
                return x.xdotool({"key", "Down", "Down", "Return"}) &&
                       pty->readUntil(kStandby, 5000ms);
            case OnScreen::alert:
                break;
        }
        return false;
    }
};

// The host's end used to corrupt the heap in some runs and abort ("corrupted
// double-linked list"), whatever was open; so each case is tried several
// times, each with a host of its own.
TEST_P(DesktopTrayStop, SigtermEndsTheHostCleanlyEveryTime) {
    constexpr int kRounds = 10;
    for (int round = 1; round <= kRounds; ++round) {
        std::string why;
        ASSERT_TRUE(bringUp(GetParam().what, &why)) << "round " << round << ": " << why << ": "
                                                    << (host ? host->err() : "");
        host->terminate(SIGTERM);
        auto code = host->wait(15000ms);
        ASSERT_TRUE(code.has_value()) << "round " << round << ": the host did not end";
        ASSERT_EQ(*code, 0) << "round " << round << ": " << host->err();
        host.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(WhatIsOpen, DesktopTrayStop,
                         ::testing::Values(StopCase{"AlertOpen", OnScreen::alert},
                                           StopCase{"MenuOpen", OnScreen::menu},
                                           StopCase{"PreferencesOpen", OnScreen::window},
                                           StopCase{"ToolTipJustChanged", OnScreen::freshToolTip}),
                         [](const auto& info) { return std::string(info.param.name); });

// Memcheck sees what a lucky run hides: the host, stopped with its menu
// open, must never read or write memory that was already given back, from
// its start to the last of the process's exit.
TEST_F(DesktopTray, TheStopTouchesNoMemoryThatWasGivenBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "memcheck cannot run a program built with a sanitizer";
#else
    auto valgrind = testkit::run({"valgrind", "--version"});
    ASSERT_EQ(valgrind.code, 0) << "valgrind is needed (tools/packages.txt): " << valgrind.err;
    testkit::TempDir logs;
    std::string log = (logs.path() / "memcheck.log").string();
    linkModule();
    // Under memcheck the orderly end takes many times its usual time: the
    // grace time must not cut it short, or the exit would go unchecked.
    auto env = x.env();
    env["TEZU_STOP_GRACE_MS"] = "60000";
    host.emplace(std::vector<std::string>{"valgrind", "--tool=memcheck", "--log-file=" + log,
                                          "--num-callers=30", bin("tezu-deskbar")},
                 env);
    ASSERT_TRUE(testkit::waitFor(
        [&] { return testkit::run({bin("tezu-deskbar"), "items"}).code == 0; }, 60000ms))
        << host->err();
    ASSERT_EQ(testkit::run({bin("tezu")}).code, 0);
    ASSERT_EQ(pty->readExactly(kStartupBytes, 30000ms).size(), kStartupBytes) << host->err();
    ASSERT_TRUE(testkit::waitFor([&] { return icon().has_value(); }, 30000ms)) << host->err();
    // Under memcheck the icon may dock before it takes clicks: click again
    // until the menu is there.
    ASSERT_TRUE(testkit::waitFor(
        [&] { return !menus().empty() || openMenu("1", 10000ms).has_value(); }, 60000ms))
        << host->err();

    host->terminate(SIGTERM);
    auto code = host->wait(90000ms);
    ASSERT_TRUE(code.has_value()) << "the host did not end";
    EXPECT_EQ(*code, 0) << host->err();
    host.reset();
    // Every report of memory used after it was freed, or freed twice.
    std::string report = testkit::readFile(log);
    std::vector<std::string> misuses;
    std::istringstream lines(report);
    for (std::string l; std::getline(lines, l);) {
        if (l.find(" free'd") != std::string::npos || l.find("Invalid free") != std::string::npos ||
            l.find("Mismatched free") != std::string::npos) {
            misuses.push_back(l);
        }
    }
    EXPECT_NE(report.find("ERROR SUMMARY"), std::string::npos) << "memcheck did not finish:\n" << report;
    EXPECT_TRUE(misuses.empty()) << misuses.size() << " misuses of freed memory:\n" << report;
#endif
}

// Without Xvfb: which backend a host takes.
TEST(DesktopBackendChoice, AHeadlessHostNeverMapsQtAndAMissingDisplayMeansHeadless) {
    testkit::Desk desk;
    struct Row {
        const char* name;
        std::vector<std::string> argv;
        std::map<std::string, std::string> env;
        bool qtMapped;
        std::string said;
    };
    const Row rows[] = {
        {"--headless", {bin("tezu-deskbar"), "--headless"}, {{"DISPLAY", ":4242"}}, false, ""},
        {"no display", {bin("tezu-deskbar")}, {}, false, "no display; running headless"},
        {"display that does not open",
         {bin("tezu-deskbar")},
         {{"DISPLAY", ":4242"}, {"QT_QPA_PLATFORM", ""}},
         true,
         "did not load; running headless"},
    };
    for (const Row& row : rows) {
        testkit::Process host(row.argv, row.env);
        ASSERT_TRUE(testkit::waitFor(
            [&] {
                return testkit::run({bin("tezu-deskbar"), "items"}).code == 0;
            },
            15000ms))
            << row.name << ": " << host.err();
        EXPECT_EQ(mapsQt(host.pid()), row.qtMapped) << row.name;
        if (!row.said.empty()) {
            EXPECT_NE(host.err().find(row.said), std::string::npos)
                << row.name << ": " << host.err();
        }
        host.terminate();
        EXPECT_EQ(host.wait(10000ms), 0) << row.name << ": " << host.err();
    }
}

}  // namespace
