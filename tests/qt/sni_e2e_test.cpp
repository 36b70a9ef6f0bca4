// The tray host with a StatusNotifierItem host instead of an XEmbed tray:
// a watcher of our own (org.kde.StatusNotifierWatcher) on the private bus
// says such a host is there, so the icon goes out as a StatusNotifierItem.
// The test then plays the panel over the bus: it reads the item and its
// exported menu, clicks it as a panel does, and chooses in the menu as a
// panel that draws the menu itself does.
#include <gtest/gtest.h>
#include <poll.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/OS.h"
#include "platform/Palette.h"
#include "replicant/Icon.h"
#include "tests/qt/PanelClient.h"
#include "tests/qt/XDesk.h"
#include "tests/support/testkit.h"

using namespace std::chrono_literals;

namespace {

std::string bin(const std::string& program) {
    return (testkit::binDir() / program).string();
}

// A minimal StatusNotifierWatcher: it records the items that register and
// says a host is registered.
class Watcher {
public:
    Watcher() {
        if (sd_bus_open_user(&bus_) < 0) {
            return;
        }
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", onRegisterItem,
                          SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", onRegisterHost,
                          SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", onHostRegistered, 0, 0),
            SD_BUS_PROPERTY("ProtocolVersion", "i", onProtocol, 0, 0),
            SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", onItems, 0, 0),
            SD_BUS_VTABLE_END,
        };
        if (sd_bus_add_object_vtable(bus_, nullptr, "/StatusNotifierWatcher",
                                     "org.kde.StatusNotifierWatcher", vtable, this) < 0 ||
            sd_bus_request_name(bus_, "org.kde.StatusNotifierWatcher", 0) < 0) {
            return;
        }
        ok_ = true;
        thread_ = std::thread([this] {
            while (!stop_) {
                while (sd_bus_process(bus_, nullptr) > 0) {
                }
                sd_bus_wait(bus_, 50000);
            }
        });
    }
    ~Watcher() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        sd_bus_flush_close_unref(bus_);
    }
    bool ok() const { return ok_; }
    std::vector<std::string> items() {
        std::lock_guard lock(mutex_);
        return items_;
    }

private:
    static int onRegisterItem(sd_bus_message* m, void* self, sd_bus_error*) {
        const char* service = nullptr;
        sd_bus_message_read(m, "s", &service);
        auto* w = static_cast<Watcher*>(self);
        std::string item = service ? service : "";
        // An item may name just its path; then the sender is its service.
        if (!item.empty() && item[0] == '/') {
            item = std::string(sd_bus_message_get_sender(m)) + item;
        }
        {
            std::lock_guard lock(w->mutex_);
            w->items_.push_back(item);
        }
        return sd_bus_reply_method_return(m, "");
    }
    static int onRegisterHost(sd_bus_message* m, void*, sd_bus_error*) {
        return sd_bus_reply_method_return(m, "");
    }
    static int onHostRegistered(sd_bus*, const char*, const char*, const char*,
                                sd_bus_message* reply, void*, sd_bus_error*) {
        return sd_bus_message_append(reply, "b", 1);
    }
    static int onProtocol(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                          void*, sd_bus_error*) {
        return sd_bus_message_append(reply, "i", 0);
    }
    static int onItems(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                       void* self, sd_bus_error*) {
        auto* w = static_cast<Watcher*>(self);
        std::lock_guard lock(w->mutex_);
        int r = sd_bus_message_open_container(reply, 'a', "s");
        for (auto& i : w->items_) {
            sd_bus_message_append(reply, "s", i.c_str());
        }
        return r < 0 ? r : sd_bus_message_close_container(reply);
    }

    sd_bus* bus_ = nullptr;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> items_;
};

constexpr size_t kStartupBytes = 93;
const testkit::Bytes kStandby = {0x0E, 0x00, 0x02};  // backlight 0, module off
constexpr const char* kMenuPath = "/MenuBar";

