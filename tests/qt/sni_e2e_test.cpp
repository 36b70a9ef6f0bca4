// The tray host with a StatusNotifierItem host instead of an XEmbed tray:
// a watcher of our own (org.kde.StatusNotifierWatcher) on the private bus
// tells Qt that such a host is there, so Qt shows the icon as a
// StatusNotifierItem. The test then plays the tray: it activates the item
// over the bus, as a panel does on a click, and the menu must open on the
// screen while the bus call is answered at once.
#include <gtest/gtest.h>
#include <poll.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/OS.h"
#include "tests/qt/XDesk.h"
#include "tests/support/testkit.h"

using namespace std::chrono_literals;

namespace {

std::string bin(const std::string& program) { return (testkit::binDir() / program).string(); }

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
            SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", onRegisterItem, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", onRegisterHost, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", onHostRegistered, 0, 0),
            SD_BUS_PROPERTY("ProtocolVersion", "i", onProtocol, 0, 0),
            SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", onItems, 0, 0),
            SD_BUS_VTABLE_END,
        };
        if (sd_bus_add_object_vtable(bus_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                     vtable, this) < 0 ||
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
    static int onRegisterHost(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }
    static int onHostRegistered(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                                sd_bus_error*) {
        return sd_bus_message_append(reply, "b", 1);
    }
    static int onProtocol(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
        return sd_bus_message_append(reply, "i", 0);
    }
    static int onItems(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* self,
                       sd_bus_error*) {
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

TEST(StatusNotifierTray, TheIconRegistersAndActivatingItOpensTheMenu) {
    xdesk::XDesk x;
    if (!x.ok()) {
        GTEST_SKIP() << "no X server for the desktop tests (Xvfb): " << x.why();
    }
    testkit::Desk desk;
    testkit::Pty pty;
    pty.link(desk.portsDir() / "serial1");
    Watcher watcher;
    ASSERT_TRUE(watcher.ok()) << "cannot own org.kde.StatusNotifierWatcher";

    testkit::Process host({bin("tezu-deskbar")}, x.env());
    ASSERT_TRUE(testkit::waitFor([&] { return testkit::run({bin("tezu-deskbar"), "items"}).code == 0; }, 15000ms))
        << host.err();
    ASSERT_EQ(testkit::run({bin("tezu")}).code, 0);
    ASSERT_EQ(pty.readExactly(93, 5000ms).size(), 93u) << host.err();

    ASSERT_TRUE(testkit::waitFor([&] { return !watcher.items().empty(); }, 10000ms))
        << "the icon never registered as a StatusNotifierItem: " << host.err();
    std::string item = watcher.items().front();
    std::string service = item.substr(0, item.find('/'));
    std::string path = item.find('/') == std::string::npos ? "/StatusNotifierItem" : item.substr(item.find('/'));

    // The panel reads the item's properties.
    auto status = testkit::run({"busctl", "--user", "get-property", service, path, "org.kde.StatusNotifierItem",
                               "Status"});
    EXPECT_EQ(status.code, 0) << status.err;

    // A click in the panel: the call must be answered at once, and the menu
    // then opens on the screen.
    bigtime_t start = system_time();
    auto activate = testkit::run(
        {"busctl", "--user", "call", service, path, "org.kde.StatusNotifierItem", "Activate", "ii", "300", "200"},
        {}, 10000ms);
    EXPECT_EQ(activate.code, 0) << activate.err;
    EXPECT_LT(system_time() - start, 2000000) << "the bus call waited for the menu";
    bool menuOpen = testkit::waitFor(
        [&] {
            for (auto& w : x.visible("--class", "tezu")) {
                if (w.width > 40 && w.height > 40) {
                    return true;
                }
            }
            return false;
        },
        5000ms);
    EXPECT_TRUE(menuOpen) << "no menu on the screen after Activate: " << host.err();
    x.xdotool({"key", "Escape"});
    host.terminate();
    EXPECT_TRUE(host.wait(10000ms).has_value());
}

}  // namespace
