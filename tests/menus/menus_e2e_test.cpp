// The menu, the icon and the preferences window as a user on a headless box
// works them: the real tray host, the real launcher, a pty as the module,
// and nothing but tezu-deskbar verbs to look and to act.
#include <gtest/gtest.h>

#include "platform/OS.h"
#include "replicant/Icon.h"
#include "tests/support/desk_host.h"
#include "tests/support/module_bytes.h"

using namespace std::chrono_literals;
using testkit::Bytes;
using testkit::iconText;
using testkit::standbyBytes;
using testkit::startupBytes;

namespace {

// Matches at any offset, so a message that begins in the middle of the captured bytes is found
// too. The negative checks on a whole capture depend on that.
bool contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

// The default file with some pages and the interval changed.
std::string settingsWith(const std::string& interval, std::initializer_list<int> pages) {
    // Takes a two-character interval and page numbers from 1 to 10. Everything else keeps its
    // default, contrast and brightness included, so start() with its default arguments still
    // expects the right bytes.
    std::string file = testkit::readFile(testkit::fixture("settings/Tezu_settings.default"));
    // The interval fills bytes 54 and 55, so "03" means 3 seconds. A string of another length
    // would shift the rest of the file, and the page offsets below would hit the wrong bytes.
    file.replace(54, 2, interval);
    for (int page = 1; page <= 10; ++page) {
        // The page flags stand at every second byte from 57: page 1 at 57, page 2 at 59, page 10
        // at 75. They are all cleared first, so that the listed pages are the only ones on
        // whatever the default file says.
        file[size_t(57 + 2 * (page - 1))] = 'n';
    }
    for (int page : pages) {
        // A page outside 1 to 10 would land on other data: 11 gives byte 77, the first character
        // of the first custom row.
        file[size_t(57 + 2 * (page - 1))] = 'y';
    }
    return file;
}

class MenusE2E : public ::testing::Test {
protected:
    // Starts the host and Tezu and takes the start-up screen off the line.
    void start(uint8 contrast = 55, uint8 brightness = 50) {
        // The arguments are what the start-up bytes should carry; they set nothing. A test that
        // wants other settings writes the file before it calls this. A failed ASSERT here leaves
        // only this helper, and the test body goes on.
        d.startHost();
        auto launched = d.launch();
        ASSERT_EQ(launched.code, 0) << launched.err;
        // Taking exactly these 93 bytes also leaves the line empty, so later reads see just what
        // the test itself caused.
        ASSERT_EQ(testkit::hex(d.pty.readExactly(93)),
                  testkit::hex(startupBytes(contrast, brightness)));
    }
    // The path names the submenus from the top down, with slashes between them. The exit code and
    // the error text go back unchecked, since some tests expect a refusal.
    testkit::RunResult choose(const std::string& path) { return d.verb({"menu", "Tezu", path}); }
    // Gives one line for an alert, its title and text parted by a tab. Comparing the whole output
    // therefore also proves how many alerts there were.
    std::string alerts() { return d.verb({"alerts"}).out; }

