// The module's cable pulled and plugged back, end to end: the real tray host
// and launcher on a private bus with a scratch settings folder, and the
// virtual module tezu-lcd on serial1 (killing it is a pulled plug, starting
// it again at the same link is the return; SIGUSR2 pulls and plugs it
// without ending it). Where bytes are compared, a pty of the test's own is
// the module.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <optional>

#include "replicant/Icon.h"
#include "settings/SettingsFile.h"
#include "tests/support/desk_host.h"
#include "tests/support/module_bytes.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::Bytes;

namespace {

const std::string kStartupScreen =
    " ================== \n        Tezu        \n        V0.4        \n ================== \n";
const std::string kGoneLine = "went away; waiting for it to come back\n";

// tezu-lcd as the module, keeping its screen in a file.
class VirtualModule {
public:
    VirtualModule(const fs::path& link, const fs::path& screen) : link_(link), screen_(screen) {
        start();
    }
    void start() {
        process_.emplace(std::vector<std::string>{(testkit::binDir() / "tezu-lcd").string(),
                                                  "--link", link_.string(), "--screen",
                                                  screen_.string(), "--no-view"});
        EXPECT_TRUE(testkit::waitFor([&] { return err().find("module on") != std::string::npos; }))
            << err();
    }
    void kill() {
        process_->terminate();
        process_->wait(5000ms);
        process_.reset();
    }
    void signal(int number) { ::kill(process_->pid(), number); }
    std::string err() { return process_ ? process_->err() : std::string(); }
    std::string screen() const {
        std::error_code ec;
        return fs::exists(screen_, ec) ? testkit::readFile(screen_) : std::string();
    }
    // How often tezu-lcd has said `text` on its standard error so far.
    size_t said(const std::string& text) {
        std::string all = err();
        size_t count = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) {
            ++count;
        }
        return count;
    }

private:
    fs::path link_;
    fs::path screen_;
    std::optional<testkit::Process> process_;
};

size_t count(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

class DeviceReturn : public ::testing::Test {
protected:
    DeviceReturn() {
        // The system page alone, every 3 seconds: the first page after the
        // start-up screen comes soon and is easy to tell.
        tezu::settings::Values values;
        values.toggletime = 3;
        values.pages[2] = true;
        auto image = tezu::settings::writeImage(values);
        testkit::writeFile(d.desk.settingsFile(), std::string(image.begin(), image.end()));
        fs::remove(entry());
    }
    ~DeviceReturn() override { d.stopHost(); }

    fs::path entry() const { return d.desk.portsDir() / "serial1"; }
    fs::path screenFile() const { return d.desk.home.path() / "screen"; }

    void startTezu() {
        d.startHost();
        auto launched = d.launch();
        ASSERT_EQ(launched.code, 0) << launched.err;
    }
    bool hostSays(const std::string& text, size_t times = 1) {
        return testkit::waitFor([&] { return count(d.hostErr(), text) >= times; }, 5000ms);
    }
    // What a user looks at while the module is away.
    void expectTheLinkDown() {
        EXPECT_TRUE(testkit::waitFor(
            [&] { return d.verb({"icon", "Tezu"}).out == testkit::iconText(0); }, 3000ms))
            << "the icon shows the module off";
        EXPECT_EQ(d.verb({"alerts"}).out, "") << "no alert: nobody chose anything";
        std::string tip = d.verb({"tooltip", "Tezu"}).out;
        EXPECT_TRUE(tip.starts_with("Tezu: com1 ") && tip.ends_with(", waiting for the device to come back\n"))
            << "the tool tip says so: " << tip;
        std::string menu = d.verb({"menu", "Tezu"}).out;
        for (const char* item : {"[ ] LCD on (disabled)", "[ ] LCD off (disabled)",
                                 "[ ] Pause (disabled)"}) {
            EXPECT_NE(menu.find(item), std::string::npos) << item << " in\n" << menu;
        }
    }
    // The start-up screen, then the first page.
    void expectStartupThenFirstPage(VirtualModule& module) {
        EXPECT_TRUE(testkit::waitFor([&] { return module.screen() == kStartupScreen; }, 5000ms))
            << module.screen();
        EXPECT_TRUE(testkit::waitFor(
            [&] { return module.screen().starts_with("     ::system::     \n"); }, 8000ms))
            << module.screen();
    }

    testkit::DeskHost d;
};

}  // namespace

