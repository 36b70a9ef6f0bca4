// What each menu entry does: the replicant attached to a real window with a
// pty as its module, clicked through the window's queue as the tray host
// clicks it, its pop-up answered from the test's thread through the headless
// backend, as the menu verb answers it.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/Controls.h"
#include "platform/Headless.h"
#include "platform/Menu.h"
#include "platform/MessageRunner.h"
#include "platform/Window.h"
#include "replicant/Icon.h"
#include "replicant/State.h"
#include "replicant/Tezu.h"
#include "tests/menus/mailbox.h"
#include "tests/support/testkit.h"

using namespace std::chrono_literals;
using testkit::Bytes;

namespace {

using tezu::display::MenuEntry;
using tezu::display::MenuRequest;

Bytes standbyBytes() {
    // The pty delivers a plain stream of bytes, so the two writes of standby, the zero level and
    // the 0x02, are joined here.
    return {0x0E, 0x00, 0x02};
}

// What initDisplay sends with the given levels: 93 bytes.
Bytes startupBytes(int32 contrast, int32 brightness) {
    // The commands come to 13 bytes and the four rows to 80. The levels are parameters because a
    // restart sends whatever is set at that moment.
    Bytes b = {0x0F, uint8(contrast),
               0x0E, uint8(brightness),
               0x03, 0x04,
               0x10, 0x14,
               0x01, 0x16,
               0xFF, 0x01,
               0x10};
    for (const char* row : {" ================== ", "        Tezu        ", "        V0.4        ",
                            " ================== "}) {
        // The range takes exactly 20 characters from each literal, so a row must not be shorter
        // than that.
        b.insert(b.end(), row, row + 20);
    }
    return b;
}

std::vector<std::string> split(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t slash = path.find('/', start);
        // For the last part slash is npos, and substr cuts the huge count down to what is left.
        // "Settings/Brightness/80%" gives three parts; an empty path gives one empty part, and so
        // click tests for an empty path before it gets here.
        parts.push_back(path.substr(start, slash - start));
        if (slash == std::string::npos) {
            return parts;
        }
        start = slash + 1;
    }
}

// The indices of the entry at PATH, or nothing.
std::optional<std::vector<int>> indicesOf(const std::vector<MenuEntry>& top,
                                          const std::string& path) {
    std::vector<int> indices;
    // Each label is looked up in one level of the menu, and the search then moves to the children
    // of the entry it found. The result holds one index per label, the form in which answerPopUp
    // takes the choice.
    const std::vector<MenuEntry>* level = &top;
    for (const std::string& label : split(path)) {
        bool found = false;
        for (size_t i = 0; i < level->size() && !found; ++i) {
            if (!(*level)[i].separator && (*level)[i].label == label) {
                indices.push_back(int(i));
                // Once found is set the loop must do no more work, because level may already point
                // to the children, to which the index i does not belong.
                found = true;
                if (!(*level)[i].children.empty()) {
                    level = &(*level)[i].children;
                }
            }
        }
        if (!found) {
            return std::nullopt;
        }
    }
    return indices;
}

const MenuEntry* entryAt(const std::vector<MenuEntry>& top, const std::string& path) {
    // The pointer returned leads into the caller's entries, so the MenuRequest they came from has
    // to be kept for as long as it is used.
    auto indices = indicesOf(top, path);
    if (!indices) {
        return nullptr;
    }
    const MenuEntry* e = nullptr;
    const std::vector<MenuEntry>* level = &top;
    for (int i : *indices) {
        e = &(*level)[size_t(i)];
        level = &e->children;
    }
    return e;
}