// The desktop of these tests: Xvfb, our watcher on the private bus, the
// host with DISPLAY set and Tezu added by the launcher.
class StatusNotifierTray : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x.ok()) {
            GTEST_SKIP() << "no X server for the desktop tests (Xvfb): " << x.why();
        }
        ASSERT_TRUE(watcher.ok()) << "cannot own org.kde.StatusNotifierWatcher";
        ASSERT_TRUE(client.ok());
        x.xdotool({"mousemove", "1000", "700"});
    }
    void TearDown() override {
        if (host) {
            x.xdotool({"key", "Escape"});
            host->terminate();
            EXPECT_TRUE(host->wait(10000ms).has_value());
        }
    }

    // With `module`, a pty on serial1 that takes the start-up screen;
    // `hostProgram` is the tray host to run.
    void startTezu(bool module = true, const std::string& hostProgram = bin("tezu-deskbar")) {
        if (module) {
            pty.emplace();
            pty->link(desk.portsDir() / "serial1");
        }
        host.emplace(std::vector<std::string>{hostProgram}, x.env());
        ASSERT_TRUE(testkit::waitFor(
            [&] {
                return testkit::run({bin("tezu-deskbar"), "items"}).code == 0;
            },
            15000ms))
            << host->err();
        ASSERT_EQ(testkit::run({bin("tezu")}).code, 0);
        if (pty) {
            ASSERT_EQ(pty->readExactly(kStartupBytes, 5000ms).size(), kStartupBytes) << host->err();
        }
        ASSERT_TRUE(testkit::waitFor([&] { return !watcher.items().empty(); }, 10000ms))
            << "the icon never registered as a StatusNotifierItem: " << host->err();
        std::string item = watcher.items().front();
        service = item.substr(0, item.find('/'));
        // The tree is there before any panel opens the menu (without a
        // module, not before the alert is closed: the item waits in it).
        if (module) {
            ASSERT_TRUE(testkit::waitFor([&] { return menuEntry("Exit") != std::nullopt; }, 5000ms))
                << client.lastError() << host->err();
        }
    }

    std::optional<panel::MenuNode> menuEntry(const std::string& path) {
        auto layout = client.layout(service, kMenuPath);
        const panel::MenuNode* node = layout ? layout->root.find(path) : nullptr;
        return node ? std::optional(*node) : std::nullopt;
    }

    std::vector<xdesk::Window> menus() { return x.tezuMenus(); }
    std::optional<xdesk::Window> waitForMenu() {
        return x.waitForFirst([&] { return menus(); });
    }

    xdesk::XDesk x;
    testkit::Desk desk;
    Watcher watcher;
    panel::Client client;
    std::optional<testkit::Pty> pty;
    std::optional<testkit::Process> host;
    std::string service;
};

TEST_F(StatusNotifierTray, TheIconRegistersAndActivatingItOpensTheMenu) {
    startTezu();
    // A click in the panel: the call is answered while the menu it opens is
    // still up (a call that waited for the menu would get no answer until
    // the Escape below, and fail on the client's time-out).
    EXPECT_TRUE(client.clickCall(service, "Activate", 300, 200)) << client.lastError();
    auto menu = waitForMenu();
    ASSERT_TRUE(menu) << "no menu on the screen after Activate: " << host->err();
    // At the point the panel named.
    EXPECT_NEAR(menu->x, 300, 2);
    EXPECT_NEAR(menu->y, 200, 2);
    x.xdotool({"key", "Escape"});
    EXPECT_TRUE(testkit::waitFor([&] { return menus().empty(); }, 5000ms));
}

