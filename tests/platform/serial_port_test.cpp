// BSerialPort on a real pty linked as Tezu/ports/serialN in a scratch
// settings folder, so no test touches a real device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>

#include "platform/SerialPort.h"
#include "tests/support/testkit.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::Bytes;

namespace {

class SerialPortTest : public ::testing::Test {
protected:
    SerialPortTest() : config("XDG_CONFIG_HOME", home.path().string()) {
        fs::create_directories(ports());
    }
    fs::path ports() const { return home.path() / "Tezu" / "ports"; }

    // The line settings as the device holds them, read through the follower.
    termios lineSettings(const testkit::Pty& pty) {
        int fd = ::open(pty.followerPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::tcgetattr(fd, &t), 0);
        ::close(fd);
        return t;
    }

    testkit::TempDir home;
    testkit::ScopedEnv config;
};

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

// Puts the line into a cooked, flow-controlled state, so that the test sees
// Open change every setting rather than find them already right.
void spoil(const testkit::Pty& pty) {
    int fd = ::open(pty.followerPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    t.c_oflag |= OPOST | ONLCR;
    t.c_iflag |= IXON | IXOFF | ICRNL;
    t.c_cflag |= CRTSCTS | PARENB | CSTOPB;
    t.c_cflag &= ~tcflag_t(CSIZE);
    t.c_cflag |= CS7;
    ::cfsetospeed(&t, B2400);
    ::cfsetispeed(&t, B2400);
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
    ::close(fd);
}

}  // namespace

TEST_F(SerialPortTest, OpensRaw8N1At19200AndBytesArrive) {
    testkit::Pty pty;
    pty.link(ports() / "serial1");
    spoil(pty);

    BSerialPort port;
    port.SetFlowControl(B_NOFLOW_CONTROL);
    port.SetDataBits(B_DATA_BITS_8);
    port.SetParityMode(B_NO_PARITY);
    port.SetStopBits(B_STOP_BITS_1);
    ASSERT_GT(port.Open("serial1"), 0) << port.LastError();
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(port.DevicePath(), (ports() / "serial1").string());

    termios t = lineSettings(pty);
    EXPECT_EQ(::cfgetospeed(&t), speed_t(B19200));
    EXPECT_EQ(::cfgetispeed(&t), speed_t(B19200));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_FALSE(t.c_cflag & PARENB);
    EXPECT_FALSE(t.c_cflag & CSTOPB);
    EXPECT_FALSE(t.c_cflag & CRTSCTS);
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_TRUE(t.c_cflag & CREAD);
    EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL));
    EXPECT_FALSE(t.c_oflag & OPOST);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));

    // Every byte value goes through untranslated: line feeds stay line
    // feeds, 0x11 and 0x13 are not taken for flow control.
    Bytes all(256);
    for (int i = 0; i < 256; ++i) {
        all[i] = static_cast<uint8>(i);
    }
    EXPECT_EQ(port.Write(all.data(), all.size()), 256);
    EXPECT_EQ(pty.readExactly(256), all);
}

TEST_F(SerialPortTest, DataRatesReachTheLine) {
    testkit::Pty pty;
    pty.link(ports() / "serial2");
    BSerialPort port;
    ASSERT_GT(port.Open("serial2"), 0) << port.LastError();

    struct Row {
        data_rate rate;
        speed_t speed;
        int32 bps;
    } rows[] = {
        {B_50_BPS, B50, 50},
        {B_300_BPS, B300, 300},
        {B_1200_BPS, B1200, 1200},
        {B_2400_BPS, B2400, 2400},
        {B_4800_BPS, B4800, 4800},
        {B_9600_BPS, B9600, 9600},
        {B_19200_BPS, B19200, 19200},
        {B_38400_BPS, B38400, 38400},
        {B_57600_BPS, B57600, 57600},
        {B_115200_BPS, B115200, 115200},
        {B_230400_BPS, B230400, 230400},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(port.SetDataRate(row.rate), B_OK) << row.bps;
        termios t = lineSettings(pty);
        EXPECT_EQ(::cfgetospeed(&t), row.speed) << row.bps;
        EXPECT_EQ(port.DataRate(), row.rate) << row.bps;
        EXPECT_EQ(tezu::kit::bitsPerSecond(row.rate), row.bps);
    }
    // 31250 has no termios speed: refused, and the line keeps its rate.
    EXPECT_EQ(port.SetDataRate(B_9600_BPS), B_OK);
    EXPECT_LT(port.SetDataRate(B_31250_BPS), 0);
    EXPECT_EQ(port.DataRate(), B_9600_BPS);
    EXPECT_EQ(tezu::kit::bitsPerSecond(B_31250_BPS), 31250);
    EXPECT_EQ(tezu::kit::bitsPerSecond(static_cast<data_rate>(77)), 0);

    // A rate set before the open is what the open applies.
    BSerialPort later;
    later.SetDataRate(B_9600_BPS);
    port.Close();
    ASSERT_GT(later.Open("serial2"), 0);
    termios t = lineSettings(pty);
    EXPECT_EQ(::cfgetospeed(&t), speed_t(B9600));
}

TEST_F(SerialPortTest, ReopeningReleasesTheFirstDevice) {
    testkit::Pty first;
    testkit::Pty second;
    first.link(ports() / "serial1");
    second.link(ports() / "serial2");
    // The pty helper itself keeps one descriptor on each follower.
    int before = descriptorsOn(first.followerPath());

    BSerialPort port;
    ASSERT_GT(port.Open("serial1"), 0);
    EXPECT_EQ(descriptorsOn(first.followerPath()), before + 1);
    ASSERT_GT(port.Open("serial2"), 0);
    EXPECT_EQ(descriptorsOn(first.followerPath()), before);
    EXPECT_EQ(descriptorsOn(second.followerPath()), before + 1);

    const char text[] = "to two";
    port.Write(text, 6);
    EXPECT_EQ(second.readExactly(6), testkit::bytes("to two"));
    EXPECT_TRUE(first.readFor(50ms).empty());

    // A failed open releases the device held before too.
    EXPECT_LT(port.Open("serial3"), 0);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(descriptorsOn(second.followerPath()), before);
}

