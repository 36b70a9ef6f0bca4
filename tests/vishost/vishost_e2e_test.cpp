// tezu-vishost as a user runs it: the real program loading the real plug-in,
// the module's line on a pty linked as serial2, a WAV file made by the test,
// and for --capture a PipeWire server of the test's own with a null sink.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/plugin/settings_cases.h"
#include "tests/support/module_bytes.h"
#include "tests/support/testkit.h"
#include "tests/support/wav_builder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::Bytes;

namespace {

using Bars = std::pair<int, int>;  // bar lengths of the left and right row

Bytes frame() {
    return testkit::pluginStartBytes();
}

int lengthOf(int level) {
    return level * 108 / 100;
}

// Splits the bytes after the frame into bar pairs; every command must be
// the plug-in's 7-byte bar command, left row then right row.
std::vector<Bars> parseBars(const Bytes& bytes, std::string* problem) {
    std::vector<Bars> out;
    if (bytes.size() % 14 != 0) {
        *problem = "not a whole number of bar pairs: " + std::to_string(bytes.size()) + " bytes";
        return out;
    }
    for (size_t i = 0; i < bytes.size(); i += 14) {
        for (size_t half = 0; half < 2; ++half) {
            const uint8_t* c = bytes.data() + i + 7 * half;
            if (c[0] != 0x12 || c[1] != 0x00 || c[2] != 0x3C || c[3] != 0x02 || c[4] != 0x13 ||
                c[6] != half + 1) {
                *problem = "not a bar command at byte " + std::to_string(i + 7 * half);
                return out;
            }
        }
        out.push_back({bytes[i + 5], bytes[i + 12]});
    }
    return out;
}

std::string describe(const std::vector<Bars>& bars) {
    std::string s;
    for (auto& [l, r] : bars) {
        s += "(" + std::to_string(l) + "," + std::to_string(r) + ")";
    }
    return s;
}

// Left samples alternate full scale: the left level is 100 and the bar
// climbs by the rise limit. The right moves by 400 a frame: level 8.
std::vector<int16_t> loudFrames(size_t frames) {
    std::vector<int16_t> s;
    for (size_t i = 0; i < frames; ++i) {
        s.push_back(i % 2 == 0 ? int16_t(-32768) : int16_t(32767));
        s.push_back(i % 2 == 0 ? int16_t(200) : int16_t(-200));
    }
    return s;
}

class VisHost : public ::testing::Test {
protected:
    VisHost()
        : configHome("XDG_CONFIG_HOME", home.path().string()),
          noDisplay("DISPLAY", ""),
          noWayland("WAYLAND_DISPLAY", "") {
        pty.link(home.path() / "Tezu" / "ports" / "serial2");
        fs::create_directories(home.path() / "Tezu" / "ports");
    }

    void withSettingsLines() {
        testkit::writeFile(home.path() / "Tezu_settings",
                           plugincases::programImage() + "\nser:2\nbaud:9600\n");
    }

    fs::path writeWav(const std::string& name, const std::string& bytes) {
        fs::path p = home.path() / name;
        testkit::writeFile(p, bytes);
        return p;
    }

    std::string program() const { return (testkit::binDir() / "tezu-vishost").string(); }

    // Runs the host to its end, collecting the line's bytes as they come.
    struct Outcome {
        std::optional<int> code;
        std::string err;
        Bytes line;
        std::chrono::milliseconds took;
    };
    Outcome runToEnd(std::vector<std::string> args, std::chrono::milliseconds limit = 15000ms) {
        args.insert(args.begin(), program());
        auto start = std::chrono::steady_clock::now();
        testkit::Process p(args);
        Outcome o;
        auto deadline = start + limit;
        while (p.running() && std::chrono::steady_clock::now() < deadline) {
            Bytes b = pty.readFor(20ms);
            o.line.insert(o.line.end(), b.begin(), b.end());
        }
        o.code = p.wait(1000ms);
        o.took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        Bytes rest = pty.readFor(50ms);
        o.line.insert(o.line.end(), rest.begin(), rest.end());
        o.err = p.err();
        return o;
    }

    testkit::TempDir home;
    testkit::ScopedEnv configHome;
    testkit::ScopedEnv noDisplay;
    testkit::ScopedEnv noWayland;
    testkit::Pty pty;
};

}  // namespace