TEST_F(StatusNotifierTray, EveryButtonOpensTezusOwnMenuWhereThePanelSaysAndRightClickToo) {
    startTezu();
    struct Row {
        const char* method;
        int x, y;
    };
    const Row rows[] = {
        {"Activate", 120, 40}, {"SecondaryActivate", 500, 300}, {"ContextMenu", 640, 10}};
    for (const Row& row : rows) {
        ASSERT_TRUE(client.clickCall(service, row.method, row.x, row.y))
            << row.method << client.lastError();
        auto menu = waitForMenu();
        ASSERT_TRUE(menu) << row.method << ": " << host->err();
        EXPECT_NEAR(menu->x, row.x, 2) << row.method;
        EXPECT_NEAR(menu->y, row.y, 2) << row.method;
        x.xdotool({"key", "Escape"});
        ASSERT_TRUE(testkit::waitFor([&] { return menus().empty(); }, 5000ms)) << row.method;
    }
}

TEST_F(StatusNotifierTray, TheItemIsTezuOfHardwareWithItsPictureAtEveryTraySize) {
    startTezu();
    const std::string item = "org.kde.StatusNotifierItem";
    EXPECT_EQ(client.stringProperty(service, "/StatusNotifierItem", item, "Title"), "Tezu");
    EXPECT_EQ(client.stringProperty(service, "/StatusNotifierItem", item, "Category"), "Hardware");
    EXPECT_EQ(client.stringProperty(service, "/StatusNotifierItem", item, "Id"), "tezu");
    EXPECT_EQ(client.stringProperty(service, "/StatusNotifierItem", item, "Status"), "Active");
    EXPECT_EQ(client.stringProperty(service, "/StatusNotifierItem", item, "Menu", "o"), kMenuPath);
    // Run from the build tree, no theme has Tezu's icons: pixmaps alone.
    EXPECT_EQ(client.stringProperty(service, "/StatusNotifierItem", item, "IconName"), "");

    auto pixmaps = client.pixmaps(service);
    ASSERT_TRUE(pixmaps) << client.lastError();
    std::vector<int> sizes;
    for (auto& p : *pixmaps) {
        EXPECT_EQ(p.width, p.height);
        EXPECT_EQ(p.argb.size(), size_t(p.width * p.height * 4));
        sizes.push_back(p.width);
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32, 48, 64}));
    // Each is the module-on image of the icon table, every pixel a square
    // block of a whole size, centred.
    for (auto& p : *pixmaps) {
        int factor = std::max(1, p.width / 16);
        int border = (p.width - 16 * factor) / 2;
        int wrong = 0;
        for (int y = 0; y < p.height; ++y) {
            for (int xx = 0; xx < p.width; ++xx) {
                uint32_t expected = 0;
                int sx = (xx - border) / factor, sy = (y - border) / factor;
                if (xx >= border && y >= border && sx < 16 && sy < 16) {
                    uint8 index = dispIcon[256 + 16 * sy + sx];
                    if (index != B_TRANSPARENT_MAGIC_CMAP8) {
                        rgb_color c = tezu::kit::colorForIndex(index);
                        expected =
                            0xFF000000u | uint32_t(c.red) << 16 | uint32_t(c.green) << 8 | c.blue;
                    }
                }
                const uint8_t* b = &p.argb[size_t(4 * (y * p.width + xx))];
                uint32_t seen =
                    uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
                wrong += seen != expected;
            }
        }
        EXPECT_EQ(wrong, 0) << p.width << " px";
    }
}