class MenuActions : public ::testing::Test {
protected:
    void SetUp() override {
        // The default file with a page interval of 20 seconds: no page step
        // comes while a test runs, so every byte on the line is an action's.
        std::string file = testkit::readFile(testkit::fixture("settings/Tezu_settings.default"));
        // Two characters replace two, so every field behind them stays at its offset. The file
        // must be written before the replicant is attached, since the levels and the interval are
        // taken from it.
        file.replace(54, 2, "20");
        testkit::writeFile(desk.settingsFile(), file);
        // The pty takes the place of the device behind com1. No entry is made for serial2, which
        // is how the tests get a port that does not open.
        pty.link(desk.portsDir() / "serial1");
        window = new BWindow(BRect(0, 0, 15, 15), "shelf", B_NO_BORDER_WINDOW_LOOK,
                             B_NORMAL_WINDOW_FEEL, 0);
        window->Run();
        tezu = new Tezu();
        // The window's thread is already running, so the view is added under the lock.
        window->Lock();
        window->AddChild(tezu);
        window->Unlock();
        // This checks the levels of the default file, 55 and 50, and also empties the line, so
        // that the next bytes a test reads come from its own clicks.
        ASSERT_EQ(testkit::hex(pty.readExactly(93)), testkit::hex(startupBytes(55, 50)));
        backend = tezu::display::headless();
        ASSERT_NE(backend, nullptr);
    }
    void TearDown() override {
        // Preferences windows opened by a test are closed through the same request a display would
        // send, and the wait makes sure they are gone before the next test counts windows. The
        // shelf window is run but not shown and is quit separately below.
        for (BWindow* w : backend->windows()) {
            tezu::controls::requestClose(tezu::controls::windowMessenger(w));
        }
        testkit::waitFor([&] { return backend->windows().empty(); });
        window->Lock();
        window->Quit();
    }

    // Clicks the icon and answers the pop-up with the entry at `path` (empty:
    // dismissed). Returns the menu that was shown, once MouseDown is done.
    MenuRequest click(const std::string& path) {
        BMessenger view(tezu);
        BMessage down(B_MOUSE_DOWN);
        down.AddPoint("where", BPoint(3, 4));
        // The message is posted without waiting for a reply: MouseDown stays in the pop-up until
        // it is answered, and the answer has to come from this same thread.
        EXPECT_EQ(view.SendMessage(&down, BMessenger(), 0), B_OK);
        std::optional<MenuRequest> open = backend->waitForPopUp(5000000);
        if (!open) {
            // A function that returns a value cannot use the ASSERT macros, so the failure is
            // recorded and an empty request is returned.
            ADD_FAILURE() << "no pop-up for " << path;
            return {};
        }
        // With no choice set the pop-up is dismissed. That also happens for a path that matches no
        // entry, after the failure is noted, so that MouseDown is released and the test does not
        // hang.
        std::optional<std::vector<int>> choice;
        if (!path.empty()) {
            choice = indicesOf(open->entries, path);
            EXPECT_TRUE(choice.has_value()) << "no entry " << path;
        }
        EXPECT_TRUE(backend->answerPopUp(choice));
        // The view's queue is worked in order: the answer to this comes
        // after MouseDown has returned.
        BMessage ping(fourcc("ping")), reply;
        EXPECT_EQ(view.SendMessage(&ping, &reply, 5000000, 5000000), B_OK);
        // The entries are those shown before the choice took effect. To see a mark or an enabled
        // state that a click has changed, a test has to open the menu once more.
        return *open;
    }

    template <typename T>
    T locked(T& value) {
        // The settings and flags are globals that the window's thread changes, so they are copied
        // under its lock and compared outside it.
        window->Lock();
        T copy = value;
        window->Unlock();
        return copy;
    }
    std::vector<uint8> drawn() {
        window->Lock();
        std::vector<uint8> canvas = tezu->canvas();
        window->Unlock();
        return canvas;
    }

    // SetUp puts the pty's link into a folder of desk. Members are destroyed in reverse order, so
    // desk, declared first, outlives pty.
    testkit::Desk desk;
    testkit::Pty pty;
    BWindow* window = nullptr;
    Tezu* tezu = nullptr;
    tezu::display::HeadlessBackend* backend = nullptr;
};

TEST_F(MenuActions, TheMenuOpensWhereTheClickWasAndDismissingChangesNothing) {
    std::string before = testkit::readFile(desk.settingsFile());
    MenuRequest shown = click("");
    EXPECT_EQ(shown.title, "Tezu");
    EXPECT_EQ(shown.where, BPoint(3, 4)) << "the view sits at the screen's origin here";
    EXPECT_TRUE(shown.radio);
    // Waiting 300 ms for silence is the only way to show that nothing was sent, and the long page
    // interval from SetUp keeps page steps out of that time.
    EXPECT_EQ(testkit::hex(pty.readFor(300ms)), "");
    EXPECT_TRUE(locked(running));
    EXPECT_FALSE(locked(paused));
    EXPECT_EQ(locked(brightness), 50);
    EXPECT_EQ(testkit::readFile(desk.settingsFile()), before);
}