TEST_F(VisHost, WavFileRisesByTwoFallsByOneAndRunsDownAtTheEnd) {
    withSettingsLines();
    // 30 loud buffers, then 10 silent ones: 40 buffers of 512 frames at 44.1 kHz.
    std::vector<int16_t> samples = loudFrames(30 * 512);
    samples.resize(40 * 512 * 2, 0);
    fs::path wav = writeWav("loud.wav", wavbuilder::wav(2, 44100, samples));

    Outcome o = runToEnd({"--wav", wav.string()});
    ASSERT_EQ(o.code, 0) << o.err;
    ASSERT_GE(o.line.size(), frame().size()) << o.err;
    EXPECT_EQ(Bytes(o.line.begin(), o.line.begin() + frame().size()), frame());

    std::vector<Bars> expected;
    int left = 0;
    int right = 0;
    for (int i = 0; i < 30; ++i) {  // loud: up by 2 a buffer, the right stops at 8
        left = std::min(left + 2, 100);
        right = std::min(right + 2, 8);
        expected.push_back({lengthOf(left), lengthOf(right)});
    }
    for (int i = 0; i < 10; ++i) {  // silence: down by 1 a buffer
        left -= 1;
        right = std::max(right - 1, 0);
        expected.push_back({lengthOf(left), lengthOf(right)});
    }
    while (left > 0 || right > 0) {  // the end of the file: the fall-off to zero
        left = std::max(left - 1, 0);
        right = std::max(right - 1, 0);
        expected.push_back({lengthOf(left), lengthOf(right)});
    }
    std::string problem;
    std::vector<Bars> got =
        parseBars(Bytes(o.line.begin() + frame().size(), o.line.end()), &problem);
    EXPECT_EQ(problem, "");
    EXPECT_EQ(describe(got), describe(expected));
    EXPECT_EQ(got.back(), Bars(0, 0));
    // Played in real time: 40 buffers last 464 ms, the fall-off 50 steps of 10 ms.
    EXPECT_GE(o.took, 900ms);
}

// The user's first try: the virtual module alone, fresh from power-up, and
// the host playing a file. The frame stands where the replicant's page
// puts it, and the bars that ran down at the end leave it as it was.
TEST_F(VisHost, TheFrameStandsOnTheVirtualModuleFromPowerUp) {
    fs::path screen = home.path() / "screen.txt";
    testkit::Process lcd({(testkit::binDir() / "tezu-lcd").string(), "--link",
                          (home.path() / "Tezu" / "ports" / "serial1").string(), "--screen",
                          screen.string()});
    ASSERT_TRUE(testkit::waitFor([&] { return fs::exists(screen); })) << lcd.err();
    testkit::writeFile(home.path() / "Tezu_settings",
                       plugincases::programImage() + "\nser:1\nbaud:9600\n");
    std::vector<int16_t> samples = loudFrames(10 * 512);
    samples.resize(12 * 512 * 2, 0);
    fs::path wav = writeWav("short.wav", wavbuilder::wav(2, 44100, samples));

    testkit::Process host({program(), "--wav", wav.string()});
    ASSERT_EQ(host.wait(15000ms), 0) << host.err();
    const std::string frameScreen =
        "    ::vu-meter::    \n"
        "L                   \n"
        "R                   \n"
        "                    \n";
    EXPECT_TRUE(testkit::waitFor([&] { return testkit::readFile(screen) == frameScreen; }))
        << testkit::readFile(screen);
}

TEST_F(VisHost, MonoFileAtAnotherRateWithAShortLastBuffer) {
    withSettingsLines();
    // 3.5 buffers of mono full-scale alternation at 22050 Hz: both rows alike.
    std::vector<int16_t> mono;
    for (size_t i = 0; i < 3 * 512 + 256; ++i) {
        mono.push_back(i % 2 == 0 ? int16_t(-32768) : int16_t(32767));
    }
    fs::path wav = writeWav("mono.wav", wavbuilder::wav(1, 22050, mono));
    Outcome o = runToEnd({"--wav", wav.string()});
    ASSERT_EQ(o.code, 0) << o.err;
    ASSERT_GE(o.line.size(), frame().size());
    EXPECT_EQ(Bytes(o.line.begin(), o.line.begin() + frame().size()), frame());
    std::vector<Bars> expected = {{2, 2}, {4, 4}, {6, 6}, {8, 8}};
    for (int level = 7; level >= 0; --level) {
        expected.push_back({lengthOf(level), lengthOf(level)});
    }
    std::string problem;
    EXPECT_EQ(describe(parseBars(Bytes(o.line.begin() + frame().size(), o.line.end()), &problem)),
              describe(expected));
    EXPECT_EQ(problem, "");
}

