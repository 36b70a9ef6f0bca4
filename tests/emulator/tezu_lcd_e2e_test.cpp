// tezu-lcd as a process: its pty behind a link, the screen file, the
// picture, replay, and LCDd's CFontz driver as a real peer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/emulator/LcddServer.h"
#include "tests/emulator/PngReader.h"
#include "tests/support/testkit.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using testkit::Process;
using testkit::TempDir;

namespace {

// Runs tezu-lcd as a child process and judges it from outside, by its screen file, picture, link,
// output and exit code. The live tests wait for the link to its pty, write through it and poll for
// the result, because the process works at its own pace. The replay test needs no pty: it hands
// over captured bytes and compares the printed screen. The last test lets a real LCDd drive the
// module and is skipped when LCDproc is not installed.
std::string tezuLcd() {
    return (testkit::binDir() / "tezu-lcd").string();
}

// The form of the screen file and of replay's output: four rows of 20 characters, each ended by a
// newline.
const std::string STARTUP_SCREEN =
    " ================== \n"
    "        Tezu        \n"
    "        V0.4        \n"
    " ================== \n";

// The bytes behind STARTUP_SCREEN: contrast 55 (0x37), backlight 50 (0x32), some mode commands,
// then 80 characters with no newlines. The cursor must be sent home (0x01) before the text so that
// it fills the four rows from the top. The replay test spells out how tezu-lcd reads each command.
std::string tezuStartup() {
    return "\x0f\x37\x0e\x32\x03\x04\x10\x14\x01\x16\xff\x01\x10"s +
           " ================== " + "        Tezu        " + "        V0.4        " +
           " ================== ";
}

// Writes to the module the way a program does: open the port, write, close.
bool writePort(const fs::path& port, const std::string& bytes) {
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal.
    int fd = open(port.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // A short write counts as a failure too, since the module would be left with part of a
    // command.
    bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    return ok;
}

// Compares the whole file, so a screen caught halfway through a change does not match and the
// caller polls again.
bool screenIs(const fs::path& file, const std::string& expected) {
    return testkit::readFile(file) == expected;
}

TEST(TezuLcd, showsWhatArrivesOnItsLinkedPty) {
    // Declared before the Process so that it is destroyed after it: the folder outlives the object
    // whose program writes there.
    TempDir dir;
    const fs::path port = dir.path() / "config" / "Tezu" / "ports" / "serial1";
    const fs::path screen = dir.path() / "screen.txt";
    const fs::path png = dir.path() / "lcd.png";
    Process lcd(
        {tezuLcd(), "--link", port.string(), "--screen", screen.string(), "--png", png.string()});
    // Both must exist before going on: the link for writePort to open, the file for the check of
    // the blank screen.
    ASSERT_TRUE(testkit::waitFor([&] { return fs::is_symlink(port) && fs::exists(screen); }))
        << lcd.err();
    EXPECT_TRUE(fs::read_symlink(port).string().rfind("/dev/pts/", 0) == 0);
    std::string blank;
    for (int r = 0; r < 4; ++r) {
        blank += std::string(20, ' ') + "\n";
    }
    EXPECT_EQ(testkit::readFile(screen), blank) << "the power-up screen";

    ASSERT_TRUE(writePort(port, tezuStartup()));
    EXPECT_TRUE(testkit::waitFor([&] { return screenIs(screen, STARTUP_SCREEN); }))
        << testkit::readFile(screen);

    // A second writer on the same line, as the plug-in is beside Tezu.
    ASSERT_TRUE(writePort(port, "\x11\x00\x01L\x11\x00\x02R\x12\x00\x3c\x02\x13\x36\x01"s));
    // Row 1's bar over the old text: 54 pixel columns are 9 full cells, the
    // other cells of the bar blank.
    const std::string expected =
        " ================== \n"
        "L █████████         \n"
        "R       V0.4        \n"
        " ================== \n";
    EXPECT_TRUE(testkit::waitFor([&] { return screenIs(screen, expected); }))
        << testkit::readFile(screen);

    // No picture may exist yet, or the wait below would not prove that SIGUSR1 made it.
    ASSERT_FALSE(fs::exists(png));
    kill(lcd.pid(), SIGUSR1);
    ASSERT_TRUE(testkit::waitFor([&] { return fs::exists(png); })) << lcd.err();
    std::string error;
    auto image = pngreader::readPng(testkit::readBytes(png), error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->width, 507);
    EXPECT_EQ(image->height, 171);
    // The backlight is at 50: the panel's corner is dimmer than at full light.
    const uint8_t* corner = image->rgb.data();
    // 0xA8, 0xCC and 0x3C are the red, green and blue of the full backlight, the 168;204;60 of the
    // terminal view's test. Their sum is 432, and half light must stay below it.
    EXPECT_LT(corner[0] + corner[1] + corner[2], 0xA8 + 0xCC + 0x3C);

    // Removed so that finding it again after the exit shows that a second picture was written.
    fs::remove(png);
    lcd.terminate(SIGTERM);
    auto code = lcd.wait(5000ms);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0) << lcd.err();
    // symlink_status looks at the link itself. Plain fs::exists would follow it, and a link left
    // behind to a closed pty would look as if it were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(port))) << "the link is removed at exit";
    EXPECT_FALSE(fs::exists(dir.path() / "config")) << "and the folders made for it";
    EXPECT_TRUE(fs::exists(png)) << "the picture is written at exit";
}

TEST(TezuLcd, replacesAStaleLinkButNotAFile) {
    TempDir dir;
    const fs::path port = dir.path() / "serial1";
    // A dangling link, as a run that never cleaned up would leave. The wait below watches its
    // target, because the link exists from the start.
    fs::create_symlink("/dev/pts/nonexistent", port);
    {
        Process lcd({tezuLcd(), "--link", port.string()});
        ASSERT_TRUE(testkit::waitFor(
            [&] { return fs::read_symlink(port).string() != "/dev/pts/nonexistent"; }));
        EXPECT_TRUE(writePort(port, "x"));
        lcd.terminate(SIGINT);
        auto code = lcd.wait(5000ms);
        ASSERT_TRUE(code);
        EXPECT_EQ(*code, 0);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(port)));
    EXPECT_TRUE(fs::is_directory(dir.path())) << "a folder that was there stays";