TEST_F(MenuActions, AClickThatWaitedOpensTheMenuWhereItWasAndNamesItself) {
    // The tray host's click: the point in the view, the same point on the
    // screen and the backend's serial. It waits in the queue while the
    // window is busy, as behind an alert.
    window->Lock();
    // The two points put the view's origin at (503 - 3, 14 - 4) = (500, 10) on the screen.
    BMessage down(B_MOUSE_DOWN);
    down.AddPoint("where", BPoint(3, 4));
    down.AddPoint("screen_where", BPoint(503, 14));
    down.AddInt64("click", 42);
    EXPECT_EQ(BMessenger(tezu).SendMessage(&down, BMessenger(), 0), B_OK);
    // The lock is held during the sleep, so the click stays in the queue and the menu can only
    // open after the Unlock.
    std::this_thread::sleep_for(300ms);
    window->Unlock();
    std::optional<MenuRequest> open = backend->waitForPopUp(5000000);
    ASSERT_TRUE(open.has_value());
    EXPECT_EQ(open->where, BPoint(503, 14));
    EXPECT_EQ(open->click, 42u);
    EXPECT_TRUE(backend->answerPopUp(std::nullopt));
    // A click without either says so too: no serial, and the view's origin
    // stays where the last click put it.
    MenuRequest shown = click("");
    EXPECT_EQ(shown.click, 0u);
    // The click at (3, 4) is added to the remembered origin (500, 10), which gives (503, 14)
    // again.
    EXPECT_EQ(shown.where, BPoint(503, 14));
}

TEST_F(MenuActions, TheToolTipFollowsTheLinksState) {
    // The tip shows the device the link leads to and not the link's own path, so the expected text
    // is built from the link's target.
    std::string device = std::filesystem::read_symlink(desk.portsDir() / "serial1").string();
    auto tip = [&] {
        window->Lock();
        std::string text = tezu->ToolTipText();
        window->Unlock();
        return text;
    };
    // The text may lag behind a click, so it is polled for up to two seconds and not read once.
    auto says = [&](const std::string& text) { return testkit::waitFor([&] { return tip() == text; }, 2000ms); };
    std::string start = "Tezu: com1 " + device + ", 19200 bit/s, ";
    EXPECT_TRUE(says(start + "start-up screen")) << tip();
    click("LCD off");
    EXPECT_TRUE(says(start + "LCD off")) << tip();
    click("LCD on");
    EXPECT_TRUE(says(start + "start-up screen")) << tip();
    click("Pause");
    EXPECT_TRUE(says(start + "paused on start-up screen")) << tip();
    // Nothing behind serial2: the port fails, and the device it names is the ports folder's entry.
    click("Settings/Comport/com2");
    EXPECT_TRUE(says("Tezu: com2 " + (desk.portsDir() / "serial2").string() + ", port failed")) << tip();
}

TEST_F(MenuActions, SettingsThatRestartTheLink) {
    std::string before = testkit::readFile(desk.settingsFile());
    struct Row {
        const char* path;
        // The captureless lambdas read the globals directly, so they are called only while the
        // window is locked.
        std::function<bool()> applied;
    } rows[] = {
        {"Settings/Brightness/80%", [] { return brightness == 80; }},
        {"Settings/Contrast/10%", [] { return contrast == 10; }},
        {"Settings/Brightness/0%", [] { return brightness == 0; }},
        {"Settings/Contrast/100%", [] { return contrast == 100; }},
        {"Settings/Delay/10 sec", [] { return toggletime == 10; }},
        {"Settings/Delay/3 sec", [] { return toggletime == 3; }},
        {"Settings/Baudrate/9600 bps", [] { return baudrate == 9600; }},
        {"Settings/Baudrate/19200 bps", [] { return baudrate == 19200; }},
        {"Settings/Delay/20 sec", [] { return toggletime == 20; }},
        {"Settings/Delay/20 sec",
         [] { return toggletime == 20; }},  // already marked: restarts all the same
        {"Settings/Comport/com1", [] { return serialport == 1; }},
    };
    for (auto& row : rows) {
        click(row.path);
        window->Lock();
        bool applied = row.applied();
        // Each restart darkens the module and then starts it afresh, 3 + 93 = 96 bytes. The levels
        // are read after the click, and earlier rows still count: the first row expects contrast
        // 55 with brightness 80.
        Bytes expected = testkit::concat({standbyBytes(), startupBytes(contrast, brightness)});
        bigtime_t toggle = 0;
        // The runner is asked for its interval under the lock as well. It counts in microseconds,
        // so 3 seconds must read as 3000000.
        tezu->toglRunner->GetInfo(&toggle, nullptr);
        int32 seconds = toggletime;
        window->Unlock();
        EXPECT_TRUE(applied) << row.path;
        // Reading all 96 bytes also leaves the line empty for the next row.
        EXPECT_EQ(testkit::hex(pty.readExactly(expected.size())), testkit::hex(expected))
            << row.path;
        EXPECT_EQ(toggle, bigtime_t(seconds) * 1000000) << row.path;
        EXPECT_TRUE(locked(running)) << row.path;
        EXPECT_FALSE(locked(paused)) << row.path;
    }
    EXPECT_EQ(testkit::readFile(desk.settingsFile()), before) << "the menu writes no file";
}