TEST_F(VisHost, SaysWhatToAddBeforeThePluginsAlert) {
    // The program's own file, with port 2 in its positional line 2.
    std::string image = plugincases::programImage();
    image[42] = '2';
    testkit::writeFile(home.path() / "Tezu_settings", image);
    std::vector<int16_t> samples(1024, 0);
    fs::path wav = writeWav("quiet.wav", wavbuilder::wav(2, 44100, samples));
    Outcome o = runToEnd({"--wav", wav.string()});
    EXPECT_EQ(o.code, 1);
    std::string settings = (home.path() / "Tezu_settings").string();
    size_t hint =
        o.err.find("add the lines \"ser:2\" and \"baud:19200\" at the end of " + settings);
    size_t alert = o.err.find("Tezu: alert: Can't open comport!");
    ASSERT_NE(hint, std::string::npos) << o.err;
    ASSERT_NE(alert, std::string::npos) << o.err;
    EXPECT_LT(hint, alert);
    EXPECT_TRUE(o.line.empty()) << testkit::hex(o.line);

    // Doing what the hint says makes it work.
    std::string printfCommand = o.err.substr(o.err.find("printf"));
    printfCommand = printfCommand.substr(0, printfCommand.find('\n'));
    auto shell = testkit::run({"sh", "-c", printfCommand});
    ASSERT_EQ(shell.code, 0) << shell.err;
    Outcome again = runToEnd({"--wav", wav.string()});
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.err.find("add the line"), std::string::npos) << again.err;
    EXPECT_EQ(again.err.find("alert"), std::string::npos) << again.err;
    ASSERT_GE(again.line.size(), frame().size());
    EXPECT_EQ(Bytes(again.line.begin(), again.line.begin() + frame().size()), frame());
}

TEST_F(VisHost, BadInputIsRefusedBeforeTheModuleIsTouched) {
    withSettingsLines();
    fs::path notWav = writeWav("notes.txt", "just some words, not sound");
    fs::path eightBit = writeWav(
        "8bit.wav", wavbuilder::riff(wavbuilder::chunk("fmt ", wavbuilder::fmtBody(1, 2, 8000, 8)) +
                                     wavbuilder::chunk("data", "abcd")));
    fs::path good = writeWav("good.wav", wavbuilder::wav(2, 44100, std::vector<int16_t>(8, 0)));
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    std::vector<Row> rows = {
        {"NotAWav", {"--wav", notWav.string()}, 1, notWav.string() + ": not a RIFF WAVE file"},
        {"EightBit", {"--wav", eightBit.string()}, 1, "unsupported WAV sample size of 8 bits"},
        {"Missing", {"--wav", (home.path() / "gone.wav").string()}, 1, "No such file or directory"},
        {"NoPluginThere",
         {"--wav", good.string(), (home.path() / "none.so").string()},
         1,
         "cannot load the plug-in"},
        {"NotAPlugin", {"--wav", good.string(), notWav.string()}, 1, "cannot load the plug-in"},
        {"UnknownOption", {"--loud"}, 2, "unexpected argument \"--loud\""},
        {"BothSources", {"--wav", good.string(), "--capture"}, 2, "exclude each other"},
        {"WavWithoutFile", {"--wav"}, 2, "usage: tezu-vishost"},
        {"WavWithoutFileSaysSo", {"--wav"}, 2, "tezu-vishost: --wav needs a WAV file\n"},
        {"SourceWithoutName",
         {"--capture", "--source"},
         2,
         "tezu-vishost: --source needs a source name"},
    };
    for (const auto& row : rows) {
        Outcome o = runToEnd(row.args);
        EXPECT_EQ(o.code, row.code) << row.name << ": " << o.err;
        EXPECT_NE(o.err.find(row.message), std::string::npos) << row.name << ": " << o.err;
        EXPECT_TRUE(o.line.empty()) << row.name;
    }
    auto help = testkit::run({program(), "--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(
        help.out.find("usage: tezu-vishost [--wav FILE | --capture [--source NAME]] [PLUGIN]"),
        std::string::npos);
}

TEST_F(VisHost, CtrlCOrTermEndsCleanlyWithTheBarsRunDown) {
    withSettingsLines();
    // A minute of loud sound, stopped after half a second.
    fs::path wav = writeWav("long.wav", wavbuilder::wav(2, 44100, loudFrames(60 * 44100)));
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        testkit::Process p({program(), "--wav", wav.string()});
        Bytes line = pty.readFor(500ms);
        p.terminate(signal);
        auto start = std::chrono::steady_clock::now();
        while (p.running() && std::chrono::steady_clock::now() - start < 5000ms) {
            Bytes b = pty.readFor(20ms);
            line.insert(line.end(), b.begin(), b.end());
        }
        auto code = p.wait(1000ms);
        Bytes rest = pty.readFor(50ms);
        line.insert(line.end(), rest.begin(), rest.end());
        ASSERT_EQ(code, 0) << p.err();
        ASSERT_GE(line.size(), frame().size() + 14u);
        EXPECT_EQ(Bytes(line.begin(), line.begin() + frame().size()), frame());
        std::string problem;
        std::vector<Bars> bars =
            parseBars(Bytes(line.begin() + frame().size(), line.end()), &problem);
        EXPECT_EQ(problem, "");
        ASSERT_FALSE(bars.empty());
        EXPECT_EQ(bars.back(), Bars(0, 0));
        EXPECT_GT(bars.size(), 20u);  // it had played some buffers before the fall-off
    }
}

