// The plug-in file as a host loads it: each test loads a fresh copy of
// vis_TezuPlugin.so, so it starts from the state the file has at load. The
// module's line is a pty linked as serialN in a scratch settings folder;
// alerts are recorded by a display backend of the test's own.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emulator/LcdModel.h"
#include "platform/Display.h"
#include "plugin/VisualizationPlugin.h"
#include "tests/plugin/settings_cases.h"
#include "tests/support/module_bytes.h"
#include "tests/support/recording_backend.h"
#include "tests/support/testkit.h"

namespace fs = std::filesystem;
using testkit::Bytes;
using namespace std::chrono_literals;

namespace {

using testkit::RecordingBackend;

// One loaded copy of the plug-in file: its own set of plug-in state.
class LoadedPlugin {
public:
    explicit LoadedPlugin(const fs::path& folder) {
        // The counter runs on for the whole process, so two copies loaded by one test in the same
        // folder get different names.
        static std::atomic<int> serial{0};
        fs::path copy = folder / ("vis_TezuPlugin-" + std::to_string(++serial) + ".so");
        fs::copy_file(testkit::binDir() / "vis_TezuPlugin.so", copy);
        // The loader hands back the library it already has when the same file is opened again, so
        // a separate copy is what gives a separate set of statics. RTLD_LOCAL keeps its symbols
        // from being used to resolve those of libraries loaded later.
        handle_ = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            // A constructor cannot use the ASSERT macros, so the failure is recorded and
            // newPlugin_ stays null, which makes make() return null.
            ADD_FAILURE() << "cannot load the plug-in: " << dlerror();
            return;
        }
        newPlugin_ = reinterpret_cast<NewPluginFunc>(dlsym(handle_, kNewPluginSymbol));
        EXPECT_NE(newPlugin_, nullptr);
    }
    ~LoadedPlugin() {
        // The objects' code, destructors included, lives in the library, so they have to go before
        // dlclose. Left to the member destructors, they would be destroyed after it.
        objects_.clear();
        if (handle_ != nullptr) {
            dlclose(handle_);
        }
    }
    // The returned pointer belongs to this holder and is valid until the holder goes. Callers that
    // do not care about the version get a local variable to catch it.
    VisualizationPlugin* make(uint32* version = nullptr) {
        uint32 ignored = 0;
        if (newPlugin_ == nullptr) {
            return nullptr;
        }
        objects_.emplace_back(newPlugin_(version ? version : &ignored));
        return objects_.back().get();
    }

private:
    void* handle_ = nullptr;
    NewPluginFunc newPlugin_ = nullptr;
    std::vector<std::unique_ptr<VisualizationPlugin>> objects_;
};

Bytes frame() {
    return testkit::pluginStartBytes();
}

// The length is worked out here rather than with the plug-in's own function, so an error there is
// not copied into the expected bytes. Level 10 gives 1080 / 100 = 10.
uint8 lengthOf(uint32 level) {
    return static_cast<uint8>(level * 108 / 100);
}

// The two bar commands of one drawing: left on row 1, right on row 2.
Bytes bars(uint32 left, uint32 right) {
    // One drawing is 14 bytes, which is where the reads of 14 and of 42, for three drawings, come
    // from. Both bars are sent even if just one level has changed.
    return {0x12, 0x00, 0x3C, 0x02, 0x13, lengthOf(left),  0x01,
            0x12, 0x00, 0x3C, 0x02, 0x13, lengthOf(right), 0x02};
}

// The raw level of this buffer is far above 100, so the left bar climbs by the full 2 on each call
// while the right one stays at 0.
std::vector<int16> loudLeft() {
    std::vector<int16> s;
    for (int i = 0; i < 512; ++i) {
        s.push_back(i % 2 == 0 ? int16(-32768) : int16(32767));
        s.push_back(0);
    }
    return s;
}

