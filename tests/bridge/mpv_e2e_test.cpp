// tezu-mpris-bridge with a real MPRIS player: Debian's mpv with mpv-mpris,
// playing a generated WAV file with a forced title, sound to nowhere, on a
// private session bus. The bridge owns CL-Amp's name only while mpv runs;
// page 9 on the module shows mpv's title, running time and state;
// playerctl pauses it; the front end's commands reach mpv.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/OS.h"
#include "platform/Roster.h"
#include "player/CLAmp_FrontEnd.h"
#include "tests/player/title_wire.h"
#include "tests/support/desk_host.h"
#include "tests/support/wav_builder.h"

using namespace std::chrono_literals;
using namespace titlewire;

namespace {

// mpv-mpris's script, wherever the package put it.
std::string mprisScript() {
    for (const char* path : {"/usr/lib/mpv-mpris/mpris.so", "/etc/mpv/scripts/mpris.so",
                             "/usr/lib/x86_64-linux-gnu/mpv/scripts/mpris.so"}) {
        if (std::filesystem::exists(path)) {
            return path;
        }
    }
    return {};
}

// A WAV file of silence: 16-bit stereo at 8000 Hz.
void writeWav(const std::filesystem::path& path, int seconds) {
    testkit::writeFile(path, wavbuilder::wav(2, 8000, std::vector<int16_t>(size_t(8000 * 2 * seconds), 0)));
}

class WithMpv : public ::testing::Test {
protected:
    void SetUp() override {
        script = mprisScript();
        ASSERT_FALSE(script.empty()) << "mpv-mpris is not installed";
        wav = d.desk.home.path() / "tone.wav";
        writeWav(wav, 90);
    }
    testkit::Process startBridge() { return testkit::Process({d.bin("tezu-mpris-bridge")}); }
    testkit::Process startMpv(const std::string& title, const std::filesystem::path& file) {
        return testkit::Process({"mpv", "--no-config", "--script=" + script, "--ao=null",
                                 "--no-video", "--force-media-title=" + title, "--idle=no",
                                 file.string()});
    }
    bool clampRuns() { return BRoster().IsRunning(CLAmp_Signature); }
    std::string playerctl(const std::string& verb) {
        return testkit::run({"playerctl", "--player=mpv", verb}, {}, 10000ms).out;
    }