    // A folder made for the link but holding something else by the end stays.
    const fs::path nested = dir.path() / "ports" / "serial1";
    {
        Process lcd({tezuLcd(), "--link", nested.string()});
        ASSERT_TRUE(testkit::waitFor([&] { return fs::is_symlink(nested); }));
        // A second file in the folder that tezu-lcd made: removing the link must not take the
        // folder or this file with it.
        testkit::writeFile(dir.path() / "ports" / "serial2", "someone else's");
        lcd.terminate(SIGTERM);
        ASSERT_TRUE(lcd.wait(5000ms));
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(nested)));
    EXPECT_EQ(testkit::readFile(dir.path() / "ports" / "serial2"), "someone else's");

    // The path is free again after the first block, so a regular file can stand there. tezu-lcd
    // has to refuse it with exit code 1 and leave its contents alone.
    testkit::writeFile(port, "a real file");
    auto result = testkit::run({tezuLcd(), "--link", port.string()}, {}, 5000ms);
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.err.find("not a link"), std::string::npos) << result.err;
    EXPECT_EQ(testkit::readFile(port), "a real file");
}

TEST(TezuLcd, keepsALinkToADeviceThatIsThere) {
    // The user's ports entry for a real module (/dev/null stands in for
    // /dev/ttyUSB0, directly and through a by-id style link) is theirs.
    TempDir dir;
    const fs::path byId = dir.path() / "usb-module-if00";
    fs::create_symlink("/dev/null", byId);
    for (const fs::path& target : {fs::path("/dev/null"), byId}) {
        const fs::path port = dir.path() / "serial1";
        fs::remove(port);
        fs::create_symlink(target, port);
        auto result = testkit::run({tezuLcd(), "--link", port.string()}, {}, 5000ms);
        EXPECT_EQ(result.code, 1) << target;
        EXPECT_EQ(result.err, "tezu-lcd: " + port.string() +
                                  " leads to /dev/null, a device that is there; not replacing it "
                                  "(remove the link or choose another)\n");
        EXPECT_EQ(fs::read_symlink(port), target) << "the link is kept as it was";
    }
}

TEST(TezuLcd, replayPrintsTheFinalScreen) {
    const fs::path capture = EMULATOR_FIXTURES "/lcdd-cfontz-cpu.bin";
    const std::string expected = testkit::readFile(EMULATOR_FIXTURES "/lcdd-cfontz-cpu.screen");
    auto fromFile = testkit::run({tezuLcd(), "--replay", capture.string()});
    EXPECT_EQ(fromFile.code, 0) << fromFile.err;
    EXPECT_EQ(fromFile.out, expected);

    // The shell gets the two paths as $0 and $1 instead of inside the script, so their characters
    // need no escaping.
    auto fromStdin =
        testkit::run({"/bin/sh", "-c", "\"$0\" --replay - < \"$1\"", tezuLcd(), capture.string()});
    EXPECT_EQ(fromStdin.code, 0) << fromStdin.err;
    EXPECT_EQ(fromStdin.out, expected);

    TempDir dir;
    const fs::path bytes = dir.path() / "startup.bin";
    testkit::writeFile(bytes, tezuStartup());
    auto traced = testkit::run({tezuLcd(), "--replay", bytes.string(), "--trace", "--png",
                                (dir.path() / "s.png").string()});
    EXPECT_EQ(traced.code, 0);
    EXPECT_EQ(traced.out, STARTUP_SCREEN);
    // The trace goes to standard error, which keeps standard output equal to the screen alone. The
    // run of 80 characters is traced as one entry without row breaks.
    EXPECT_EQ(traced.err,
              "0F contrast 55\n0E backlight 50\n03 restore display\n04 hide cursor\n10 ignored\n"
              "14 scroll off\n01 cursor home\n16 marquee off\n"
              "text \" ==================         Tezu                V0.4         "
              "================== \"\n");
    EXPECT_TRUE(fs::exists(dir.path() / "s.png"));

    // A file that can't be opened gives exit code 1, while a bad command line, as below, gives 2.
    auto missing = testkit::run({tezuLcd(), "--replay", (dir.path() / "none").string()});
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("cannot open"), std::string::npos);

    auto bad = testkit::run({tezuLcd(), "--colour"});
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find("unknown option --colour"), std::string::npos);
}

