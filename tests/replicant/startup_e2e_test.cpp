// Tezu starts on the module: the real host, the real launcher and a pty
// standing in for the module, on a private bus with a scratch settings
// folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "platform/OS.h"
#include "replicant/Icon.h"
#include "tests/support/desk_host.h"
#include "tests/support/module_bytes.h"

using namespace std::chrono_literals;
using testkit::Bytes;
using testkit::iconText;
using testkit::startupBytes;

namespace {

TEST(Startup, FirstStartCreatesTheSettingsAndShowsTheStartupScreen) {
    testkit::DeskHost d;
    d.startHost();
    ASSERT_FALSE(std::filesystem::exists(d.desk.settingsFile()));
    auto launched = d.launch();
    EXPECT_EQ(launched.code, 0) << launched.err;

    Bytes got = d.pty.readExactly(93, 5000ms);
    EXPECT_EQ(testkit::hex(got), testkit::hex(startupBytes(55, 50)));
    EXPECT_EQ(testkit::hex(d.pty.readFor(300ms)), "") << "nothing more before the first page";

    auto settings = testkit::readFile(d.desk.settingsFile());
    EXPECT_EQ(settings, testkit::readFile(testkit::fixture("settings/Tezu_settings.default")));
    EXPECT_EQ(settings.size(), 1024u);

    EXPECT_EQ(d.verb({"items"}).out, "Tezu\n");
    EXPECT_EQ(d.verb({"icon", "Tezu"}).out, iconText(1));
    EXPECT_EQ(d.verb({"tooltip", "Tezu"}).out,
              "Tezu: com1 " + d.pty.followerPath() + ", 19200 bit/s, start-up screen\n");

    // A second start adds nothing and does not touch the module.
    EXPECT_EQ(d.launch().code, 0);
    EXPECT_EQ(d.verb({"items"}).out, "Tezu\n");
    EXPECT_EQ(testkit::hex(d.pty.readFor(300ms)), "");

    // A new host brings the item back, which starts the link again.
    d.stopHost();
    d.pty.drain();
    d.startHost();
    EXPECT_TRUE(testkit::waitFor([&] { return d.verb({"items"}).out == "Tezu\n"; }, 5000ms));
    EXPECT_EQ(testkit::hex(d.pty.readExactly(93, 5000ms)), testkit::hex(startupBytes(55, 50)));
}

TEST(Startup, APortThatDoesNotOpenGivesOneAlertAndNoRetry) {
    testkit::DeskHost d;
    std::filesystem::remove(d.desk.portsDir() / "serial1");
    std::filesystem::create_symlink("/nonexistent/tty", d.desk.portsDir() / "serial1");
    d.startHost();
    ASSERT_EQ(d.launch().code, 0);
    ASSERT_TRUE(testkit::waitFor([&] { return !d.verb({"alerts"}).out.empty(); }, 5000ms));
    EXPECT_EQ(d.verb({"alerts"}).out, "Tezu\tCan't open comport!\n");
    EXPECT_TRUE(testkit::waitFor([&] { return d.verb({"icon", "Tezu"}).out == iconText(0); }, 3000ms));
    EXPECT_EQ(d.verb({"tooltip", "Tezu"}).out, "Tezu: com1 /nonexistent/tty, port failed\n");
    // The page timer fires after 3 s while the link is down: nothing retries.
    snooze(3500000);
    EXPECT_EQ(d.verb({"alerts"}).out, "Tezu\tCan't open comport!\n");
    EXPECT_EQ(testkit::hex(d.pty.drain()), "") << "no byte reaches the module";
    EXPECT_NE(d.hostErr().find("/nonexistent/tty"), std::string::npos)
        << "the host says which device failed: " << d.hostErr();
}

TEST(Startup, AStuckLineDoesNotFreezeTheHost) {
    testkit::DeskHost d;
    // Only the page that refreshes four times a second, every 3 seconds.
    std::string file = testkit::readFile(testkit::fixture("settings/Tezu_settings.default"));
    file.replace(54, 2, "03");
    for (int offset : {57, 59, 61, 63, 65, 69, 71, 73, 75}) {
        file[size_t(offset)] = 'n';
    }
    file[67] = 'y';  // page 6, the bar graphs
    testkit::writeFile(d.desk.settingsFile(), file);
    d.startHost();
    ASSERT_EQ(d.launch().code, 0);
    ASSERT_EQ(d.pty.readExactly(93, 5000ms).size(), 93u);

    // Fill the line's buffer so that nothing more fits, as an unread line does.
    int fd = open(d.pty.followerPath().c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
    ASSERT_GE(fd, 0);
    std::vector<uint8> junk(4096, 'x');
    size_t filled = 0;
    while (true) {
        ssize_t n = write(fd, junk.data(), junk.size());
        if (n <= 0) {
            break;
        }
        filled += size_t(n);
    }
    ASSERT_GT(filled, 0u);
    snooze(4000000);  // the page comes and its refreshes pile against the full line

    for (int i = 0; i < 5; ++i) {
        bigtime_t start = system_time();
        auto r = d.verb({"items"});
        EXPECT_EQ(r.out, "Tezu\n");
        EXPECT_LT(system_time() - start, 2000000) << "the host answers at once";
    }
    // Once the line drains again, the replicant goes on writing its page.
    d.pty.drain();
    close(fd);
    auto more = d.pty.readUntil(testkit::bytes("   ::performance::  "), 8000ms);
    EXPECT_TRUE(more.has_value()) << "the next page arrives after the line recovers";
}

}  // namespace
