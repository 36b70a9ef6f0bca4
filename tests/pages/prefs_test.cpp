// The user's new lines from the preferences window: stored in the
// settings file's form, saved, and applied by restarting the link.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/Message.h"
#include "replicant/State.h"
#include "replicant/Tezu.h"
#include "tests/support/RecordingPort.h"
#include "tests/support/testkit.h"

using testkit::Bytes;

namespace {

// Sends kMsgPrefs to a Tezu view and checks where the texts end up: in the custom line buffers, in
// the settings file and, as a restart of the link, in the bytes the recording port took. The
// buffers, serialport, running and paused are globals, so both tests call setAttachDefaults first
// and then set the values they depend on. XDG_CONFIG_HOME points into a temporary folder before
// anything is saved.
std::string line(int k) {
    return std::string(customLine(k), kLineLength);
}

// The text must not exceed 20 characters. A shorter one is followed by one NUL and then blanks:
// "short" gives five letters, a NUL at index 5 and 14 blanks. With exactly 20 there is no room for
// a NUL, so none is stored.
std::string padded(const std::string& text) {
    std::string out(20, ' ');
    out.replace(0, text.size(), text);
    if (text.size() < 20) {
        out[text.size()] = '\0';
    }
    return out;
}

bool contains(const Bytes& haystack, const std::string& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

}  // namespace

TEST(Prefs, StoresSavesAndRestarts) {
    testkit::TempDir home;
    testkit::ScopedEnv config("XDG_CONFIG_HOME", home.path().string());
    testkit::Pty pty;
    pty.link(home.path() / "Tezu" / "ports" / "serial1");

    setAttachDefaults();
    serialport = 1;
    baudrate = 19200;
    running = true;
    paused = false;
    screen = 5;
    for (int k = 0; k < 8; ++k) {
        // Filled with x so that the missing line3 has to be seen being blanked, not just left as
        // it was.
        std::memset(customLine(k), 'x', kLineLength);
    }
    Tezu view;
    auto* recorder = new RecordingPort;
    view.port.reset(recorder);

    BMessage message(kMsgPrefs);
    message.AddString("line1", "1234567890123456789012345");  // 25 characters
    message.AddString("line2", "short");
    // no "line3"
    message.AddString("line4", "exactly twenty chars");
    message.AddString("line5", "");
    message.AddString("line6", "nineteen characters");
    message.AddString("line7", "seven");
    message.AddString("line8", "eight");
    view.MessageReceived(&message);

    EXPECT_EQ(line(0), "12345678901234567890");
    EXPECT_EQ(line(1), padded("short"));
    EXPECT_EQ(line(2), std::string(20, ' '));
    EXPECT_EQ(line(3), "exactly twenty chars");
    // An empty text still gets its NUL, so this is a NUL and 19 blanks, unlike the missing line3,
    // which is 20 blanks.
    EXPECT_EQ(line(4), padded(""));
    EXPECT_EQ(line(5), padded("nineteen characters"));
    EXPECT_EQ(line(6), padded("seven"));
    EXPECT_EQ(line(7), padded("eight"));

    // Saved: the settings file holds the new text.
    std::string saved = testkit::readFile(home.path() / "Tezu_settings");
    EXPECT_NE(saved.find("12345678901234567890"), std::string::npos);
    // The 20 stored characters also begin the uncut text, so the find above would pass for that
    // too; this one proves the cut.
    EXPECT_EQ(saved.find("1234567890123456789012345"), std::string::npos);
    EXPECT_NE(saved.find("short"), std::string::npos);

    // Applied: the link restarted, the module shows the start-up screen and
    // the cycle begins again at its start.
    Bytes sent = recorder->all();
    EXPECT_TRUE(contains(sent, "        Tezu        "));
    EXPECT_TRUE(contains(sent, " ================== "));
    EXPECT_EQ(screen, 0);
    EXPECT_TRUE(running);
}

// The lines are taken whatever running and paused are.
TEST(Prefs, HandledWhileTheLinkIsDown) {
    testkit::TempDir home;
    testkit::ScopedEnv config("XDG_CONFIG_HOME", home.path().string());
    testkit::Pty pty;
    pty.link(home.path() / "Tezu" / "ports" / "serial1");
    setAttachDefaults();
    serialport = 1;
    running = false;
    paused = true;
    Tezu view;
    view.port.reset(new RecordingPort);
    BMessage message(kMsgPrefs);
    message.AddString("line8", "last line");
    view.MessageReceived(&message);
    EXPECT_EQ(line(7), padded("last line"));
    EXPECT_EQ(line(0), std::string(20, ' '));
}