    testkit::DeskHost d;
    std::string script;
    std::filesystem::path wav;
};

TEST_F(WithMpv, PageNineShowsWhatMpvPlaysAndPlayerctlPausesIt) {
    writeTitleOnlySettings(d.desk.settingsFile(), 3);
    auto bridge = startBridge();
    snooze(300000);
    EXPECT_FALSE(clampRuns()) << "no player, no CL-Amp";
    d.startHost();
    ASSERT_EQ(d.launch().code, 0);
    ASSERT_EQ(d.pty.readExactly(93, 5000ms).size(), 93u) << d.hostErr();

    auto mpv = startMpv("Tezu Test Tone", wav);
    ASSERT_TRUE(testkit::waitFor([&] { return clampRuns(); }, 10000ms))
        << bridge.err() << mpv.err();
    ASSERT_TRUE(d.pty.readUntil(labels(), 5000ms).has_value()) << "the next step shows page 9";
    ASSERT_TRUE(d.pty.readUntil(centredTitle("Tezu Test Tone"), 3000ms).has_value())
        << bridge.err();
    auto playing = d.pty.readUntil(stateFigure("playing"), 2000ms);
    ASSERT_TRUE(playing.has_value());
    EXPECT_TRUE(contains(*playing, rateFigure("n/a    "))) << "mpv gives no bit rate";
    Bytes running = d.pty.readFor(2200ms);
    auto seconds = currentSeconds(running);
    ASSERT_GE(seconds.size(), 6u);
    EXPECT_GE(seconds.back() - seconds.front(), 1) << "the running time advances";
    EXPECT_TRUE(
        contains(running, testkit::concat({b({0x11, 0x09, 0x01}), testkit::bytes("1:30/")})))
        << "the total is the file's length as mpv gives it";

    ASSERT_EQ(testkit::run({"playerctl", "--player=mpv", "pause"}, {}, 10000ms).code, 0);
    auto paused = d.pty.readUntil(stateFigure("paused "), 3000ms);
    ASSERT_TRUE(paused.has_value()) << "playerctl pause turns the page to paused";
    Bytes still = d.pty.readFor(1500ms);
    auto frozen = currentSeconds(still);
    ASSERT_GE(frozen.size(), 4u);
    EXPECT_EQ(frozen.front(), frozen.back()) << "a paused time stands";

    // mpv quits: CL-Amp's name goes, and page 9 with it.
    mpv.terminate();
    ASSERT_TRUE(mpv.wait(5000ms).has_value());
    ASSERT_TRUE(testkit::waitFor([&] { return !clampRuns(); }, 5000ms)) << bridge.err();
    snooze(300000);
    d.pty.drain();
    EXPECT_FALSE(contains(d.pty.readFor(3300ms), labels())) << "no page 9 without a player";

    // Another player comes: the name returns, and the front end's messenger
    // from before still reaches the bridge's handler. Its title goes beyond
    // ASCII: the module gets it in its own letters, centred by them.
    auto again = startMpv(
        "Caf\xC3\xA9 \xC3\x9C"
        "ber",
        wav);
    ASSERT_TRUE(testkit::waitFor([&] { return clampRuns(); }, 10000ms)) << bridge.err();
    ASSERT_TRUE(d.pty.readUntil(labels(), 5000ms).has_value());
    ASSERT_TRUE(d.pty.readUntil(centredTitle("Cafe Uber"), 3000ms).has_value()) << bridge.err();

    bridge.terminate(SIGINT);
    auto code = bridge.wait(5000ms);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << "a clean end on Ctrl-C: " << bridge.err();
}

TEST_F(WithMpv, TheFrontEndsCommandsReachMpv) {
    auto bridge = startBridge();
    auto mpv = startMpv("Commanded", wav);
    ASSERT_TRUE(testkit::waitFor([&] { return clampRuns(); }, 10000ms)) << bridge.err();
    ASSERT_TRUE(testkit::waitFor([&] { return playerctl("status") == "Playing\n"; }, 5000ms));

    CLAmp_FrontEnd f(false, 100000);
    ASSERT_EQ(f.StartRunning(false, 15), B_OK);
    // mpv names the title before it knows the file's length.
    ASSERT_TRUE(testkit::waitFor([&] { return f.Refresh() && f.TotTime() == 90000; }, 5000ms))
        << bridge.err();
    EXPECT_STREQ(f.Title(), "Commanded");
    EXPECT_TRUE(f.Playing());
    EXPECT_EQ(f.Volume(), 100);
    EXPECT_EQ(f.Speed(true), 1000) << "normal speed";

    f.PressPauseButton(false);
    EXPECT_TRUE(testkit::waitFor([&] { return playerctl("status") == "Paused\n"; }, 5000ms));
    f.PressPlayButton(false);
    EXPECT_TRUE(testkit::waitFor([&] { return playerctl("status") == "Playing\n"; }, 5000ms));
    f.SetVolume(40);
    EXPECT_TRUE(testkit::waitFor([&] { return playerctl("volume").rfind("0.4", 0) == 0; }, 5000ms))
        << playerctl("volume");
    EXPECT_TRUE(testkit::waitFor([&] { return f.Refresh() && f.Volume() == 40; }, 5000ms));
    f.SetSpeed(1500, true);
    EXPECT_TRUE(testkit::waitFor([&] { return f.Refresh() && f.Speed(true) == 1500; }, 5000ms))
        << "the rate comes back on the raw scale";

    // Another file, by name: mpv opens it and the title follows.
    auto other = d.desk.home.path() / "second file.wav";
    writeWav(other, 20);
    f.PlayThis(other.c_str(), false);
    EXPECT_TRUE(testkit::waitFor([&] { return f.Refresh() && f.TotTime() == 20000; }, 5000ms))
        << "mpv plays the second file";

    f.PressCloseButton(false);
    auto code = mpv.wait(5000ms);
    EXPECT_TRUE(code.has_value()) << "807 quits the player";
    EXPECT_TRUE(testkit::waitFor([&] { return !clampRuns(); }, 5000ms));
    f.StopRunning();
}

TEST_F(WithMpv, WithoutABusTheBridgeSaysSo) {
    auto r = testkit::run({d.bin("tezu-mpris-bridge")},
                          {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}}, 5000ms);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("no session bus"), std::string::npos) << r.err;
}

}  // namespace