// --capture against a sound server of the test's own: PipeWire with
// WirePlumber and its pulse server, in a private runtime folder and on a
// private session bus, with a null sink whose monitor the host records.
namespace {

bool onPath(const std::string& name) {
    return testkit::run({"sh", "-c", "command -v " + name}).code == 0;
}

class SoundServer {
public:
    explicit SoundServer(const fs::path& root)
        : runtime_(root / "runtime"),
          env_{{"XDG_RUNTIME_DIR", (root / "runtime").string()},
               {"XDG_STATE_HOME", (root / "state").string()},
               {"PIPEWIRE_RUNTIME_DIR", (root / "runtime").string()}} {
        fs::create_directories(runtime_);
        fs::create_directories(root / "state");
        ::chmod(runtime_.c_str(), 0700);
    }

    // Starts the three servers and the null sink; empty on success, else why not.
    std::string start() {
        for (const char* tool : {"pipewire", "wireplumber", "pipewire-pulse", "pactl", "paplay"}) {
            if (!onPath(tool)) {
                return std::string(tool) + " is not installed";
            }
        }
        processes_.emplace_back(std::vector<std::string>{"pipewire"}, env_);
        if (!testkit::waitFor([&] { return fs::exists(runtime_ / "pipewire-0"); }, 10000ms)) {
            return "pipewire did not start: " + processes_[0].err();
        }
        processes_.emplace_back(std::vector<std::string>{"wireplumber"}, env_);
        processes_.emplace_back(std::vector<std::string>{"pipewire-pulse"}, env_);
        bool up = testkit::waitFor(
            [&] {
                return testkit::run({"pactl", "info"}, env_, 3000ms).code == 0;
            },
            15000ms);
        if (!up) {
            return "the pulse server did not answer: " + processes_[2].err();
        }
        auto sink = testkit::run({"pactl", "load-module", "module-null-sink", "sink_name=tezu_vu"},
                                 env_, 5000ms);
        if (sink.code != 0) {
            return "no null sink: " + sink.err;
        }
        bool listed = testkit::waitFor(
            [&] {
                auto r = testkit::run({"pactl", "list", "short", "sources"}, env_, 3000ms);
                return r.out.find("tezu_vu.monitor") != std::string::npos;
            },
            10000ms);
        return listed ? "" : "the null sink's monitor did not appear";
    }

    const std::map<std::string, std::string>& env() const { return env_; }

private:
    fs::path runtime_;
    std::map<std::string, std::string> env_;
    std::vector<testkit::Process> processes_;
};

// A sine of `frequency` Hz at `amplitude` on the left and a quarter of the
// frequency on the right, so the left moves four times as much.
std::string tone(double seconds, double frequency, double amplitude) {
    std::vector<int16_t> s;
    size_t frames = size_t(seconds * 44100);
    for (size_t i = 0; i < frames; ++i) {
        double t = double(i) / 44100.0;
        s.push_back(int16_t(amplitude * std::sin(2 * M_PI * frequency * t)));
        s.push_back(int16_t(amplitude * std::sin(2 * M_PI * frequency / 4 * t)));
    }
    return wavbuilder::wav(2, 44100, s);
}

}  // namespace