// A count of -1 means the real number of samples. Another value lets a test state a count that
// differs from the data.
struct Buffer {
    explicit Buffer(const std::vector<int16>& samples, int32 count = -1) : samples(samples) {
        record = {};
        // The record must point into the member; the parameter of the same name may be gone once
        // the constructor returns. For the same reason a copied Buffer would still point at the
        // samples of the one it was copied from.
        record.setSamples(this->samples.data());
        record.setSampleCount(count < 0 ? int32(this->samples.size()) : count);
    }
    std::vector<int16> samples;
    VisAudioInfoStruct record;
};

SongInfoStruct song(uint8 playing) {
    SongInfoStruct s{};
    s.playing = playing;
    return s;
}

// The speed belongs to the terminal and not to one descriptor, so a second open of the same device
// sees what the plug-in has set. O_NOCTTY keeps the device from becoming the test's controlling
// terminal.
speed_t outputSpeed(const testkit::Pty& pty) {
    int fd = ::open(pty.followerPath().c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    tcgetattr(fd, &t);
    ::close(fd);
    return cfgetospeed(&t);
}

class PluginTest : public ::testing::Test {
protected:
    // One session bus serves all tests of the suite.
    static void SetUpTestSuite() { bus = std::make_unique<testkit::SessionBus>(); }
    static void TearDownTestSuite() { bus.reset(); }

    // Members are set up in the order of their declaration, so home has to stand before configHome
    // for its path to exist here. The variable leads the plug-in to the settings file and the
    // ports inside the scratch folder.
    PluginTest() : configHome("XDG_CONFIG_HOME", home.path().string()) {}

    void SetUp() override {
        auto recording = std::make_unique<RecordingBackend>();
        // The pointer is taken before the move, because the display code owns the backend
        // afterwards.
        backend = recording.get();
        tezu::display::setBackend(std::move(recording));
        for (int i = 0; i < 4; ++i) {
            // Ports are numbered from 1 and the array from 0, so ptys[0] is serial1.
            ptys[i].link(home.path() / "Tezu" / "ports" / ("serial" + std::to_string(i + 1)));
        }
    }

    void writeSettings(const std::string& content) {
        testkit::writeFile(home.path() / "Tezu_settings", content);
    }

    // Brings a plug-in up on serial1 and takes the frame off the line.
    VisualizationPlugin* ready(LoadedPlugin& file) {
        writeSettings("ser:1\nbaud:19200\n");
        VisualizationPlugin* p = file.make();
        EXPECT_TRUE(p->Init());
        // Taking the frame off here means that the next read in the test starts at the first bar
        // byte.
        EXPECT_EQ(ptys[0].readExactly(frame().size(), 2000ms), frame());
        return p;
    }

    // Every byte the four lines got since the last look.
    std::array<Bytes, 4> lines() {
        std::array<Bytes, 4> out;
        for (int i = 0; i < 4; ++i) {
            // The first line gets the longer wait. Bytes sent to the others arrive during it, so a
            // short look is enough for them.
            out[i] = ptys[i].readFor(i == 0 ? 30ms : 5ms);
        }
        return out;
    }

    static inline std::unique_ptr<testkit::SessionBus> bus;
    testkit::TempDir home;
    testkit::ScopedEnv configHome;
    testkit::Pty ptys[4];
    RecordingBackend* backend = nullptr;
};

}  // namespace

// A row passes when the result of Init, the alerts, the bytes on the four lines and the line speed
// all agree with the table. The settings are written before the load, and the copy loaded for each
// row carries no port or level over from the row before.
TEST_F(PluginTest, SettingsFilesThroughInit) {
    for (const auto& row : plugincases::settingsCases()) {
        SCOPED_TRACE(row.name);
        // The backend lives for the whole test, so alerts of the previous row would be counted
        // again.
        backend->alerts.clear();
        writeSettings(row.content);
        LoadedPlugin file(home.path());
        VisualizationPlugin* plugin = file.make();
        ASSERT_NE(plugin, nullptr);

        // Init reports success exactly when no alert is expected.
        EXPECT_EQ(plugin->Init(), row.alerts.empty());
        EXPECT_EQ(backend->texts(), row.alerts);
        for (auto& alert : backend->alerts) {
            EXPECT_EQ(alert.title, "Tezu");
            EXPECT_EQ(alert.buttons, std::vector<std::string>{"OK"});
            EXPECT_EQ(alert.type, 1);  // B_INFO_ALERT
        }
        auto got = lines();
        for (int i = 0; i < 4; ++i) {
            // An openedPort of 0 matches none of the four, so silence is then expected on all
            // lines. Comparing hex text makes a mismatch readable.
            EXPECT_EQ(testkit::hex(got[i]),
                      testkit::hex(i + 1 == row.openedPort ? frame() : Bytes{}))
                << "serial" << i + 1;
        }
        if (row.openedPort != 0) {
            // The port number becomes an array index by subtracting 1, which is why rows with port
            // 0 are kept out.
            EXPECT_EQ(outputSpeed(ptys[row.openedPort - 1]), row.baudrate == 9600 ? B9600 : B19200);
        }
        plugin->Cleanup();
    }
}