TEST_F(MenuActions, APortThatDoesNotOpenTakesTheLinkDownAndAnotherBringsItBack) {
    // The backend keeps its alerts from test to test, so only the increase is checked.
    size_t alerts = backend->alerts().size();
    click("Settings/Comport/com2");  // nothing behind serial2
    // The standby bytes still arrive at com1: the old port is darkened before it is given up for
    // the new one.
    EXPECT_EQ(testkit::hex(pty.readExactly(3)), testkit::hex(standbyBytes()));
    // The setting stays at 2 although the port did not open, which is why the menu below marks
    // com2.
    EXPECT_EQ(locked(serialport), 2);
    EXPECT_FALSE(locked(running));
    EXPECT_EQ(locked(dispState), 0);
    auto recorded = backend->alerts();
    ASSERT_EQ(recorded.size(), alerts + 1);
    EXPECT_EQ(recorded.back().text, "Can't open comport!");

    MenuRequest shown = click("");
    for (const char* path : {"LCD on", "LCD off", "Pause"}) {
        const MenuEntry* e = entryAt(shown.entries, path);
        // The lookup returns null for a missing entry, so this must stop the test before the entry
        // is read.
        ASSERT_NE(e, nullptr) << path;
        EXPECT_FALSE(e->enabled) << path;
        EXPECT_FALSE(e->marked) << path;
    }
    EXPECT_TRUE(entryAt(shown.entries, "Settings/Comport/com2")->marked);

    click("Settings/Comport/com1");
    // Only the 93 start-up bytes come this time. No port was open to take a standby, and the
    // earlier one was read above.
    EXPECT_EQ(testkit::hex(pty.readExactly(93)), testkit::hex(startupBytes(55, 50)));
    EXPECT_TRUE(locked(running));
}

TEST_F(MenuActions, LcdOffAndOnSwitchTheModuleAndTheIcon) {
    // dispIcon holds two images of 256 bytes one after the other: the first is shown while the
    // display is off, the second while it is on.
    std::vector<uint8> on(dispIcon + 256, dispIcon + 512), off(dispIcon, dispIcon + 256);
    // The icon need not be drawn yet when SetUp returns, so the canvas is polled until it matches.
    ASSERT_TRUE(testkit::waitFor([&] { return drawn() == on; }));

    click("LCD off");
    EXPECT_EQ(testkit::hex(pty.readExactly(3)), testkit::hex(standbyBytes()));
    EXPECT_EQ(locked(dispState), 0);
    EXPECT_TRUE(locked(paused));
    EXPECT_TRUE(locked(running)) << "the link stays up";
    EXPECT_TRUE(testkit::waitFor([&] { return drawn() == off; })) << "the icon shows image 0";

    MenuRequest shown = click("");
    EXPECT_TRUE(entryAt(shown.entries, "LCD on")->enabled);
    EXPECT_FALSE(entryAt(shown.entries, "LCD off")->enabled);
    EXPECT_FALSE(entryAt(shown.entries, "Pause")->enabled);

    click("LCD on");
    // Switching on again sends the stored brightness and 0x03 only, three bytes and not the 93 of
    // a restart, since the link was kept up.
    EXPECT_EQ(testkit::hex(pty.readExactly(3)), testkit::hex(Bytes{0x0E, 50, 0x03}));
    EXPECT_EQ(locked(dispState), 1);
    EXPECT_FALSE(locked(paused));
    EXPECT_TRUE(testkit::waitFor([&] { return drawn() == on; }));
}

TEST_F(MenuActions, PauseTogglesTheHoldAndItsMarkShowsIt) {
    click("Pause");
    EXPECT_TRUE(locked(paused));
    // The second menu is needed because the one returned by the click on Pause was built before
    // the hold was set.
    MenuRequest shown = click("");
    EXPECT_TRUE(entryAt(shown.entries, "Pause")->marked);
    click("Pause");
    EXPECT_FALSE(locked(paused));
    shown = click("");
    EXPECT_FALSE(entryAt(shown.entries, "Pause")->marked);
    // The silence is checked at the end and so covers both switches and both menus, as bytes sent
    // earlier would still be waiting on the line.
    EXPECT_EQ(testkit::hex(pty.readFor(300ms)), "") << "pausing sends nothing to the module";
}