TEST_F(VisHost, CaptureFollowsATonePlayedToTheSoundServer) {
    testkit::SessionBus bus;  // WirePlumber needs one
    SoundServer server(home.path() / "sound");
    std::string why = server.start();
    if (!why.empty()) {
        GTEST_SKIP() << "no sound server in this sandbox: " << why;
    }
    withSettingsLines();
    auto env = server.env();
    testkit::Process host({program(), "--capture", "--source", "tezu_vu.monitor"}, env);
    ASSERT_EQ(pty.readExactly(frame().size(), 10000ms), frame()) << host.err();

    std::string problem;
    // Nothing plays: the bars stay at zero.
    std::vector<Bars> quiet = parseBars(pty.readFor(600ms), &problem);
    ASSERT_EQ(problem, "");
    ASSERT_GT(quiet.size(), 10u) << "the capture delivered too few buffers: " << host.err();
    for (auto& b : quiet) {
        EXPECT_EQ(b, Bars(0, 0));
    }

    // A 2 kHz tone on the left, 500 Hz on the right, for two seconds.
    fs::path wav = writeWav("tone.wav", tone(2.0, 2000, 20000));
    testkit::Process player({"paplay", "--device=tezu_vu", wav.string()}, env);
    Bytes during;
    auto start = std::chrono::steady_clock::now();
    while (player.running() && std::chrono::steady_clock::now() - start < 8000ms) {
        Bytes b = pty.readFor(20ms);
        during.insert(during.end(), b.begin(), b.end());
    }
    EXPECT_EQ(player.wait(1000ms), 0) << player.err();
    std::vector<Bars> playing = parseBars(during, &problem);
    ASSERT_EQ(problem, "");
    int topLeft = 0;
    int topRight = 0;
    for (auto& [l, r] : playing) {
        topLeft = std::max(topLeft, l);
        topRight = std::max(topRight, r);
    }
    // About 75 levels of movement on the left and a quarter of it on the right.
    EXPECT_GE(topLeft, lengthOf(50)) << describe(playing);
    EXPECT_GE(topRight, lengthOf(8)) << describe(playing);
    EXPECT_LE(topRight, lengthOf(35)) << describe(playing);
    EXPECT_GT(topLeft, 2 * topRight) << describe(playing);

    // The tone has ended: the bars go back to zero, one level a buffer.
    std::vector<Bars> after = parseBars(pty.readFor(1500ms), &problem);
    ASSERT_EQ(problem, "");
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back(), Bars(0, 0)) << describe(after);

    host.terminate(SIGINT);
    EXPECT_EQ(host.wait(5000ms), 0) << host.err();
}

// The module's cable pulled mid-song and plugged back: the host's playing
// goes on at its pace, the plug-in stops writing, and when the device is
// back it opens it again and draws the frame, then the bars.
TEST_F(VisHost, APulledModuleComesBackWithItsFrameAndBars) {
    withSettingsLines();
    fs::path entry = home.path() / "Tezu" / "ports" / "serial2";
    auto module = std::make_unique<testkit::Pty>();
    module->link(entry);
    constexpr int kSeconds = 6;
    fs::path wav = writeWav("song.wav", wavbuilder::wav(2, 44100, loudFrames(kSeconds * 44100)));
    auto start = std::chrono::steady_clock::now();
    testkit::Process p({program(), "--wav", wav.string()});
    auto first = module->readUntil(testkit::concat({testkit::pluginStartBytes(), {0x12}}), 5000ms);
    ASSERT_TRUE(first.has_value()) << p.err();

    module.reset();
    ASSERT_TRUE(testkit::waitFor([&] { return p.err().find("went away") != std::string::npos; }))
        << p.err();
    EXPECT_NE(p.err().find("vis_TezuPlugin: serial2 (" + entry.string() +
                           ") went away; waiting for it to come back"),
              std::string::npos)
        << p.err();
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(p.running()) << "the host plays on";

    testkit::Pty back;
    fs::remove(entry);
    back.link(entry);
    Bytes returned = back.readExactly(testkit::pluginStartBytes().size() + 14 * 10, 5000ms);
    ASSERT_GE(returned.size(), testkit::pluginStartBytes().size()) << p.err();
    Bytes head(returned.begin(), returned.begin() + long(testkit::pluginStartBytes().size()));
    EXPECT_EQ(testkit::hex(head), testkit::hex(testkit::pluginStartBytes())) << "the frame first";
    std::string problem;
    std::vector<Bars> bars =
        parseBars(Bytes(returned.begin() + long(head.size()), returned.end()), &problem);
    EXPECT_EQ(problem, "");
    EXPECT_EQ(bars.size(), 10u) << "then the bars";
    EXPECT_NE(p.err().find("is back"), std::string::npos) << p.err();

    auto code = p.wait(10000ms);
    EXPECT_EQ(code, 0) << p.err();
    // Played at its own pace all along: the pull cost the host no time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(kSeconds + 3));
}