// A settings file kept with the tests goes through the same path as the generated ones, with
// another port and rate than ready() uses.
TEST_F(PluginTest, TheFixtureOpensSerial2At9600) {
    testkit::writeFile(
        home.path() / "Tezu_settings",
        testkit::readFile(std::filesystem::path(PLUGIN_FIXTURES) / "Tezu_settings_with_lines"));
    LoadedPlugin file(home.path());
    VisualizationPlugin* plugin = file.make();
    EXPECT_TRUE(plugin->Init());
    EXPECT_TRUE(backend->texts().empty());
    EXPECT_EQ(ptys[1].readExactly(frame().size(), 2000ms), frame());
    EXPECT_EQ(outputSpeed(ptys[1]), B9600);
    plugin->Cleanup();
}

// A module fresh from power-up scrolls when its last cell is written; the
// plug-in's own start must leave the frame standing on it, and the bars
// must land beside the L and R.
TEST_F(PluginTest, TheFrameStandsOnAModuleFreshFromPowerUp) {
    emulator::LcdModel module;
    // These two checks make sure that the emulator begins in the state that could spoil the frame;
    // without them the test could pass for no reason.
    ASSERT_TRUE(module.scroll());  // as the module powers up
    ASSERT_TRUE(module.wrap());
    writeSettings("ser:1\nbaud:19200\n");
    LoadedPlugin file(home.path());
    VisualizationPlugin* plugin = file.make();
    ASSERT_TRUE(plugin->Init());
    Bytes start = ptys[0].readExactly(frame().size(), 2000ms);
    module.feed(start.data(), start.size());
    EXPECT_EQ(module.text(),
              "    ::vu-meter::    \n"
              "L                   \n"
              "R                   \n"
              "                    \n");

    Buffer loud(loudLeft());
    plugin->Render(&loud.record);
    Bytes drawn = ptys[0].readExactly(14, 2000ms);
    // The bytes go on to the emulator, so a wrong drawing has to end the test here. The first loud
    // buffer can raise the bar from 0 to no more than 2.
    ASSERT_EQ(drawn, bars(2, 0));
    module.feed(drawn.data(), drawn.size());
    // Twenty cells and the line break make 21 characters. The top line is still in place, so
    // drawing the bars has not scrolled the display.
    EXPECT_EQ(module.text().substr(0, 21), "    ::vu-meter::    \n");
    EXPECT_EQ(module.cell(1, 0).code, 'L');
    EXPECT_EQ(module.cell(2, 0).code, 'R');
    EXPECT_TRUE(module.cell(1, 2).isBar);
    // Level 2 gives the length 2 * 108 / 100 = 2, which falls within the first cell of the bar.
    EXPECT_EQ(module.cell(1, 2).barColumns, 2);
    plugin->Cleanup();
}