    testkit::DeskHost d;
};

TEST_F(MenusE2E, TheMenuOfARunningLink) {
    start();
    auto menu = d.verb({"menu", "Tezu"});
    EXPECT_EQ(menu.code, 0) << menu.err;
    EXPECT_EQ(menu.out, testkit::readFile(testkit::fixture("menus/menu-running.txt")));
    // Printing dismissed it: the next click opens a menu again at once.
    EXPECT_EQ(d.verb({"menu", "Tezu"}).out, menu.out);
    // The start-up bytes are already off the line, so anything read here would come from opening
    // the menu.
    EXPECT_EQ(testkit::hex(d.pty.readFor(300ms)), "") << "looking changes nothing";
}

TEST_F(MenusE2E, TheMenuOfALinkThatIsDown) {
    // Has to happen before the launch, or the link would open. start() is of no use in this test,
    // because it waits for a start-up screen that can't come.
    std::filesystem::remove(d.desk.portsDir() / "serial1");  // nothing behind serial1
    d.startHost();
    ASSERT_EQ(d.launch().code, 0);
    // The launcher succeeds even though the port can't be opened. The failure shows up as an
    // alert, which may come after the launcher has returned, hence the polling.
    ASSERT_TRUE(testkit::waitFor([&] { return alerts() == "Tezu\tCan't open comport!\n"; }));
    auto menu = d.verb({"menu", "Tezu"});
    EXPECT_EQ(menu.code, 0) << menu.err;
    EXPECT_EQ(menu.out, testkit::readFile(testkit::fixture("menus/menu-link-down.txt")));

    // With no link there is nothing to switch on. The verb has to fail and say so, and the message
    // tells that no menu is left open.
    auto refused = choose("LCD on");
    EXPECT_NE(refused.code, 0);
    EXPECT_EQ(refused.err, "the entry \"LCD on\" is disabled; the menu was dismissed\n");
}

TEST_F(MenusE2E, ANewDelayRestartsTheLinkAndTheNextPageComesThatMuchLater) {
    start();
    auto chosen = choose("Settings/Delay/10 sec");
    ASSERT_EQ(chosen.code, 0) << chosen.err;
    // A restart is 3 standby bytes followed by the 93 bytes of a new start-up screen, 96 in all.
    // Other tests count on the same sum.
    Bytes restart = d.pty.readExactly(96);
    // The clock starts once the last start-up byte has been read, a little after the link began
    // its wait. The lower bound below is 9.5 s and not 10 for that reason.
    bigtime_t restarted = system_time();
    EXPECT_EQ(testkit::hex(restart),
              testkit::hex(testkit::concat({standbyBytes(), startupBytes(55, 50)})));
    // Must end before the page is due, or it would swallow the first byte that the next read
    // times. 9.2 s of silence plus up to 3 s of waiting reaches past the 11 s limit, so a late
    // page is measured and not just missed.
    EXPECT_EQ(testkit::hex(d.pty.readFor(9200ms)), "")
        << "the start-up screen stays for the new interval";
    Bytes page = d.pty.readExactly(1, 3000ms);
    // system_time() counts microseconds; dividing by 1e6 gives seconds.
    double after = double(system_time() - restarted) / 1e6;
    ASSERT_EQ(page.size(), 1u) << "the first page comes";
    EXPECT_GT(after, 9.5);
    EXPECT_LT(after, 11.0);
    EXPECT_NE(d.verb({"menu", "Tezu"}).out.find("    [x] 10 sec\n"), std::string::npos);
}

TEST_F(MenusE2E, LcdOffDarkensTheModuleAndTheIcon) {
    start();
    // Fixes the lit icon as the starting point, so that the change to image 0 below is a real
    // change.
    ASSERT_EQ(d.verb({"icon", "Tezu"}).out, iconText(1));
    auto off = choose("LCD off");
    ASSERT_EQ(off.code, 0) << off.err;
    EXPECT_EQ(testkit::hex(d.pty.readExactly(3)), testkit::hex(standbyBytes()));
    // Polled because the icon may be redrawn after the bytes have reached the module.
    EXPECT_TRUE(testkit::waitFor([&] { return d.verb({"icon", "Tezu"}).out == iconText(0); }));
    std::string menu = d.verb({"menu", "Tezu"}).out;
    // Off holds the cycle too, and the mark says so.
    EXPECT_NE(menu.find("[ ] LCD on\n[ ] LCD off (disabled)\n[x] Pause (disabled)\n"),
              std::string::npos)
        << menu;

    ASSERT_EQ(choose("LCD on").code, 0);
    // The middle byte is the brightness that start() expected, 50. These are the first bytes after
    // "LCD on", so the link is not restarted: a restart would begin with the standby bytes.
    EXPECT_EQ(testkit::hex(d.pty.readExactly(3)), testkit::hex(Bytes{0x0E, 50, 0x03}));
    EXPECT_TRUE(testkit::waitFor([&] { return d.verb({"icon", "Tezu"}).out == iconText(1); }));
}

TEST_F(MenusE2E, PauseStopsTheCycle) {
    // Written before start(), because the settings are taken up when Tezu is launched. Two pages
    // are needed so that the step from one to the other can be seen.
    testkit::writeFile(d.desk.settingsFile(), settingsWith("03", {1, 2}));
    start();
    ASSERT_TRUE(d.pty.readUntil(testkit::bytes("     ::custom::     "), 5000ms))
        << "page 1 comes after 3 s";
    // Without this the tail of page 1 would arrive during the silent stretch below and look like a
    // page step. 300 ms leaves most of the 3 s interval for choosing Pause.
    d.pty.readFor(300ms);  // the rest of the page
    ASSERT_EQ(choose("Pause").code, 0);
    // 4.5 s is longer than the 3 s interval, so a cycle that was still running would have sent
    // page 2 by now.
    EXPECT_EQ(testkit::hex(d.pty.readFor(4500ms)), "") << "no page step while paused";
    EXPECT_NE(d.verb({"menu", "Tezu"}).out.find("[x] Pause\n"), std::string::npos);
    // The same entry ends the pause. Page 2 comes next, within one interval and some slack.
    ASSERT_EQ(choose("Pause").code, 0);
    EXPECT_TRUE(d.pty.readUntil(testkit::bytes("     ::custom2::    "), 5000ms))
        << "the cycle goes on";
}

TEST_F(MenusE2E, ADisplayEntryTogglesAPageWithoutARestartOrAWrite) {
    // Page 2 starts switched off, so its text can only appear if the menu entry switched it on.
    testkit::writeFile(d.desk.settingsFile(), settingsWith("03", {1}));
    start();
    // Read after the start, so that only a write caused by the toggle can make a difference.
    std::string before = testkit::readFile(d.desk.settingsFile());
    ASSERT_EQ(choose("Settings/Display/Custom2").code, 0);
    // The limit leaves room for two steps of 3 s. The result holds what came before the text as
    // well, which lets the next checks look for traces of a restart.
    auto upTo = d.pty.readUntil(testkit::bytes("     ::custom2::    "), 8000ms);
    ASSERT_TRUE(upTo.has_value()) << "page 2 joins the cycle";
    EXPECT_FALSE(contains(*upTo, standbyBytes())) << "no restart";
    EXPECT_FALSE(contains(*upTo, testkit::bytes("        Tezu        "))) << "no start-up screen";
    EXPECT_EQ(testkit::readFile(d.desk.settingsFile()), before) << "the file is not written";
    EXPECT_NE(d.verb({"menu", "Tezu"}).out.find("    [x] Custom2\n"), std::string::npos);
}

TEST_F(MenusE2E, ExitSavesDarkensAndRemovesTheItemAndTezuBringsItBack) {
    start();
    ASSERT_EQ(choose("Settings/Brightness/80%").code, 0);
    // These bytes have to come off the line here; otherwise the 3 bytes read after Exit would be
    // the standby bytes of this restart.
    ASSERT_EQ(testkit::hex(d.pty.readExactly(96)),
              testkit::hex(testkit::concat({standbyBytes(), startupBytes(55, 80)})));
    // A display toggle is not written when it is chosen, so finding it in the file later proves
    // that Exit did the saving.
    ASSERT_EQ(choose("Settings/Display/VU-Meter").code, 0);
    ASSERT_EQ(choose("Exit").code, 0);
    EXPECT_EQ(testkit::hex(d.pty.readExactly(3)), testkit::hex(standbyBytes()))
        << "the module goes dark";
    EXPECT_TRUE(testkit::waitFor([&] { return d.verb({"items"}).out.empty(); }))
        << "the item is gone";
    // An empty list could also come from a verb that failed. The exit code tells a running host
    // without items from a host that is gone.
    auto items = d.verb({"items"});
    EXPECT_EQ(items.code, 0) << "the host stays up";
    std::string file = testkit::readFile(d.desk.settingsFile());
    ASSERT_EQ(file.size(), 1024u);
    // Brightness is three digits at bytes 46 to 48, padded with zeros: 80% is stored as "080".
    EXPECT_EQ(file.substr(46, 3), "080");
    // Page 10 is at 57 + 2 * 9 = 75.
    EXPECT_EQ(file[75], 'y') << "page 10 is on";
    EXPECT_EQ(file.substr(0, 46),
              testkit::readFile(testkit::fixture("settings/Tezu_settings.default")).substr(0, 46));

    // Starting Tezu again brings the item back with those settings.
    ASSERT_EQ(d.launch().code, 0);
    // Only 93 bytes this time: a fresh start has no link to put into standby first. start() can't
    // be used again, as it would start a second host.
    EXPECT_EQ(testkit::hex(d.pty.readExactly(93)), testkit::hex(startupBytes(55, 80)));
    EXPECT_EQ(d.verb({"items"}).out, "Tezu\n");
    std::string menu = d.verb({"menu", "Tezu"}).out;
    EXPECT_NE(menu.find("    [x] 80%\n"), std::string::npos);
    EXPECT_NE(menu.find("    [x] VU-Meter\n"), std::string::npos);
}

TEST_F(MenusE2E, PreferencesShowsTheFileWarnsAndOkStoresTheFirstTwenty) {
    testkit::writeFile(d.desk.settingsFile(),
                       testkit::readFile(testkit::fixture("menus/Tezu_settings.texts")));
    start();
    ASSERT_EQ(choose("Settings/Other...").code, 0);
    // The window may open after the menu verb has returned, so its title is polled for before any
    // verb addresses it.
    ASSERT_TRUE(testkit::waitFor([&] { return d.verb({"windows"}).out == "Preferences\n"; }));
    auto window = d.verb({"window", "Preferences"});
    EXPECT_EQ(window.code, 0) << window.err;
    // One line a view: two spaces of indent for each level, then name, kind and text with tabs
    // between them. A view without a name prints as "-".
    EXPECT_EQ(window.out,
              "mainframe\tBView\t\n"
              "  custom1\tBStringView\tcustom 1:\n"
              "  custom2\tBStringView\tcustom 2:\n"
              "  -\tBBox\t\n"
              "    tl1\tBTextControl\tHello\n"
              "    tl2\tBTextControl\t  second row of one \n"
              "    tl3\tBTextControl\t3\n"
              "    tl4\tBTextControl\t                    \n"
              "  -\tBBox\t\n"
              "    tl5\tBTextControl\tpage two, row one   \n"
              "    tl6\tBTextControl\tx\n"
              "    tl7\tBTextControl\t12345678901234567890\n"
              "    tl8\tBTextControl\tend\n"
              "  ok_button\tBButton\tOK\n"
              "  cancel_button\tBButton\tCancel\n"
              "  fields_help\tBStringView\tFields such as {time}, {ip} or {cpu} show live values.\n");

    std::string typed = "twenty-one characters";
    // Guards the test's own data: with 20 characters or fewer there would be no warning to see.
    ASSERT_EQ(typed.size(), 21u);
    auto t = d.verb({"type", "Preferences", "tl1", typed});
    ASSERT_EQ(t.code, 0) << t.err;
    EXPECT_EQ(alerts(), "Tezu\tToo many characters (max. 20)\n");
    EXPECT_EQ(d.verb({"windows"}).out, "Preferences\n") << "the window stays open";
    EXPECT_EQ(testkit::hex(d.pty.readFor(200ms)), "") << "typing reaches nothing yet";

    auto ok = d.verb({"press", "Preferences", "ok_button"});
    ASSERT_EQ(ok.code, 0) << ok.err;
    EXPECT_EQ(d.verb({"windows"}).out, "");
    // The replicant stores the first 20 characters, writes the file and restarts.
    EXPECT_EQ(testkit::hex(d.pty.readExactly(96)),
              testkit::hex(testkit::concat({standbyBytes(), startupBytes(55, 50)})));
    std::string file = testkit::readFile(d.desk.settingsFile());
    ASSERT_EQ(file.size(), 1024u);
    // A row takes 21 bytes, 20 of text and a newline, and the first begins at 77. The 21 typed
    // characters lose their last one, the final "s".
    EXPECT_EQ(file.substr(77, 21), typed.substr(0, 20) + "\n");
    // The second row begins at 77 + 21 = 98. It fills its 20 columns, so it has no NUL.
    EXPECT_EQ(file.substr(98, 21), std::string("  second row of one ") + "\n");
    // A short text ends at a NUL and spaces fill the rest: "3", NUL and 18 spaces make 20. The
    // length 2 is given because the string would otherwise stop before the NUL.
    EXPECT_EQ(file.substr(119, 21), std::string("3\0", 2) + std::string(18, ' ') + "\n");
}

TEST_F(MenusE2E, CancelAndTheCloseBoxChangeNothing) {
    testkit::writeFile(d.desk.settingsFile(),
                       testkit::readFile(testkit::fixture("menus/Tezu_settings.texts")));
    start();
    std::string before = testkit::readFile(d.desk.settingsFile());
    // Both ways run against the same host, so the second round also shows that the first left
    // nothing open.
    for (const char* how : {"cancel_button", "close box"}) {
        ASSERT_EQ(choose("Settings/Other...").code, 0) << how;
        ASSERT_TRUE(testkit::waitFor([&] { return d.verb({"windows"}).out == "Preferences\n"; }))
            << how;
        // Gives each way of closing an edit to throw away; without one the unchanged file below
        // would prove little.
        ASSERT_EQ(d.verb({"type", "Preferences", "tl1", "changed"}).code, 0) << how;
        auto closed = how == std::string("close box")
                          ? d.verb({"close", "Preferences"})
                          : d.verb({"press", "Preferences", "cancel_button"});
        EXPECT_EQ(closed.code, 0) << how << ": " << closed.err;
        EXPECT_EQ(d.verb({"windows"}).out, "") << how;
    }
    EXPECT_EQ(testkit::hex(d.pty.readFor(500ms)), "") << "no restart";
    EXPECT_EQ(testkit::readFile(d.desk.settingsFile()), before);
    // The replicant's rows are as they were: a new window shows the file's.
    ASSERT_EQ(choose("Settings/Other...").code, 0);
    ASSERT_TRUE(testkit::waitFor([&] { return d.verb({"windows"}).out == "Preferences\n"; }));
    EXPECT_NE(d.verb({"window", "Preferences"}).out.find("    tl1\tBTextControl\tHello\n"),
              std::string::npos);
}

TEST_F(MenusE2E, TwoPreferencesWindowsAtOnce) {
    start();
    ASSERT_EQ(choose("Settings/Other...").code, 0);
    ASSERT_EQ(choose("Settings/Other...").code, 0);
    // Both windows bear the same title. "Preferences#2" addresses the second one, the plain title
    // the first.
    ASSERT_TRUE(
        testkit::waitFor([&] { return d.verb({"windows"}).out == "Preferences\nPreferences\n"; }));
    ASSERT_EQ(d.verb({"type", "Preferences#2", "tl5", "second window"}).code, 0);
    EXPECT_NE(d.verb({"window", "Preferences#2"}).out.find("tl5\tBTextControl\tsecond window\n"),
              std::string::npos);
    EXPECT_NE(
        d.verb({"window", "Preferences"}).out.find("tl5\tBTextControl\t     ::custom2::    \n"),
        std::string::npos)
        << "the first window is its own";
    ASSERT_EQ(d.verb({"press", "Preferences#2", "ok_button"}).code, 0);
    EXPECT_EQ(d.verb({"windows"}).out, "Preferences\n");
    ASSERT_EQ(d.pty.readExactly(96).size(), 96u) << "the second window's OK restarts the link";
    // Row 5 begins at 77 + 4 * 21 = 161, and the typed text is 13 characters long.
    EXPECT_EQ(testkit::readFile(d.desk.settingsFile()).substr(161, 13), "second window");
    // With one window left, "#2" has to fail and must not fall back to the remaining window.
    EXPECT_NE(d.verb({"press", "Preferences#2", "ok_button"}).code, 0) << "that window is gone";
}

TEST_F(MenusE2E, WrongPathsAndNamesGetAClearAnswerAndChangeNothing) {
    start();
    struct Row {
        const char* name;
        std::vector<std::string> args;
        const char* err;
    } rows[] = {
        {"no such entry",
         {"menu", "Tezu", "Settings/Delay/11 sec"},
         "no entry \"Settings/Delay/11 sec\" in the menu; the menu was dismissed\n"},
        {"no such submenu",
         {"menu", "Tezu", "Options/Delay"},
         "no entry \"Options\" in the menu; the menu was dismissed\n"},
        {"a disabled entry",
         {"menu", "Tezu", "LCD on"},
         "the entry \"LCD on\" is disabled; the menu was dismissed\n"},
        {"a submenu is no entry to choose",
         {"menu", "Tezu", "Settings/Delay"},
         "the entry \"Settings/Delay\" is a submenu, not an entry to choose; the menu was "
         "dismissed\n"},
        {"below a plain entry",
         {"menu", "Tezu", "Exit/Now"},
         "the entry \"Exit\" has no submenu; the menu was dismissed\n"},
        {"no such item", {"menu", "Nothing"}, "no item named \"Nothing\"\n"},
        {"no such window", {"window", "Nothing"}, "no open window \"Nothing\"\n"},
        {"no such window to type into",
         {"type", "Nothing", "tl1", "x"},
         "no open window \"Nothing\"\n"},
    };
    // The rows share one host, and most of them open a menu. A menu left open by one row would get
    // in the way of the next, so the order also tests the dismissal.
    for (auto& row : rows) {
        auto r = d.verb(row.args);
        EXPECT_NE(r.code, 0) << row.name;
        EXPECT_EQ(r.err, row.err) << row.name;
    }
    ASSERT_EQ(choose("Settings/Other...").code, 0);
    ASSERT_TRUE(testkit::waitFor([&] { return d.verb({"windows"}).out == "Preferences\n"; }));
    // These errors need a real window, since they concern a view that exists but is of the wrong
    // kind, or a view that is missing.
    auto press = d.verb({"press", "Preferences", "tl1"});
    EXPECT_NE(press.code, 0);
    EXPECT_EQ(press.err, "the view \"tl1\" is not a button\n");
    auto type = d.verb({"type", "Preferences", "ok_button", "x"});
    EXPECT_NE(type.code, 0);
    EXPECT_EQ(type.err, "the view \"ok_button\" is not a text control\n");
    auto missing = d.verb({"press", "Preferences", "apply_button"});
    EXPECT_EQ(missing.err, "no view named \"apply_button\" in the window \"Preferences\"\n");
    // Comparing the whole menu catches a mark or an entry changed by any of the failed calls
    // above.
    EXPECT_EQ(d.verb({"menu", "Tezu"}).out,
              testkit::readFile(testkit::fixture("menus/menu-running.txt")))
        << "nothing was chosen";
    EXPECT_EQ(testkit::hex(d.pty.readFor(300ms)), "");
}

}  // namespace