namespace {

// The time from a signal to the end of the process, with its exit code.
struct Stopped {
    std::optional<int> code;
    long ms = 0;
};

Stopped stopAndTime(testkit::Process& p, int signal) {
    auto start = std::chrono::steady_clock::now();
    p.terminate(signal);
    Stopped s;
    s.code = p.wait(5000ms);
    s.ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start)
                    .count());
    return s;
}

TEST_F(VisHost, AStopEndsItAtOnceWhileItWaitsForAPipesWriter) {
    withSettingsLines();
    fs::path pipe = home.path() / "sound.fifo";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        testkit::Process p({program(), "--wav", pipe.string()});
        // It waits for the writer that never comes.
        EXPECT_FALSE(p.wait(300ms).has_value()) << p.err();
        Stopped s = stopAndTime(p, signal);
        EXPECT_EQ(s.code, std::optional<int>(0)) << p.err();
        EXPECT_LT(s.ms, 1000);
        EXPECT_EQ(p.err().find("ending now"), std::string::npos) << p.err();
        EXPECT_TRUE(pty.drain().empty()) << "the module is not touched";
    }
}

TEST_F(VisHost, EndlessBytesAreRefusedAtOnce) {
    withSettingsLines();
    Outcome o = runToEnd({"--wav", "/dev/zero"}, 5000ms);
    EXPECT_EQ(o.code, std::optional<int>(1));
    EXPECT_NE(o.err.find("tezu-vishost: /dev/zero: not a RIFF WAVE file"), std::string::npos)
        << o.err;
    EXPECT_LT(o.took, 1000ms);
    EXPECT_TRUE(o.line.empty());
}

TEST_F(VisHost, ASoundFromAPipePlaysAsFromAFile) {
    withSettingsLines();
    fs::path pipe = home.path() / "sound.fifo";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // A quarter of a second of loud sound, written by another program.
    fs::path wav = writeWav("short.wav", wavbuilder::wav(2, 44100, loudFrames(11025)));
    testkit::Process writer(
        {"sh", "-c", "sleep 0.3; cat \"$0\" > \"$1\"", wav.string(), pipe.string()});
    Outcome o = runToEnd({"--wav", pipe.string()});
    EXPECT_EQ(o.code, std::optional<int>(0)) << o.err;
    ASSERT_GE(o.line.size(), frame().size());
    EXPECT_EQ(Bytes(o.line.begin(), o.line.begin() + frame().size()), frame());
    std::string problem;
    std::vector<Bars> bars =
        parseBars(Bytes(o.line.begin() + frame().size(), o.line.end()), &problem);
    EXPECT_EQ(problem, "");
    // 21 full buffers and a short one, then the run-down to (0, 0).
    ASSERT_GE(bars.size(), 22u) << describe(bars);
    EXPECT_EQ(bars[0], Bars(lengthOf(2), lengthOf(2)));
    EXPECT_EQ(bars.back(), Bars(0, 0));

    // Data before the format cannot wait in a stream: said, not played.
    testkit::Process second({"sh", "-c",
                             "printf 'RIFF\\044\\0\\0\\0WAVEdata\\004\\0\\0\\0abcd' > \"$0\"",
                             pipe.string()});
    Outcome late = runToEnd({"--wav", pipe.string()});
    EXPECT_EQ(late.code, std::optional<int>(1));
    EXPECT_NE(
        late.err.find("the WAV stream has its data before its fmt chunk: play it from a file"),
        std::string::npos)
        << late.err;
}

}  // namespace