TEST_F(PluginTest, NoSettingsFileOpensNoPort) {
    // What is not a regular file counts as no file: the reader neither waits
    // for a pipe's writer nor reads endless bytes from a device.
    std::filesystem::path path = home.path() / "Tezu_settings";
    struct Row {
        const char* name;
        std::function<void()> make;
    } rows[] = {
        {"no file", [] {}},
        {"a named pipe", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path); }},
        {"a folder", [&] { std::filesystem::create_directory(path); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        backend->alerts.clear();
        // This removes whatever the previous row has put there. A symbolic link is removed itself
        // and not followed, so /dev/zero is not touched.
        std::filesystem::remove_all(path);
        row.make();
        LoadedPlugin file(home.path());
        VisualizationPlugin* plugin = file.make();
        // The deadline turns a read that blocks or does not end into a failed row instead of a
        // hanging test run.
        EXPECT_FALSE(testkit::withinDeadline(row.name, [&] { return plugin->Init(); }));
        EXPECT_EQ(backend->texts(), std::vector<std::string>{"Can't read config-file!"});
        for (auto& bytes : lines()) {
            EXPECT_TRUE(bytes.empty());
        }
        plugin->Cleanup();
    }
}

// A missing entry and a link that leads nowhere must look the same to the user. The port is valid
// in the settings, so the settings themselves raise no alert.
TEST_F(PluginTest, MissingOrDanglingDeviceGivesOneOpenAlert) {
    writeSettings("ser:3\nbaud:9600\n");
    // This removes the link alone; the pty behind it stays open in the fixture.
    fs::remove(home.path() / "Tezu" / "ports" / "serial3");
    {
        LoadedPlugin file(home.path());
        EXPECT_FALSE(file.make()->Init());
        EXPECT_EQ(backend->texts(), std::vector<std::string>{"Can't open comport!"});
    }
    backend->alerts.clear();
    // The name exists again, but opening it fails because the target does not. A check of the name
    // alone would miss this case.
    fs::create_symlink(home.path() / "nowhere", home.path() / "Tezu" / "ports" / "serial3");
    {
        LoadedPlugin file(home.path());
        EXPECT_FALSE(file.make()->Init());
        EXPECT_EQ(backend->texts(), std::vector<std::string>{"Can't open comport!"});
    }
}

TEST_F(PluginTest, EntryPointAndFixedAnswers) {
    LoadedPlugin file(home.path());
    // The starting value differs from the expected 1, so the check below proves that the entry
    // point has written it.
    uint32 version = 77;
    VisualizationPlugin* plugin = file.make(&version);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(plugin->GetFlags(), 1u);
    EXPECT_FALSE(plugin->About(true));
    EXPECT_FALSE(plugin->About(false));
    EXPECT_FALSE(plugin->Prefs(true));
    EXPECT_FALSE(plugin->Prefs(false));
    VisGUIInfoStruct gui{};
    EXPECT_FALSE(plugin->Draw(&gui));
    EXPECT_STREQ(plugin->shortName, "Tezu-Plugin");
    std::string longName = plugin->longName;
    EXPECT_EQ(longName.rfind("Tezu-Plugin", 0), 0u);
    // The long name has to start with the short one and carry something more, but the rest of its
    // text is left open.
    EXPECT_GT(longName.size(), std::string("Tezu-Plugin").size());
    EXPECT_EQ(plugin->hostValue, 0u);
    EXPECT_EQ(plugin->hostByte, 0);
    EXPECT_TRUE(backend->alerts.empty());
}

// A usable settings file is in place, so the silence comes from Init not having been called.
// Render still answers true, and the end of a song must not send a fall-off either.
TEST_F(PluginTest, RenderBeforeInitWritesNothing) {
    writeSettings("ser:1\nbaud:19200\n");
    LoadedPlugin file(home.path());
    VisualizationPlugin* plugin = file.make();
    Buffer loud(loudLeft());
    EXPECT_TRUE(plugin->Render(&loud.record));
    SongInfoStruct ended = song(0);
    plugin->SongInfo(&ended);
    for (auto& bytes : lines()) {
        EXPECT_TRUE(bytes.empty());
    }
}