TEST_F(SerialPortTest, FailuresSayWhichDeviceAndWhy) {
    fs::create_symlink("/nonexistent/tty-gone", ports() / "serial1");
    testkit::writeFile(ports() / "serial2", "not a terminal");
    struct Row {
        const char* name;
        const char* port;
        std::vector<std::string> mentions;
    } rows[] = {
        {"dangling link",
         "serial1",
         {"cannot open " + (ports() / "serial1").string(), "No such file or directory",
          "links to /nonexistent/tty-gone"}},
        {"not a terminal",
         "serial2",
         {(ports() / "serial2").string(), "serial line", "Inappropriate ioctl"}},
        {"missing entry", "serial3", {(ports() / "serial3").string(), "No such file or directory"}},
        {"no such port name", "serial5", {"\"serial5\"", "no serial port"}},
        {"empty name", "", {"no serial port"}},
    };
    for (const Row& row : rows) {
        BSerialPort port;
        status_t status = port.Open(row.port);
        EXPECT_LT(status, 0) << row.name;
        EXPECT_FALSE(port.IsOpen()) << row.name;
        for (const std::string& part : row.mentions) {
            EXPECT_NE(port.LastError().find(part), std::string::npos)
                << row.name << ": \"" << port.LastError() << "\" lacks \"" << part << "\"";
        }
    }
}

TEST_F(SerialPortTest, WriteWhileClosedDoesNothing) {
    BSerialPort port;
    EXPECT_LT(port.Write("abc", 3), 0);
    testkit::Pty pty;
    pty.link(ports() / "serial1");
    ASSERT_GT(port.Open("serial1"), 0);
    port.Close();
    EXPECT_LT(port.Write("abc", 3), 0);
    EXPECT_TRUE(pty.readFor(50ms).empty());
}

TEST_F(SerialPortTest, UnreadLineNeverFreezesTheWriter) {
    testkit::Pty pty;  // nobody reads its controller side
    pty.link(ports() / "serial1");
    BSerialPort port;
    ASSERT_GT(port.Open("serial1"), 0);

    // Keep writing until the line's buffer is full and writes come back
    // short; each call must return. The watchdog fails the test instead of
    // letting a blocked write hang it.
    auto writer = std::async(std::launch::async, [&] {
        const Bytes chunk(64, 'x');
        size_t total = 0;
        for (int i = 0; i < 100000; ++i) {
            ssize_t n = port.Write(chunk.data(), chunk.size());
            if (n < 0) {
                return std::pair<ssize_t, size_t>{n, total};
            }
            total += static_cast<size_t>(n);
            if (n < static_cast<ssize_t>(chunk.size())) {
                // Once full, the next write also gives up instead of waiting.
                ssize_t again = port.Write(chunk.data(), chunk.size());
                return std::pair<ssize_t, size_t>{again, total};
            }
        }
        return std::pair<ssize_t, size_t>{-1, total};
    });
    if (writer.wait_for(20s) != std::future_status::ready) {
        // The blocked writer cannot be cancelled, and the future would wait
        // for it on destruction: end the test program with a clear failure.
        std::fprintf(stderr, "UnreadLineNeverFreezesTheWriter: a write blocked for 20 s\n");
        std::_Exit(1);
    }
    auto [again, total] = writer.get();
    EXPECT_GT(total, 0u);
    EXPECT_GE(again, 0);
    EXPECT_LT(again, 64);
    // The bytes that went in are on the line, in order.
    Bytes arrived = pty.readExactly(total, 10s);
    EXPECT_EQ(arrived.size(), total);
    EXPECT_EQ(arrived, Bytes(total, 'x'));
}

TEST(SerialPortMapping, PortNamesToDevices) {
    const std::string dir = "/home/u/.config";
    struct Row {
        const char* name;
        const char* port;
        std::set<std::string> existing;
        std::string expected;
    } rows[] = {
        {"ports folder wins",
         "serial2",
         {dir + "/Tezu/ports/", "/dev/ttyUSB1"},
         dir + "/Tezu/ports/serial2"},
        {"ports folder, entry need not exist",
         "serial4",
         {dir + "/Tezu/ports/"},
         dir + "/Tezu/ports/serial4"},
        {"no folder: USB adapter", "serial1", {"/dev/ttyUSB0", "/dev/ttyS0"}, "/dev/ttyUSB0"},
        {"no folder, no adapter: built-in port", "serial3", {"/dev/ttyUSB0"}, "/dev/ttyS2"},
        {"no folder, nothing at all", "serial4", {}, "/dev/ttyS3"},
        {"port 0 is none", "serial0", {dir + "/Tezu/ports/"}, ""},
        {"port 5 is none", "serial5", {dir + "/Tezu/ports/"}, ""},
        {"two digits", "serial10", {}, ""},
        {"other names", "com1", {}, ""},
        {"case matters", "Serial1", {}, ""},
        {"bare prefix", "serial", {}, ""},
    };
    for (const Row& row : rows) {
        auto exists = [&](const std::string& path) { return row.existing.count(path) > 0; };
        EXPECT_EQ(tezu::kit::serialDevicePath(row.port, dir, exists), row.expected) << row.name;
    }
}

TEST_F(SerialPortTest, MappingUsesTheSettingsFolder) {
    EXPECT_EQ(tezu::kit::serialDevicePath("serial3"), (ports() / "serial3").string());
}