// Installed, Tezu's icons are in share/icons of the prefix the host runs
// from: here a prefix of the test's own, with the host's program copied in
// (beside links to the kit it loads) and the icons drawn by the build's own
// tool, as the install draws them.
TEST_F(StatusNotifierTray, InstalledIconsGiveTheThemedNameOfTheModulesState) {
    auto exporter = testkit::binDir().parent_path() / "tools" / "tezu-icon-export";
    if (!std::filesystem::exists(exporter)) {
        GTEST_SKIP() << "no " << exporter << " in this build";
    }
    testkit::TempDir prefix;
    auto programs = prefix.path() / "bin";
    auto icons = prefix.path() / "share" / "icons";
    std::filesystem::create_directories(programs);
    ASSERT_EQ(testkit::run({exporter.string(), (icons / "hicolor").string()}).code, 0);
    std::filesystem::copy_file(bin("tezu-deskbar"), programs / "tezu-deskbar");
    std::filesystem::create_symlink(bin("libtezukit.so"), programs / "libtezukit.so");
    startTezu(true, (programs / "tezu-deskbar").string());

    const std::string item = "org.kde.StatusNotifierItem";
    auto iconName = [&] {
        return client.stringProperty(service, "/StatusNotifierItem", item, "IconName");
    };
    EXPECT_EQ(iconName(), "tezu");
    EXPECT_EQ(client.stringProperty(service, "/StatusNotifierItem", item, "IconThemePath"),
              std::filesystem::canonical(icons).string());
    EXPECT_EQ(client.pixmaps(service)->size(), 6u)
        << "the pixmaps go along for panels without the theme";
    ASSERT_TRUE(client.menuEvent(service, kMenuPath, menuEntry("LCD off")->id, "clicked"));
    EXPECT_TRUE(testkit::waitFor([&] { return iconName() == "tezu-off"; }, 3000ms))
        << iconName().value_or("");
}

TEST_F(StatusNotifierTray, TheExportedMenuIsTezusTreeAndChoosingThereActsAsInItsOwnPopUp) {
    startTezu();
    auto layout = client.layout(service, kMenuPath);
    ASSERT_TRUE(layout) << client.lastError();
    std::vector<std::string> top;
    for (auto& n : layout->root.children) {
        top.push_back(n.prop("type") == "separator" ? "---" : n.prop("label"));
    }
    EXPECT_EQ(top, (std::vector<std::string>{"About...", "---", "LCD on", "LCD off", "Pause", "---",
                                             "Settings", "---", "Exit"}));
    EXPECT_EQ(menuEntry("LCD on")->prop("enabled"), "false");
    EXPECT_EQ(menuEntry("LCD off")->prop("enabled"), "");
    EXPECT_EQ(menuEntry("Settings")->prop("children-display"), "submenu");
    EXPECT_EQ(menuEntry("Settings/Comport/com1")->prop("toggle-type"), "checkmark");
    EXPECT_EQ(menuEntry("Settings/Comport/com1")->prop("toggle-state"), "1");
    EXPECT_EQ(menuEntry("Settings/Comport/com2")->prop("toggle-type"), "");
    EXPECT_EQ(menuEntry("Settings/Delay/5 sec")->prop("toggle-type"), "checkmark");
    EXPECT_EQ(menuEntry("Settings/Display/Memory")->prop("toggle-type"), "checkmark");
    EXPECT_EQ(menuEntry("Settings/Display/Custom")->prop("toggle-type"), "");
    EXPECT_EQ(menuEntry("Settings/Brightness")->children.size(), 21u);

    // The panel opens its menu: it asks, and nothing changes on the module.
    EXPECT_EQ(client.aboutToShow(service, kMenuPath, 0), false);
    EXPECT_TRUE(client.menuEvent(service, kMenuPath, 0, "opened"));
    EXPECT_EQ(testkit::hex(pty->readFor(300ms)), "");

    // "LCD off" chosen there: the module goes dark, and the tree follows.
    int lcdOff = menuEntry("LCD off")->id;
    ASSERT_TRUE(client.menuEvent(service, kMenuPath, lcdOff, "clicked")) << client.lastError();
    EXPECT_TRUE(pty->readUntil(kStandby, 5000ms)) << host->err();
    EXPECT_TRUE(
        testkit::waitFor([&] { return menuEntry("LCD on")->prop("enabled") == ""; }, 3000ms));
    EXPECT_EQ(menuEntry("LCD off")->prop("enabled"), "false");
    EXPECT_GT(client.layout(service, kMenuPath)->revision, layout->revision);

    // A disabled entry does nothing, even when the panel sends it.
    ASSERT_TRUE(client.menuEvent(service, kMenuPath, lcdOff, "clicked"));
    EXPECT_EQ(testkit::hex(pty->readFor(500ms)), "");

    // Settings > Delay > 10 sec: the link restarts and the mark moves.
    pty->drain();
    ASSERT_TRUE(
        client.menuEvent(service, kMenuPath, menuEntry("Settings/Delay/10 sec")->id, "clicked"));
    EXPECT_TRUE(pty->readUntil(kStandby, 5000ms));
    EXPECT_EQ(pty->readExactly(kStartupBytes, 5000ms).size(), kStartupBytes)
        << "the start-up screen again";
    EXPECT_TRUE(testkit::waitFor(
        [&] { return menuEntry("Settings/Delay/10 sec")->prop("toggle-type") == "checkmark"; },
        3000ms));
    EXPECT_EQ(menuEntry("Settings/Delay/5 sec")->prop("toggle-type"), "");
    EXPECT_TRUE(menus().empty()) << "a choice in the panel's menu opens no menu of Tezu's";
}