TEST_F(PluginTest, RenderAfterCleanupWritesNothing) {
    LoadedPlugin file(home.path());
    VisualizationPlugin* plugin = ready(file);
    Buffer loud(loudLeft());
    plugin->Render(&loud.record);
    EXPECT_EQ(ptys[0].readExactly(14, 2000ms), bars(2, 0));
    plugin->Cleanup();
    // The level stands at 2 after the first drawing, so a fall-off would have bars to send if
    // Cleanup had left the port in use.
    EXPECT_TRUE(plugin->Render(&loud.record));
    SongInfoStruct ended = song(0);
    plugin->SongInfo(&ended);
    for (auto& bytes : lines()) {
        EXPECT_TRUE(bytes.empty());
    }
}

// Five loud buffers draw 2, 4, 6, 8 and 10, then three silent ones draw 9, 8 and 7. That is eight
// drawings or 112 bytes, compared in one piece so that their order counts too.
TEST_F(PluginTest, BarsRiseByTwoAndFallByOne) {
    LoadedPlugin file(home.path());
    VisualizationPlugin* plugin = ready(file);
    Buffer loud(loudLeft());
    Buffer silent(std::vector<int16>(1024, 0));
    Bytes expected;
    for (uint32 level = 2; level <= 10; level += 2) {
        EXPECT_TRUE(plugin->Render(&loud.record));
        expected = testkit::concat({expected, bars(level, 0)});
    }
    for (uint32 level = 9; level >= 7; --level) {
        plugin->Render(&silent.record);
        expected = testkit::concat({expected, bars(level, 0)});
    }
    EXPECT_EQ(testkit::hex(ptys[0].readExactly(expected.size(), 2000ms)), testkit::hex(expected));
    // Nothing may follow: one Render call makes one drawing.
    EXPECT_TRUE(ptys[0].readFor(20ms).empty());
    plugin->Cleanup();
}

// The fall-off counts down levels apart from the one Render continues from. After 6 it draws 5 to
// 0 and a second call finds nothing left to lower, yet the next silent buffer draws 5, one below
// the last level Render had drawn.
TEST_F(PluginTest, SongEndRunsTheFallOffAndRenderResumesFromTheEarlierLevel) {
    LoadedPlugin file(home.path());
    VisualizationPlugin* plugin = ready(file);
    Buffer loud(loudLeft());
    for (int i = 0; i < 3; ++i) {
        plugin->Render(&loud.record);
    }
    EXPECT_EQ(ptys[0].readExactly(42, 2000ms),
              testkit::concat({bars(2, 0), bars(4, 0), bars(6, 0)}));

    SongInfoStruct playing = song(1);
    // A song that is playing must not start the fall-off, even though the bar stands at 6.
    plugin->SongInfo(&playing);
    EXPECT_TRUE(ptys[0].readFor(20ms).empty());

    SongInfoStruct ended = song(0);
    plugin->SongInfo(&ended);
    Bytes fall =
        testkit::concat({bars(5, 0), bars(4, 0), bars(3, 0), bars(2, 0), bars(1, 0), bars(0, 0)});
    EXPECT_EQ(testkit::hex(ptys[0].readExactly(fall.size(), 2000ms)), testkit::hex(fall));

    plugin->SongInfo(&ended);  // both at zero: nothing more
    EXPECT_TRUE(ptys[0].readFor(20ms).empty());

    Buffer silent(std::vector<int16>(1024, 0));
    plugin->Render(&silent.record);  // falls from the 6 drawn before the fall-off
    EXPECT_EQ(ptys[0].readExactly(14, 2000ms), bars(5, 0));
    plugin->Cleanup();
}

