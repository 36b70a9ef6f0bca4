// Tezu in a real panel: xfce4-panel with its status tray plugin and the
// xfwm4 window manager on a desktop of our own (Xvfb), a private session bus
// and the panel's configuration in a scratch XDG_CONFIG_HOME. The panel is
// the StatusNotifierItem host: a right click shows Tezu's exported menu the
// panel draws itself, a left or middle click Tezu's own pop-up, hovering
// the tool tip. Run for a 24 px panel with 16 px icons and a 48 px panel
// with 32 px icons; screenshots go into the build tree (or docs/ with
// TEZU_SAVE_SCREENSHOTS=1).
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Palette.h"
#include "replicant/Icon.h"
#include "tests/qt/PanelClient.h"
#include "tests/qt/XDesk.h"
#include "tests/support/testkit.h"

using namespace std::chrono_literals;
using xdesk::Window;

namespace {

constexpr size_t kStartupBytes = 93;
const testkit::Bytes kStandby = {0x0E, 0x00, 0x02};  // backlight 0, module off

std::string bin(const std::string& program) {
    return (testkit::binDir() / program).string();
}

std::string docs(const std::string& file) {
    const char* save = std::getenv("TEZU_SAVE_SCREENSHOTS");
    auto dir = save && std::string(save) == "1" ? testkit::sourceDir() / "docs"
                                                : testkit::binDir().parent_path() / "screenshots";
    std::filesystem::create_directories(dir);
    return (dir / file).string();
}

struct PanelCase {
    const char* name;
    int size;      // the panel's height
    int iconSize;  // the status tray's icon size
    friend void PrintTo(const PanelCase& c, std::ostream* os) { *os << c.name; }
};

class XfcePanel : public ::testing::TestWithParam<PanelCase> {
protected:
    void SetUp() override {
        if (!x.ok()) {
            GTEST_SKIP() << "no X server for the desktop tests (Xvfb): " << x.why();
        }
        ASSERT_TRUE(client.ok());
        ASSERT_TRUE(x.startXfcePanel(desk.home.path(), GetParam().size, GetParam().iconSize))
            << x.why();
        ASSERT_TRUE(testkit::waitFor(
            [&] { return !client.names("org.kde.StatusNotifierWatcher").empty(); }, 20000ms))
            << "the panel's status tray never came on the bus";
        x.xdotool({"mousemove", "600", "500"});

        pty.link(desk.portsDir() / "serial1");
        host.emplace(std::vector<std::string>{bin("tezu-deskbar")}, x.env());
        ASSERT_TRUE(testkit::waitFor(
            [&] {
                return testkit::run({bin("tezu-deskbar"), "items"}).code == 0;
            },
            15000ms))
            << host->err();
        ASSERT_EQ(testkit::run({bin("tezu")}).code, 0);
        ASSERT_EQ(pty.readExactly(kStartupBytes, 5000ms).size(), kStartupBytes) << host->err();
        ASSERT_TRUE(testkit::waitFor(
            [&] { return !client.names("org.kde.StatusNotifierItem-").empty(); }, 10000ms))
            << host->err();
        service = client.names("org.kde.StatusNotifierItem-").front();
    }

    void TearDown() override {
        x.xdotool({"key", "Escape"});
        if (host) {
            host->terminate();
            EXPECT_TRUE(host->wait(10000ms).has_value());
        }
        x.stopXfcePanel();  // while its bus is still there
    }

    std::optional<Window> panelWindow() { return x.xfcePanel(); }

    // Where the panel shows Tezu's module-on picture at the tray's icon
    // size, every opaque pixel exactly the table's colour (so drawn in whole
    // blocks, not smoothed): the picture's top-left corner on the screen.
    std::optional<std::pair<int, int>> iconOnScreen() {
        auto panel = panelWindow();
        auto screen = x.capture();
        if (!panel || !screen) {
            return std::nullopt;
        }
        int size = GetParam().iconSize, factor = size / 16;
        std::vector<std::tuple<int, int, xdesk::Rgb>> opaque;
        for (int y = 0; y < size; ++y) {
            for (int col = 0; col < size; ++col) {
                uint8 index = dispIcon[256 + 16 * (y / factor) + col / factor];
                if (index != B_TRANSPARENT_MAGIC_CMAP8) {
                    rgb_color c = tezu::kit::colorForIndex(index);
                    opaque.emplace_back(col, y, xdesk::Rgb{c.red, c.green, c.blue});
                }
            }
        }
        for (int top = panel->y; top + size <= panel->y + panel->height; ++top) {
            for (int left = panel->x; left + size <= panel->x + panel->width; ++left) {
                bool all = true;
                for (auto& [col, y, rgb] : opaque) {
                    if (!(screen->at(left + col, top + y) == rgb)) {
                        all = false;
                        break;
                    }
                }
                if (all) {
                    return std::pair{left, top};
                }
            }
        }
        return std::nullopt;
    }

    // A menu the panel draws (its plugin runs in a wrapper process).
    std::vector<Window> panelMenus() {
        std::vector<Window> out;
        for (auto& w : x.visible("--class", "wrapper")) {
            if (w.width > 80 && w.height > 80) {
                out.push_back(w);
            }
        }
        return out;
    }
    void click(std::pair<int, int> at, const std::string& button) {
        x.xdotool(
            {"mousemove", std::to_string(at.first), std::to_string(at.second), "click", button});
    }
    bool keys(std::vector<std::string> names) {
        names.insert(names.begin(), {"key", "--delay", "80"});
        bool ok = x.xdotool(names);
        std::this_thread::sleep_for(150ms);
        return ok;
    }
    std::string shot(const std::string& what) {
        return docs("xfce-panel-" + std::to_string(GetParam().size) + "-" + what + ".png");
    }