TEST_F(DeviceReturn, KilledAndStartedAgainAtTheSameLink) {
    VirtualModule module(entry(), screenFile());
    startTezu();
    ASSERT_TRUE(testkit::waitFor([&] { return module.screen() == kStartupScreen; }, 5000ms));

    module.kill();
    ASSERT_TRUE(hostSays("Tezu: com1 (" + entry().string() + ") " + kGoneLine)) << d.hostErr();
    expectTheLinkDown();

    fs::remove(screenFile());
    module.start();
    expectStartupThenFirstPage(module);
    EXPECT_TRUE(hostSays("Tezu: com1 (" + entry().string() + ") is back\n")) << d.hostErr();
    EXPECT_EQ(d.verb({"icon", "Tezu"}).out, testkit::iconText(1));
    EXPECT_EQ(d.verb({"alerts"}).out, "");
    EXPECT_EQ(count(d.hostErr(), kGoneLine), 1u) << "one line for one loss:\n" << d.hostErr();
}

TEST_F(DeviceReturn, ItsPtyClosedAndOpenedAgainWithoutEndingIt) {
    VirtualModule module(entry(), screenFile());
    startTezu();
    ASSERT_TRUE(testkit::waitFor([&] { return module.screen() == kStartupScreen; }, 5000ms));

    module.signal(SIGUSR2);
    ASSERT_TRUE(testkit::waitFor([&] { return module.said("unplugged") == 1; })) << module.err();
    ASSERT_TRUE(hostSays(kGoneLine)) << d.hostErr();
    expectTheLinkDown();

    module.signal(SIGUSR2);
    ASSERT_TRUE(testkit::waitFor([&] { return module.said("module on") == 2; })) << module.err();
    expectStartupThenFirstPage(module);
    EXPECT_EQ(d.verb({"alerts"}).out, "");
}

// Within 100 ms the link is replaced: the host may see the hang-up and the
// new link in either order, or in one go.
TEST_F(DeviceReturn, AQuickReplug) {
    VirtualModule module(entry(), screenFile());
    startTezu();
    ASSERT_TRUE(testkit::waitFor([&] { return module.screen() == kStartupScreen; }, 5000ms));
    for (int round = 1; round <= 3; ++round) {
        // A page first, so the start-up screen that follows is the return's.
        ASSERT_TRUE(testkit::waitFor(
            [&] { return module.screen().starts_with("     ::system::     \n"); }, 8000ms))
            << "round " << round << ": " << module.screen();
        auto pulled = std::chrono::steady_clock::now();
        module.signal(SIGUSR2);
        ASSERT_TRUE(testkit::waitFor([&] { return module.said("unplugged") == size_t(round); }, 5000ms));
        module.signal(SIGUSR2);
        ASSERT_TRUE(testkit::waitFor([&] { return module.said("module on") == size_t(round + 1); }));
        EXPECT_LT(std::chrono::steady_clock::now() - pulled, 1000ms) << "round " << round;
        EXPECT_TRUE(testkit::waitFor([&] { return module.screen() == kStartupScreen; }, 5000ms))
            << "round " << round << ": " << module.screen() << d.hostErr();
    }
    EXPECT_EQ(d.verb({"alerts"}).out, "");
}