TEST_F(PluginTest, ShortBuffersAreNeverReadPastTheirEnd) {
    LoadedPlugin file(home.path());
    VisualizationPlugin* plugin = ready(file);
    // Exactly as many values on the heap as the record says, so a read
    // past them is caught by the address sanitizer.
    auto exact = [](std::initializer_list<int16> values) {
        std::unique_ptr<int16[]> p(new int16[values.size()]);
        std::copy(values.begin(), values.end(), p.get());
        return p;
    };
    // The first sample moves each channel by 24576 from 0 and the second repeats it, so both raw
    // levels are exactly 1.
    auto two = exact({24576, -24576, 24576, -24576});  // one level of movement each
    VisAudioInfoStruct record{};
    record.setSamples(two.get());
    record.setSampleCount(4);
    plugin->Render(&record);

    record.setSampleCount(0);  // nothing supplied: silence
    plugin->Render(&record);

    record.setSamples(nullptr);
    record.setSampleCount(1024);
    plugin->Render(&record);

    auto one = exact({30000});  // half a frame: the right sample repeats 0
    record.setSamples(one.get());
    // With a single value the right channel has no sample at all, so it stays at 0 while 30000 /
    // 24576 gives the left one level 1.
    record.setSampleCount(1);
    plugin->Render(&record);

    // A negative count is treated as silence, although the pointer is still valid.
    record.setSampleCount(-5);
    plugin->Render(&record);

    // A host that says more than a buffer: only 1024 values are read.
    std::unique_ptr<int16[]> full(new int16[1024]);
    auto loud = loudLeft();
    std::copy(loud.begin(), loud.end(), full.get());
    record.setSamples(full.get());
    record.setSampleCount(100000);
    plugin->Render(&record);

    // The third call has a null pointer and the fifth a negative count; both must still draw, with
    // level 0. The last call sees full-scale movement, and the rise limit holds it at 2.
    Bytes expected =
        testkit::concat({bars(1, 1), bars(0, 0), bars(0, 0), bars(1, 0), bars(0, 0), bars(2, 0)});
    EXPECT_EQ(testkit::hex(ptys[0].readExactly(expected.size(), 2000ms)), testkit::hex(expected));
    plugin->Cleanup();
}

// The port is opened before the rate is set, and the failure of the second step does not close it
// again. Init returns false, but a host that goes on rendering still gets its bars.
TEST_F(PluginTest, AFailedInitStillDrawsOnThePortItOpened) {
    writeSettings("ser:2\n");  // opens serial2, then the rate is missing
    LoadedPlugin file(home.path());
    VisualizationPlugin* plugin = file.make();
    EXPECT_FALSE(plugin->Init());
    EXPECT_EQ(backend->texts(), std::vector<std::string>{"Can't set baudrate!"});
    Buffer loud(loudLeft());
    plugin->Render(&loud.record);
    // The first 14 bytes on the line are already bars, so no frame was sent before Init gave up.
    EXPECT_EQ(ptys[1].readExactly(14, 2000ms), bars(2, 0));
    plugin->Cleanup();
}

// The levels belong to the loaded library and not to the object, so what one object draws decides
// where another one's fall-off begins.
TEST_F(PluginTest, ObjectsOfOneFileShareTheLevelsAndFilesDoNot) {
    LoadedPlugin file(home.path());
    VisualizationPlugin* first = ready(file);
    Buffer loud(loudLeft());
    for (int i = 0; i < 3; ++i) {
        first->Render(&loud.record);
    }
    EXPECT_EQ(ptys[0].readExactly(42, 2000ms).size(), 42u);

    // A second object of the same file runs the fall-off from the first's levels.
    VisualizationPlugin* second = ready(file);
    SongInfoStruct ended = song(0);
    second->SongInfo(&ended);
    Bytes fall =
        testkit::concat({bars(5, 0), bars(4, 0), bars(3, 0), bars(2, 0), bars(1, 0), bars(0, 0)});
    EXPECT_EQ(testkit::hex(ptys[0].readExactly(fall.size(), 2000ms)), testkit::hex(fall));

    // Another copy of the file has levels of its own, still at zero.
    LoadedPlugin other(home.path());
    // The first file's level is raised again, so it is not zero when the other file's fall-off
    // runs. If the two shared their levels, bars would appear on the line.
    for (int i = 0; i < 3; ++i) {
        first->Render(&loud.record);
    }
    EXPECT_EQ(ptys[0].readExactly(42, 2000ms).size(), 42u);
    VisualizationPlugin* third = ready(other);
    third->SongInfo(&ended);
    // Both files use serial1, so a drawing from either would show up here.
    EXPECT_TRUE(ptys[0].readFor(30ms).empty());
    first->Cleanup();
    second->Cleanup();
    third->Cleanup();
}