TEST_F(StatusNotifierTray, ExitInThePanelsMenuTakesTheIconOffThePanel) {
    startTezu();
    ASSERT_TRUE(client.menuEvent(service, kMenuPath, menuEntry("Exit")->id, "clicked"));
    EXPECT_TRUE(pty->readUntil(kStandby, 5000ms)) << "the module goes dark";
    // The item's own bus name goes, which is how a panel learns it is gone.
    EXPECT_TRUE(testkit::waitFor([&] { return client.names(service).empty(); }, 5000ms));
    EXPECT_EQ(testkit::run({bin("tezu-deskbar"), "items"}).out, "");
    EXPECT_TRUE(host->running()) << "the host stays for other items";
}

TEST_F(StatusNotifierTray, TheToolTipTellsTheLinksStateAndFollowsIt) {
    startTezu();
    std::string device = std::filesystem::read_symlink(desk.portsDir() / "serial1").string();
    auto tip = [&] {
        auto t = client.toolTip(service);
        return t ? t->title : "(none: " + client.lastError() + ")";
    };
    EXPECT_EQ(tip(), "Tezu: com1 " + device + ", 19200 bit/s, start-up screen");
    ASSERT_TRUE(client.menuEvent(service, kMenuPath, menuEntry("LCD off")->id, "clicked"));
    // The deadline is a watchdog; how soon the tip follows is the desktop
    // host benchmark's to say.
    EXPECT_TRUE(testkit::waitFor(
        [&] { return tip() == "Tezu: com1 " + device + ", 19200 bit/s, LCD off"; }, 10000ms))
        << tip();
}

TEST_F(StatusNotifierTray, AClickHeldBehindAnAlertOpensItsMenuWhereItWas) {
    startTezu(false);  // nothing on serial1: "Can't open comport!" stays up
    auto alert = x.waitForWindow("Tezu", 10000ms);
    ASSERT_TRUE(alert) << host->err();
    ASSERT_TRUE(client.clickCall(service, "Activate", 400, 300));
    // Longer than any time a click was ever remembered for.
    std::this_thread::sleep_for(3500ms);
    EXPECT_TRUE(menus().empty()) << "the menu waits for the alert";
    x.xdotool({"key", "Return"});
    ASSERT_TRUE(x.waitUntilGone("Tezu")) << "Enter did not close the alert";
    auto menu = waitForMenu();
    ASSERT_TRUE(menu) << host->err();
    EXPECT_NEAR(menu->x, 400, 2);
    EXPECT_NEAR(menu->y, 300, 2);
    auto t = client.toolTip(service);
    ASSERT_TRUE(t);
    EXPECT_NE(t->title.find("com1"), std::string::npos);
    EXPECT_NE(t->title.find("port failed"), std::string::npos) << t->title;
}

}  // namespace