    xdesk::XDesk x;
    testkit::Desk desk;
    testkit::Pty pty;
    panel::Client client;
    std::optional<testkit::Process> host;
    std::string service;
};

TEST_P(XfcePanel, EveryButtonOpensTezusMenuAtTheIconAndHoveringTellsTheState) {
    std::optional<std::pair<int, int>> corner;
    ASSERT_TRUE(testkit::waitFor([&] { return (corner = iconOnScreen()).has_value(); }, 10000ms))
        << "no crisp " << GetParam().iconSize << " px icon in the panel: " << host->err();
    int half = GetParam().iconSize / 2;
    std::pair<int, int> middle{corner->first + half, corner->second + half};
    auto panel = panelWindow();
    ASSERT_TRUE(panel);
    int panelBottom = panel->y + panel->height;

    // The pixmaps the panel chose from hold the 32 px one.
    auto pixmaps = client.pixmaps(service);
    ASSERT_TRUE(pixmaps) << client.lastError();
    bool has32 = false;
    for (auto& p : *pixmaps) {
        has32 = has32 || (p.width == 32 && p.height == 32);
    }
    EXPECT_TRUE(has32);

    // Hovering: the panel shows the tool tip, which names the port.
    x.xdotool({"mousemove", std::to_string(middle.first), std::to_string(middle.second)});
    auto tip = client.toolTip(service);
    ASSERT_TRUE(tip) << client.lastError();
    EXPECT_NE(tip->title.find("com1"), std::string::npos) << tip->title;
    auto tipWindow = x.waitForFirst([&] {
        std::vector<Window> out;
        for (auto& w : x.visible("--class", "wrapper")) {
            if (w.width > 150 && w.height < 60 && w.y >= panelBottom - 2) {
                out.push_back(w);
            }
        }
        return out;
    });
    EXPECT_TRUE(tipWindow) << "no tool tip under the icon";
    if (tipWindow) {
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(x.savePng(shot("tooltip"), 0, 0,
                              std::max(420, tipWindow->x + tipWindow->width + 10),
                              tipWindow->y + tipWindow->height + 10));
    }
    x.xdotool({"mousemove", "600", "500"});

    // Right click: the panel draws Tezu's exported menu at the icon;
    // Escape closes it and nothing happened.
    click(middle, "3");
    auto menu = x.waitForFirst([&] { return panelMenus(); });
    ASSERT_TRUE(menu) << "no menu after a right click: " << host->err();
    EXPECT_NEAR(menu->x, corner->first, GetParam().size);
    EXPECT_GE(menu->y, panelBottom - 2);
    EXPECT_LE(menu->y, panelBottom + 10);
    // Settings > Delay by keyboard, for a picture with the marks.
    x.xdotool({"mousemove", "1000", "700"});
    ASSERT_TRUE(
        keys({"Down", "Down", "Down", "Down", "Right", "Down", "Down", "Down", "Down", "Right"}));
    EXPECT_TRUE(testkit::waitFor([&] { return panelMenus().size() == 3; }, 5000ms))
        << "Settings > Delay did not open";
    std::this_thread::sleep_for(300ms);
    int right = 0, bottom = 0;
    for (auto& w : panelMenus()) {
        right = std::max(right, w.x + w.width);
        bottom = std::max(bottom, w.y + w.height);
    }
    EXPECT_TRUE(x.savePng(shot("menu"), 0, 0, right + 10, bottom + 10));
    ASSERT_TRUE(keys({"Escape", "Escape", "Escape"}));
    EXPECT_TRUE(testkit::waitFor([&] { return panelMenus().empty(); }, 5000ms))
        << "Escape did not close it";
    EXPECT_EQ(testkit::hex(pty.readFor(300ms)), "");

    // Its entries are Tezu's: "LCD off" there, by keyboard (About..., then
    // LCD off: the separator and the disabled "LCD on" are skipped).
    click(middle, "3");
    ASSERT_TRUE(x.waitForFirst([&] { return panelMenus(); }));
    x.xdotool({"mousemove", "600", "500"});
    ASSERT_TRUE(keys({"Down", "Down", "Return"}));
    EXPECT_TRUE(pty.readUntil(kStandby, 5000ms)) << "the panel's menu did not act: " << host->err();
    EXPECT_TRUE(testkit::waitFor([&] { return panelMenus().empty(); }, 5000ms));

    // Left and middle: Tezu's own pop-up where the click was (moved below
    // the panel, which the work area leaves out).
    for (const char* button : {"1", "2"}) {
        click(middle, button);
        auto own = x.waitForFirst([&] { return x.tezuMenus(); });
        ASSERT_TRUE(own) << "button " << button << ": " << host->err();
        EXPECT_NEAR(own->x, middle.first, 2) << "button " << button;
        EXPECT_GE(own->y, middle.second - 2) << "button " << button;
        EXPECT_LE(own->y, panelBottom + 2) << "button " << button;
        x.xdotool({"mousemove", "600", "500"});
        ASSERT_TRUE(keys({"Escape"}));
        EXPECT_TRUE(testkit::waitFor([&] { return x.tezuMenus().empty(); }, 5000ms))
            << "button " << button;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, XfcePanel,
                         ::testing::Values(PanelCase{"panel24", 24, 16},
                                           PanelCase{"panel48", 48, 32}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