// The fake tray prints a line for each look-up and the code of any other message, so its output
// shows both what was sent and in which order. Without the item the first look-up already ends the
// exchange.
TEST_F(PluginTest, DeskbarProbeSendsTestOnlyWhenTheTrayHoldsTezu) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::string heard;
    };
    // HasItem and GetItemInfo each look the item up; 'test' follows when both found it.
    std::vector<Row> rows = {
        {"TrayHoldsTezu", {PLUGIN_FAKE_DESKBAR}, "ready\nlookup\nlookup\ntest, 0 fields\n"},
        {"TrayWithoutTezu", {PLUGIN_FAKE_DESKBAR, "--empty"}, "ready\nlookup\n"},
    };
    writeSettings("ser:1\nbaud:19200\n");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testkit::Process tray(row.args);
        // The tray must have its name on the bus before Init looks for it; otherwise the probe
        // would find no tray and the row would fail by chance.
        ASSERT_TRUE(testkit::waitFor([&] { return tray.out().find("ready") != std::string::npos; }))
            << tray.err();
        LoadedPlugin file(home.path());
        VisualizationPlugin* plugin = file.make();
        EXPECT_TRUE(plugin->Init());
        EXPECT_EQ(ptys[0].readExactly(frame().size(), 2000ms), frame());
        // The result is not used: if the wait runs out, the comparison below fails and shows what
        // did arrive.
        testkit::waitFor([&] { return tray.out().size() >= row.heard.size(); }, 3000ms);
        std::this_thread::sleep_for(100ms);  // nothing more may come
        EXPECT_EQ(tray.out(), row.heard);
        plugin->Cleanup();
    }
}

// The module's device goes away mid-song: Render writes nothing and waits
// for nothing, no alert comes, and when the device is back the plug-in
// opens it again and draws its frame before the next bars.
TEST_F(PluginTest, APulledModuleIsWaitedForAndGetsItsFrameBack) {
    fs::path entry = home.path() / "Tezu" / "ports" / "serial1";
    // This pty is held by a pointer so that it can be closed in the middle of the test. The
    // fixture's own serial1 link has to go first to make room for it.
    auto module = std::make_unique<testkit::Pty>();
    fs::remove(entry);
    module->link(entry);
    LoadedPlugin file(home.path());
    writeSettings("ser:1\nbaud:19200\n");
    VisualizationPlugin* plugin = file.make();
    ASSERT_TRUE(plugin->Init());
    ASSERT_EQ(module->readExactly(frame().size()), frame());
    Buffer loud(loudLeft());
    plugin->Render(&loud.record);
    ASSERT_EQ(module->readExactly(14).size(), 14u);

    // Closing the pty takes the device from under the open port, and removing the entry makes
    // attempts to open it again fail too.
    module.reset();
    fs::remove(entry);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) {
        EXPECT_TRUE(plugin->Render(&loud.record));
    }
    // Two hundred calls within two seconds leave 10 ms for each on average, so a wait of any
    // length in Render would soon add up past the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "the host's thread is never held";
    EXPECT_TRUE(backend->texts().empty()) << "no alert: nobody chose anything";

    testkit::Pty back;
    back.link(entry);
    Bytes got;
    ASSERT_TRUE(testkit::waitFor([&] {
        // Render is called again and again because the plug-in gets its chance to reopen the port
        // there. The bytes are collected over several short reads, as the frame and the bars need
        // not arrive together.
        plugin->Render(&loud.record);
        Bytes more = back.readFor(10ms);
        got.insert(got.end(), more.begin(), more.end());
        // At least one whole frame and one drawing are needed before the checks below may index
        // into the bytes.
        return got.size() >= frame().size() + 14;
    }));
    EXPECT_EQ(testkit::hex(Bytes(got.begin(), got.begin() + long(frame().size()))),
              testkit::hex(frame()));
    // The comparison stops at the first byte after the frame, which shows that a bar command
    // follows. The level in it is left unchecked.
    EXPECT_EQ(got[frame().size()], 0x12) << "then the bars";
    EXPECT_TRUE(backend->texts().empty());
    plugin->Cleanup();
}