// Skips `index` newlines and returns the text up to the next one. A row that is missing, or not
// yet ended by a newline, comes back empty, so a partly written file fails the comparison instead
// of matching by chance. Lengths here are bytes, not cells: a block character such as █ takes
// three in UTF-8.
std::string row(const std::string& screen, int index) {
    size_t start = 0;
    for (int i = 0; i < index; ++i) {
        start = screen.find('\n', start);
        if (start == std::string::npos) {
            return {};
        }
        ++start;
    }
    size_t end = screen.find('\n', start);
    return end == std::string::npos ? std::string{} : screen.substr(start, end - start);
}

TEST(TezuLcd, servesLcddsCfontzDriver) {
    const auto drivers = lcdd::driverPath();
    if (!drivers || !fs::exists("/usr/bin/lcdproc")) {
        GTEST_SKIP() << "lcdproc (LCDd, its CFontz driver and the lcdproc client) is not installed";
    }
    TempDir dir;
    const fs::path port = dir.path() / "lcd";
    const fs::path screen = dir.path() / "screen.txt";
    Process lcd({tezuLcd(), "--link", port.string(), "--screen", screen.string()});
    // LCDd opens this link as its device, so the link has to be there before the server starts.
    ASSERT_TRUE(testkit::waitFor([&] { return fs::is_symlink(port); }));

    const int tcp = lcdd::freePort();
    testkit::writeFile(dir.path() / "LCDd.conf",
                       lcdd::config(*drivers, port, tcp,
                                    "Hello=\"  Tezu meets\"\nHello=\"    LCDproc\"\n"
                                    "GoodBye=\"   bye\"\nWaitTime=30\nServerScreen=no\nHeartbeat=on\n",
                                    true));
    // Only the CPU screen is active, so the client has no other screens to show in turn while the
    // test waits for this one.
    testkit::writeFile(dir.path() / "lcdproc.conf",
                       "[lcdproc]\nReportToSyslog=false\n[CPU]\nActive=True\n[Memory]\n"
                       "Active=false\n[Iface]\nActive=false\n[Load]\nActive=false\n"
                       "[TimeDate]\nActive=false\n[MiniClock]\nActive=false\n");
    Process server({lcdd::PROGRAM.string(), "-f", "-c", (dir.path() / "LCDd.conf").string()});

    // The hello screen, with the heartbeat beating in the last cell: LCDd
    // redefines custom character 0 between a filled and an open heart.
    bool filled = false, open = false;
    // One snapshot can show only one of the hearts, so the two flags keep what earlier polls saw,
    // and the wait ends once both have appeared.
    ASSERT_TRUE(testkit::waitFor(
        [&] {
            const std::string s = testkit::readFile(screen);
            // The prefix is 19 characters long and leaves the twentieth cell to the heartbeat.
            if (row(s, 0).rfind("  Tezu meets       ", 0) == 0 &&
                row(s, 1) == "    LCDproc         ") {
                filled = filled || row(s, 0).find("▓") != std::string::npos;
                open = open || row(s, 0).find("▒") != std::string::npos;
            }
            return filled && open;
        },
        10000ms))
        << testkit::readFile(screen) << server.err();

    // The client's CPU screen: a title between LCDd's block icons, the
    // heartbeat, and the load as a bar of custom characters between 0% and 100%.
    Process client({"lcdproc", "-f", "-c", (dir.path() / "lcdproc.conf").string(), "-s",
                    "127.0.0.1", "-p", std::to_string(tcp)});
    ASSERT_TRUE(testkit::waitFor(
        [&] {
            const std::string s = testkit::readFile(screen);
            const std::string title = row(s, 0), bar = row(s, 3);
            // The size test must come before the substr: with fewer than 4 bytes, `bar.size() - 4`
            // would wrap round and substr would throw.
            return title.rfind("██ CPU ", 0) == 0 && title.find("%: ") != std::string::npos &&
                   row(s, 1).rfind("Usr ", 0) == 0 && bar.rfind("0%", 0) == 0 && bar.size() > 4 &&
                   bar.substr(bar.size() - 4) == "100%";
        },
        15000ms))
        << testkit::readFile(screen) << client.err();

    // The client goes first, then the server, while the module keeps running to receive the
    // goodbye text that LCDd sends as it stops.
    client.terminate(SIGTERM);
    client.wait(5000ms);
    server.terminate(SIGTERM);
    server.wait(5000ms);
    EXPECT_TRUE(testkit::waitFor([&] {
        return row(testkit::readFile(screen), 0) == "   bye              ";
    })) << testkit::readFile(screen);
}

}  // namespace