// The port entry leads through a second link, as /dev/serial/by-id does;
// the adapter comes back as another device, and the by-id folder goes and
// comes with it as udev makes it. Bytes are compared: the modules are ptys
// of the test's own.
TEST_F(DeviceReturn, ABySerialIdLinkThatNowLeadsToAnotherDevice) {
    fs::path byId = d.desk.home.path() / "dev" / "serial" / "by-id";
    fs::path idLink = byId / "usb-Tezu_LCD_4x20-if00-port0";
    fs::create_symlink(idLink, entry());
    auto first = std::make_unique<testkit::Pty>();
    first->link(idLink);
    startTezu();
    ASSERT_EQ(testkit::hex(first->readExactly(93)), testkit::hex(testkit::startupBytes(55, 50)));

    testkit::Pty second;  // opened while the first lives: another name for sure
    ASSERT_NE(second.followerPath(), first->followerPath());
    first.reset();
    fs::remove_all(d.desk.home.path() / "dev" / "serial");
    ASSERT_TRUE(hostSays(kGoneLine)) << d.hostErr();
    expectTheLinkDown();

    second.link(idLink);
    Bytes expected = testkit::concat({testkit::standbyBytes(), testkit::startupBytes(55, 50)});
    EXPECT_EQ(testkit::hex(second.readExactly(expected.size())), testkit::hex(expected));
    EXPECT_TRUE(second.readUntil(testkit::bytes("     ::system::     "), 8000ms).has_value())
        << "then the first page";
    EXPECT_EQ(d.verb({"alerts"}).out, "");
}

TEST_F(DeviceReturn, BackButNotOpeningIsSaidOnceAndWaitedFor) {
    auto first = std::make_unique<testkit::Pty>();
    first->link(entry());
    startTezu();
    ASSERT_EQ(first->readExactly(93).size(), 93u);
    first.reset();
    fs::remove(entry());
    ASSERT_TRUE(hostSays(kGoneLine)) << d.hostErr();

    // Something that will not open as a serial line (a folder: the test
    // runs as root, for whom no permission bit would stop the open).
    fs::path notALine = d.desk.home.path() / "not-a-line";
    fs::create_directories(notALine);
    fs::create_symlink(notALine, entry());
    ASSERT_TRUE(hostSays("Tezu: com1 is back, but cannot open " + entry().string())) << d.hostErr();
    fs::permissions(notALine, fs::perms::owner_all);  // its attributes change: another look
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(count(d.hostErr(), "is back, but"), 1u) << d.hostErr();

    testkit::Pty second;
    fs::remove(entry());
    second.link(entry());
    EXPECT_EQ(second.readExactly(3 + 93).size(), 96u) << d.hostErr();
    EXPECT_EQ(d.verb({"alerts"}).out, "");
}

// The start-time rule stays: a port that never opened gives one alert, and a
// device that appears later is not opened.
TEST_F(DeviceReturn, APortThatNeverExistedIsNotWaitedFor) {
    startTezu();
    ASSERT_TRUE(testkit::waitFor([&] { return !d.verb({"alerts"}).out.empty(); }, 5000ms));
    EXPECT_EQ(d.verb({"alerts"}).out, "Tezu\tCan't open comport!\n");

    VirtualModule unrelated(entry(), screenFile());
    std::this_thread::sleep_for(2000ms);
    EXPECT_EQ(unrelated.screen().find("Tezu"), std::string::npos) << unrelated.screen();
    EXPECT_EQ(d.verb({"alerts"}).out, "Tezu\tCan't open comport!\n");
    EXPECT_EQ(d.hostErr().find("is back"), std::string::npos) << d.hostErr();
}

// A menu choice while the module is away ends the wait and does what the
// menu does: the port is tried once, with its alert.
TEST_F(DeviceReturn, AMenuChoiceWhileWaitingEndsTheWait) {
    VirtualModule module(entry(), screenFile());
    startTezu();
    ASSERT_TRUE(testkit::waitFor([&] { return module.screen() == kStartupScreen; }, 5000ms));
    module.kill();
    ASSERT_TRUE(hostSays(kGoneLine)) << d.hostErr();

    EXPECT_EQ(d.verb({"menu", "Tezu", "Settings/Baudrate/19200 bps"}).code, 0);
    EXPECT_TRUE(testkit::waitFor(
        [&] { return d.verb({"alerts"}).out == "Tezu\tCan't open comport!\n"; }, 5000ms));

    fs::remove(screenFile());
    module.start();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(module.screen().find("Tezu"), std::string::npos) << "no return after the wait ended";
    EXPECT_EQ(d.verb({"icon", "Tezu"}).out, testkit::iconText(0));
}
