// A serial port that watches its device, on real ptys linked as
// Tezu/ports/serial1 in a scratch settings folder: the device goes away
// (its pty closes, or the entry leads elsewhere), comes back under the same
// or another name, and a line that stops draining.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>

#include "platform/SerialPort.h"
#include "tests/support/testkit.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::Bytes;

namespace {

// How many descriptors of this process are open on `device`.
int descriptorsOn(const std::string& device) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(entry.path(), ec).string() == device) {
            ++count;
        }
    }
    return count;
}

class SerialWatch : public ::testing::Test {
protected:
    SerialWatch() : config("XDG_CONFIG_HOME", home.path().string()) {
        fs::create_directories(ports());
        pty = std::make_unique<testkit::Pty>();
        pty->link(entry());
    }
    fs::path ports() const { return home.path() / "Tezu" / "ports"; }
    fs::path entry() const { return ports() / "serial1"; }

    void openAndWatch() {
        ASSERT_GT(port.Open("serial1"), 0) << port.LastError();
        ASSERT_EQ(port.WatchDevice([this] { ++notified; }), B_OK) << port.LastError();
    }
    // Waits for a notification that brings `event`, taking the events.
    bool waitForEvent(uint32 event) {
        uint32 seen = 0;
        bool got = testkit::waitFor([&] {
            seen |= port.TakeDeviceEvents();
            return (seen & event) != 0;
        });
        return got && notified > 0;
    }

    testkit::TempDir home;
    testkit::ScopedEnv config;
    std::unique_ptr<testkit::Pty> pty;
    std::atomic<int> notified{0};
    BSerialPort port;  // last: its watch ends before what it reports to
};

}  // namespace

TEST_F(SerialWatch, AClosedPtyIsAPulledPlug) {
    openAndWatch();
    std::string follower = pty->followerPath();
    ASSERT_EQ(port.Write("ok", 2), 2);
    EXPECT_EQ(testkit::hex(pty->readExactly(2)), testkit::hex(testkit::bytes("ok")));
    EXPECT_EQ(port.TakeDeviceEvents(), 0u) << "nothing happens while the device stays";

    pty.reset();
    ASSERT_TRUE(waitForEvent(BSerialPort::kDeviceGone));
    EXPECT_FALSE(port.IsOpen()) << "the descriptor of a gone device is closed";
    EXPECT_TRUE(port.DeviceLost());
    EXPECT_EQ(descriptorsOn(follower), 0);
    EXPECT_LT(port.Write("x", 1), 0);
}

TEST_F(SerialWatch, AWriteThatFindsTheDeviceGoneClosesThePort) {
    ASSERT_GT(port.Open("serial1"), 0);  // not watched: the write alone finds out
    pty.reset();
    EXPECT_LT(port.Write("abc", 3), 0);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_TRUE(port.DeviceLost());
}

TEST_F(SerialWatch, TheDeviceComingBackUnderItsEntryIsReported) {
    openAndWatch();
    pty.reset();
    ASSERT_TRUE(waitForEvent(BSerialPort::kDeviceGone));
    std::filesystem::remove(entry());  // as tezu-lcd's exit leaves it

    notified = 0;
    auto back = std::make_unique<testkit::Pty>();
    back->link(entry());
    ASSERT_TRUE(waitForEvent(BSerialPort::kDeviceChanged));
    ASSERT_GT(port.Open("serial1"), 0) << port.LastError();
    EXPECT_FALSE(port.DeviceLost());
    ASSERT_EQ(port.Write("back", 4), 4);
    EXPECT_EQ(testkit::hex(back->readExactly(4)), testkit::hex(testkit::bytes("back")));
}

// /dev/serial/by-id style: the entry leads through a second link, which
// the adapter's return points at another device; the folder of that link
// goes away with the last adapter, as udev removes it.
TEST_F(SerialWatch, AByIdLinkThatComesBackPointingElsewhere) {
    fs::path byId = home.path() / "dev" / "serial" / "by-id";
    fs::path idLink = byId / "usb-LCD_4x20-if00";
    pty->link(idLink);
    fs::remove(entry());
    fs::create_symlink(idLink, entry());
    openAndWatch();

    pty.reset();
    fs::remove_all(home.path() / "dev" / "serial");
    ASSERT_TRUE(waitForEvent(BSerialPort::kDeviceGone));

    testkit::Pty other;
    ASSERT_NE(other.followerPath(), "");
    other.link(idLink);  // creates the folders again, then the link
    ASSERT_TRUE(waitForEvent(BSerialPort::kDeviceChanged));
    ASSERT_GT(port.Open("serial1"), 0) << port.LastError();
    ASSERT_EQ(port.Write("B", 1), 1);
    EXPECT_EQ(testkit::hex(other.readExactly(1)), testkit::hex(testkit::bytes("B")));
}

// The entry now leads to another device while the first still works: the
// port follows its entry, as a replugged adapter's link does.
TEST_F(SerialWatch, AnEntryThatLeadsElsewhereLosesTheOldDevice) {
    openAndWatch();
    testkit::Pty other;
    other.link(entry());
    ASSERT_TRUE(waitForEvent(BSerialPort::kDeviceGone));
    EXPECT_FALSE(port.IsOpen());
    // Closing told the watch; the chain already leads to a device, so it
    // says at once that it is worth an open.
    ASSERT_TRUE(waitForEvent(BSerialPort::kDeviceChanged));
    ASSERT_GT(port.Open("serial1"), 0);
    ASSERT_EQ(port.Write("2", 1), 1);
    EXPECT_EQ(testkit::hex(other.readExactly(1)), "32");
    EXPECT_TRUE(pty->readFor(50ms).empty());
}

TEST_F(SerialWatch, AStoppedWatchReportsNothing) {
    openAndWatch();
    port.StopWatchingDevice();
    EXPECT_FALSE(port.WatchingDevice());
    pty.reset();
    testkit::Pty other;
    other.link(entry());
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(notified, 0);
}

TEST_F(SerialWatch, AStuckLineDropsWritesAtOnceAndFinishesTheCutCommand) {
    ASSERT_GT(port.Open("serial1"), 0);
    // Nobody reads: write numbered 64-byte chunks until one is cut short.
    Bytes sent;
    Bytes tail;
    for (int i = 0; i < 100000 && !port.LineStuck(); ++i) {
        Bytes chunk(64, uint8_t('A' + i % 26));
        ssize_t n = port.Write(chunk.data(), chunk.size());
        ASSERT_GE(n, 0);
        sent.insert(sent.end(), chunk.begin(), chunk.begin() + n);
        if (n > 0 && n < 64) {  // cut within the command: its end is kept
            tail.assign(chunk.begin() + n, chunk.end());
        }
    }
    ASSERT_TRUE(port.LineStuck());
    EXPECT_FALSE(port.LineDrained());

    // Dropped at once: 200 writes in far less than the 52 ms each would wait.
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(port.Write("zz", 2), 0);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

    // The line drains: the rule says so once, and the cut command's end goes
    // out before the next bytes.
    EXPECT_EQ(pty->readExactly(sent.size(), 10s).size(), sent.size());
    ASSERT_TRUE(testkit::waitFor([&] { return port.LineDrained(); }));
    EXPECT_FALSE(port.LineDrained());
    EXPECT_FALSE(port.LineStuck());
    ASSERT_EQ(port.Write("new", 3), 3);
    Bytes expected = tail;
    expected.insert(expected.end(), {'n', 'e', 'w'});
    EXPECT_EQ(testkit::hex(pty->readExactly(expected.size())), testkit::hex(expected));
}