TEST_F(MenuActions, ADisplayEntryTogglesItsPageOnly) {
    std::string before = testkit::readFile(desk.settingsFile());
    struct Row {
        const char* path;
        // The row points at the global itself, so one loop can read the flag before and after each
        // click.
        bool* flag;
    } rows[] = {
        {"Settings/Display/Custom", &showDisplayUser},
        {"Settings/Display/Custom2", &showDisplayUser2},
        {"Settings/Display/System", &showDisplaySystem},
        {"Settings/Display/Memory", &showDisplayMemory},
        {"Settings/Display/Performance (percent)", &showDisplayPerformance},
        {"Settings/Display/Performance (bargraph)", &showDisplayPerformance2},
        {"Settings/Display/Diskspace (percent)", &showDisplayDiskspace},
        {"Settings/Display/Diskspace (bargraph)", &showDisplayDiskspace2},
        {"Settings/Display/CL-Amp - Title", &showDisplayTitle},
        {"Settings/Display/VU-Meter", &showDisplayVUMeter},
    };
    for (auto& row : rows) {
        bool was = locked(*row.flag);
        click(row.path);
        EXPECT_EQ(locked(*row.flag), !was) << row.path;
        // The second click puts the flag back, so each row starts from the file's settings and the
        // check does not depend on whether a page is on by default.
        click(row.path);
        EXPECT_EQ(locked(*row.flag), was) << row.path << " (back)";
    }
    EXPECT_EQ(testkit::hex(pty.readFor(300ms)), "") << "no restart";
    EXPECT_TRUE(locked(running));
    EXPECT_EQ(testkit::readFile(desk.settingsFile()), before) << "no file written";
}

TEST_F(MenuActions, AboutShowsItsAlert) {
    size_t alerts = backend->alerts().size();
    click("About...");
    auto recorded = backend->alerts();
    ASSERT_EQ(recorded.size(), alerts + 1);
    EXPECT_EQ(recorded.back().title, "Tezu");
    // Searching backwards from position 0 can match only at the start, so this tests that the text
    // begins with the given lines.
    EXPECT_EQ(recorded.back().text.rfind("Tezumatic\nVersion: 0.4\n\n", 0), 0u)
        << recorded.back().text;
    EXPECT_GT(recorded.back().text.size(), std::string("Tezumatic\nVersion: 0.4\n\n").size())
        << "a credit line follows";
}

TEST_F(MenuActions, OtherOpensOnePreferencesWindowEachTime) {
    click("Settings/Other...");
    click("Settings/Other...");
    auto windows = backend->windows();
    // The second click neither reuses nor replaces the first window. Both stay open until TearDown
    // closes them.
    ASSERT_EQ(windows.size(), 2u);
    for (BWindow* w : windows) {
        tezu::controls::WindowInfo info;
        ASSERT_EQ(tezu::controls::requestDescription(tezu::controls::windowMessenger(w), &info),
                  B_OK);
        EXPECT_EQ(info.title, "Preferences");
    }
    EXPECT_EQ(testkit::hex(pty.readFor(200ms)), "");
}

TEST_F(MenuActions, ExitSavesTheSettingsAndDarkensTheModule) {
    click("Settings/Brightness/70%");
    // The change of brightness restarts the link and sends 3 + 93 = 96 bytes. They are read here
    // so that the next three bytes can only be those of Exit.
    ASSERT_EQ(pty.readExactly(96).size(), 96u);
    click("Settings/Display/VU-Meter");
    click("Exit");
    EXPECT_EQ(testkit::hex(pty.readExactly(3)), testkit::hex(standbyBytes()));
    EXPECT_FALSE(locked(running));
    std::string file = testkit::readFile(desk.settingsFile());
    ASSERT_EQ(file.size(), 1024u);
    // The level is written as three digits with leading zeros, so 70 becomes "070" and the fields
    // behind it keep their offsets.
    EXPECT_EQ(file.substr(46, 3), "070");
    // The interval that SetUp wrote at this offset comes back unchanged, although the test did not
    // touch it.
    EXPECT_EQ(file.substr(54, 2), "20");
    EXPECT_EQ(file[75], 'y') << "page 10 is on";
}

}  // namespace
