// The preferences window: its views, the rows it reads from the settings
// file, the warning about a row that is too long, and what OK, Cancel and
// the close box send. A mailbox stands in for the replicant; the window is
// worked through the requests a display backend sends it.
#include "settings/PrefsWin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string_view>

#include "platform/Box.h"
#include "platform/Controls.h"
#include "platform/Headless.h"
#include "platform/OS.h"
#include "tests/menus/mailbox.h"
#include "tests/support/testkit.h"

using namespace std::chrono_literals;

namespace {

using namespace tezu::controls;

// A blank row as the window shows it: 20 columns of spaces, not an empty string.
const std::string kSpaces(20, ' ');

// Each test gets its own desk and mailbox, while the windows belong to the headless backend. Tests
// hold messengers and not window pointers, because a window goes away by itself when it closes.
class PrefsWindow : public ::testing::Test {
protected:
    void SetUp() override {
        backend = tezu::display::headless();
        ASSERT_NE(backend, nullptr);
        replicant = new menustest::Mailbox();
        replicant->Run();
    }
    // The windows go first and the mailbox last, so that a window still closing has its target.
    // Waiting for the empty list also keeps windows of this test out of the next one's count.
    void TearDown() override {
        for (BWindow* w : backend->windows()) {
            requestClose(windowMessenger(w));
        }
        testkit::waitFor([&] { return backend->windows().empty(); });
        // Null when the test has already stopped the mailbox itself.
        if (replicant) {
            replicant->stop();
        }
    }
    // Opens a window as the menu's "Other..." does and gives its address.
    BMessenger open() {
        // Nothing here shows the window or keeps the pointer: the constructor brings it on the
        // screen, and from then on it is reached through its messenger.
        auto* window = new PrefsWin(replicant->messenger());
        return windowMessenger(window);
    }
    // Asks the window and waits for its answer. If the request fails, the test is marked as failed
    // and the caller gets an empty description.
    WindowInfo describe(const BMessenger& window) {
        WindowInfo info;
        EXPECT_EQ(requestDescription(window, &info), B_OK);
        return info;
    }
    // Gives the field texts in view order, so index 0 is tl1, index 4 is tl5 and index 7 is tl8.
    std::vector<std::string> texts(const BMessenger& window) {
        std::vector<std::string> out;
        for (auto& v : describe(window).views) {
            if (v.kind == "BTextControl") {
                out.push_back(v.text);
            }
        }
        return out;
    }
    // Returns when the window has dealt with the new text, so a warning it raises is already on
    // record. A failed ASSERT leaves only this helper.
    void type(const BMessenger& window, const std::string& view, const std::string& text) {
        std::string error;
        ASSERT_EQ(requestSetText(window, view, text, true, &error), B_OK) << error;
        describe(window);  // the window has handled the 'type' it posted itself
    }
    // Closing takes place in the window's own thread, so this polls for up to 3 s and gives false
    // if the window is still there.
    bool closed(const BMessenger& window) {
        return testkit::waitFor([&] { return !window.IsValid(); }, 3000ms);
    }

    // Supplies the settings path. There is no settings file until a test writes one, and the
    // window then shows its placeholders.
    testkit::Desk desk;
    tezu::display::HeadlessBackend* backend = nullptr;
    menustest::Mailbox* replicant = nullptr;
};

TEST_F(PrefsWindow, TheWindowAndItsViews) {
    testkit::writeFile(desk.settingsFile(),
                       testkit::readFile(testkit::fixture("settings/Tezu_settings.default")));
    BMessenger window = open();
    WindowInfo info = describe(window);
    EXPECT_EQ(info.title, "Preferences");
    // 400 wide and 200 high, which the "mainframe" view below fills from corner to corner.
    EXPECT_EQ(info.frame, BRect(200, 200, 600, 400));
    EXPECT_EQ(info.look, B_FLOATING_WINDOW_LOOK);
    EXPECT_EQ(info.feel, B_NORMAL_WINDOW_FEEL);
    EXPECT_EQ(info.flags, uint32(B_ASYNCHRONOUS_CONTROLS | B_NOT_ZOOMABLE | B_NOT_RESIZABLE));
    EXPECT_FALSE(info.hidden) << "the window shows itself";

    constexpr uint32 kRightTop = B_FOLLOW_RIGHT | B_FOLLOW_TOP;
    constexpr uint32 kLeftTop = B_FOLLOW_LEFT | B_FOLLOW_TOP;
    constexpr uint32 kBoxFlags = B_WILL_DRAW | B_FRAME_EVENTS | B_NAVIGABLE_JUMP;
    constexpr uint32 kField = B_WILL_DRAW | B_NAVIGABLE;
    // The rows are in the order of the description: a parent, then its children one level deeper.
    // Frames are relative to the parent, which is why tl1 and tl5 have the same one.
    struct Row {
        const char* name;
        const char* kind;
        int32 depth;
        BRect frame;
        std::string text;
        std::string label;
        uint32 resizing, flags;
    } rows[] = {
        {"mainframe", "BView", 0, BRect(0, 0, 400, 200), "", "", B_FOLLOW_ALL, B_WILL_DRAW},
        {"custom1", "BStringView", 1, BRect(20, 20, 125, 35), "custom 1:", "", kRightTop,
         B_WILL_DRAW},
        {"custom2", "BStringView", 1, BRect(220, 20, 325, 35), "custom 2:", "", kRightTop,
         B_WILL_DRAW},
        {"", "BBox", 1, BRect(7, 40, 191, 138), "", "", kLeftTop, kBoxFlags},
        {"tl1", "BTextControl", 2, BRect(8, 8, 175, 28), "     ::custom::     ", "", kLeftTop,
         kField},
        {"tl2", "BTextControl", 2, BRect(8, 28, 175, 48), kSpaces, "", kLeftTop, kField},
        {"tl3", "BTextControl", 2, BRect(8, 48, 175, 68), kSpaces, "", kLeftTop, kField},
        {"tl4", "BTextControl", 2, BRect(8, 68, 175, 88), kSpaces, "", kLeftTop, kField},
        {"", "BBox", 1, BRect(207, 40, 391, 138), "", "", kLeftTop, kBoxFlags},
        {"tl5", "BTextControl", 2, BRect(8, 8, 175, 28), "     ::custom2::    ", "", kLeftTop,
         kField},
        {"tl6", "BTextControl", 2, BRect(8, 28, 175, 48), kSpaces, "", kLeftTop, kField},
        {"tl7", "BTextControl", 2, BRect(8, 48, 175, 68), kSpaces, "", kLeftTop, kField},
        {"tl8", "BTextControl", 2, BRect(8, 68, 175, 88), kSpaces, "", kLeftTop, kField},
        {"ok_button", "BButton", 1, BRect(95, 160, 185, 185), "", "OK", kRightTop, kField},
        {"cancel_button", "BButton", 1, BRect(210, 160, 300, 185), "", "Cancel", kRightTop, kField},
        {"fields_help", "BStringView", 1, BRect(8, 140, 392, 157),
         "Fields such as {time}, {ip} or {cpu} show live values.", "", kLeftTop, B_WILL_DRAW},
    };
    // Fatal, because the loop indexes both lists with the same number and would run past the
    // shorter one.
    ASSERT_EQ(info.views.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        const ViewInfo& v = info.views[i];
        // The index is part of the label because the two boxes have no name: they read as "3 BBox"
        // and "8 BBox".
        std::string name = std::to_string(i) + " " + row.kind + " " + row.name;
        EXPECT_EQ(v.name, row.name) << name;
        EXPECT_EQ(v.kind, row.kind) << name;
        EXPECT_EQ(v.depth, row.depth) << name;
        EXPECT_EQ(v.frame, row.frame) << name;
        EXPECT_EQ(v.text, row.text) << name;
        EXPECT_EQ(v.label, row.label) << name;
        EXPECT_EQ(v.resizingMode, row.resizing) << name;
        EXPECT_EQ(v.flags, row.flags) << name;
        if (row.kind == std::string("BBox")) {
            EXPECT_EQ(v.border, B_FANCY_BORDER) << name;
        }
    }
    EXPECT_EQ(info.views[0].viewColor, (rgb_color{230, 230, 230, 255}));
    // The offsets add up: window 200 + box 7 + field 8 = 215 from the left, and 200 + 40 + 8 = 248
    // from the top. The right and bottom edges are 200 + 7 + 175 = 382 and 200 + 40 + 28 = 268.
    EXPECT_EQ(info.views[4].screenFrame, BRect(215, 248, 382, 268)) << "tl1 on the screen";
}

TEST_F(PrefsWindow, TheRowsComeFromTheSettingsFile) {
    // The numbering starts again with the second box, so tl5 shows "line1" and tl8 shows "line4".
    const std::vector<std::string> placeholders = {"line1", "line2", "line3", "line4",
                                                   "line1", "line2", "line3", "line4"};
    std::vector<std::string> defaults(8, kSpaces);
    defaults[0] = "     ::custom::     ";
    defaults[4] = "     ::custom2::    ";
    std::vector<std::string> abc = defaults;
    abc[0] = "abc";
    std::vector<std::string> longRow = defaults;
    longRow[0] = "twenty-five characters!!!";
    // The fixture field has four forms: null for no file, "fifo" for a named pipe, a leading slash
    // for the target of a link, and otherwise the name of a fixture to copy.
    struct Row {
        const char* name;
        const char* fixture;  // null: no file
        std::vector<std::string> expected;
    } rows[] = {
        {"the default file", "settings/Tezu_settings.default", defaults},
        {"a short row ends at its NUL", "menus/Tezu_settings.abc", abc},
        {"every form of row",
         "menus/Tezu_settings.texts",
         {"Hello", "  second row of one ", "3", kSpaces, "page two, row one   ", "x",
          "12345678901234567890", "end"}},
        {"a hand-edited row longer than 20 columns shows whole", "menus/Tezu_settings.long-row",
         longRow},
        {"only the header", "menus/Tezu_settings.header-only", placeholders},
        // Not a regular file: as if there were none, without waiting on it.
        {"a named pipe", "fifo", placeholders},
        {"a link to /dev/zero", "/dev/zero", placeholders},
        {"no file", nullptr, placeholders},
    };
    for (auto& row : rows) {
        // The path must be free, since mkfifo and create_symlink both fail on an existing name.
        // Removing a symbolic link takes away the link and leaves /dev/zero alone.
        std::filesystem::remove(desk.settingsFile());
        // Null is tested first, because a string_view must not be compared with a null pointer.
        if (row.fixture && row.fixture == std::string_view("fifo")) {
            ASSERT_EQ(mkfifo(desk.settingsFile().c_str(), 0600), 0);
        } else if (row.fixture && row.fixture[0] == '/') {
            std::filesystem::create_symlink(row.fixture, desk.settingsFile());
        } else if (row.fixture) {
            testkit::writeFile(desk.settingsFile(),
                               testkit::readFile(testkit::fixture(row.fixture)));
        }
        // Opening a pipe that has no writer blocks, and /dev/zero never ends. The deadline turns
        // such a hang into a failure that names the row.
        BMessenger window = testkit::withinDeadline(row.name, [&] { return open(); });
        EXPECT_EQ(texts(window), row.expected) << row.name;
        requestClose(window);
        // Waits until the window is gone before the next row replaces the file.
        EXPECT_TRUE(closed(window)) << row.name;
    }
    // The last row ran without a file, so one found here could only have been made by opening or
    // closing the window.
    EXPECT_FALSE(std::filesystem::exists(desk.settingsFile())) << "the window creates no file";
}

TEST_F(PrefsWindow, TypingMoreThanTwentyCharactersWarnsOnce) {
    BMessenger window = open();
    // Counts from the alerts already there, so earlier ones on the same backend don't matter.
    size_t alerts = backend->alerts().size();
    // The steps build on each other, as every field keeps its text. In the fourth, tl2 gets a
    // short text, yet the warning comes because tl1 still holds 21 characters and tl7 holds 30.
    // newAlerts counts the alerts of that step alone.
    struct Step {
        const char* name;
        const char* view;
        std::string text;
        size_t newAlerts;
    } steps[] = {
        {"20 characters pass", "tl1", std::string(20, 'a'), 0},
        {"21 characters warn", "tl1", std::string(21, 'b'), 1},
        {"a second long field still warns once", "tl7", std::string(30, 'c'), 1},
        {"any field's commit checks them all", "tl2", "short", 1},
        {"back to 20 in tl1, tl7 still too long", "tl1", std::string(20, 'd'), 1},
        {"all short again", "tl7", "ok", 0},
    };
    for (auto& step : steps) {
        type(window, step.view, step.text);
        auto recorded = backend->alerts();
        ASSERT_EQ(recorded.size(), alerts + step.newAlerts) << step.name;
        if (step.newAlerts) {
            EXPECT_EQ(recorded.back().title, "Tezu") << step.name;
            EXPECT_EQ(recorded.back().text, "Too many characters (max. 20)") << step.name;
        }
        // Moves the base forward, so that the next step is measured by itself.
        alerts = recorded.size();
    }
    // Nothing was cut and the window is still open.
    auto now = texts(window);
    EXPECT_EQ(now[0], std::string(20, 'd'));
    EXPECT_EQ(now[6], "ok");
    EXPECT_TRUE(window.IsValid());
    EXPECT_TRUE(replicant->received().empty()) << "typing sends nothing to the replicant";
}

TEST_F(PrefsWindow, OkSendsAllEightTextsAsTheyAreAndCloses) {
    testkit::writeFile(desk.settingsFile(),
                       testkit::readFile(testkit::fixture("menus/Tezu_settings.texts")));
    BMessenger window = open();
    // Longer than 20 characters, to show that the window passes a long row on whole. Cutting it is
    // left to the receiver.
    type(window, "tl2", "a row of twenty-five chars");
    // An emptied field must still be sent, as an empty string, and not be left out of the message.
    type(window, "tl8", "");
    std::string error;
    ASSERT_EQ(requestPress(window, "ok_button", &error), B_OK) << error;
    auto got = replicant->waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].what, fourcc("pref"));
    std::vector<std::string> expected = {
        "Hello", "a row of twenty-five chars", "3", kSpaces, "page two, row one   ",
        "x",     "12345678901234567890",       ""};
    for (int k = 0; k < 8; ++k) {
        // The message numbers the rows from 1 across both boxes, so line5 carries the text of tl5.
        std::string name = "line" + std::to_string(k + 1);
        std::string value;
        EXPECT_EQ(got[0].FindString(name.c_str(), &value), B_OK) << name;
        EXPECT_EQ(value, expected[size_t(k)]) << name;
        type_code type = 0;
        int32 count = 0;
        EXPECT_EQ(got[0].GetInfo(name.c_str(), &type, &count), B_OK);
        EXPECT_EQ(type, B_STRING_TYPE) << name;
        // One value under each name: a second one would go unnoticed by FindString, which gives
        // the first.
        EXPECT_EQ(count, 1) << name;
    }
    EXPECT_TRUE(closed(window));
    EXPECT_EQ(testkit::readFile(desk.settingsFile()),
              testkit::readFile(testkit::fixture("menus/Tezu_settings.texts")))
        << "the window writes no file";
}

TEST_F(PrefsWindow, OkWithTheTextsUnchangedStillSendsThem) {
    BMessenger window = open();  // no file: the placeholders
    std::string error;
    ASSERT_EQ(requestPress(window, "ok_button", &error), B_OK);
    auto got = replicant->waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_STREQ(got[0].GetString("line1"), "line1");
    // The name in the message and the placeholder differ here: line8 is the eighth field, and its
    // placeholder reads "line4".
    EXPECT_STREQ(got[0].GetString("line8"), "line4");
    EXPECT_TRUE(closed(window));
}

TEST_F(PrefsWindow, CancelAndTheCloseBoxSendNothing) {
    BMessenger cancelled = open();
    // Typed first, so that there is an edit which a wrong Cancel would send.
    type(cancelled, "tl1", "never sent");
    std::string error;
    ASSERT_EQ(requestPress(cancelled, "cancel_button", &error), B_OK);
    EXPECT_TRUE(closed(cancelled));

    BMessenger boxed = open();
    type(boxed, "tl1", "never sent either");
    ASSERT_EQ(requestClose(boxed), B_OK);
    EXPECT_TRUE(closed(boxed));
    // A message that should not come can't be waited for, so this gives a stray one 0.2 s to
    // arrive before the mailbox is looked at.
    snooze(200000);
    EXPECT_TRUE(replicant->received().empty());
}

TEST_F(PrefsWindow, OkAfterTheReplicantWentAwayStillCloses) {
    BMessenger window = open();
    // The window was opened with the address of this mailbox, so its OK now has no one to send to.
    // It must close all the same and not stay open because the message can't be delivered.
    replicant->stop();
    // Keeps TearDown from stopping the mailbox a second time.
    replicant = nullptr;
    std::string error;
    ASSERT_EQ(requestPress(window, "ok_button", &error), B_OK);
    EXPECT_TRUE(closed(window));
}

TEST_F(PrefsWindow, SeveralWindowsAtOnceEachSendTheirOwn) {
    BMessenger first = open();
    BMessenger second = open();
    EXPECT_EQ(backend->windows().size(), 2u);
    type(first, "tl1", "from the first");
    type(second, "tl1", "from the second");
    std::string error;
    // The window opened last is confirmed first, so a mix-up between the two would show in the
    // text that arrives.
    ASSERT_EQ(requestPress(second, "ok_button", &error), B_OK);
    auto got = replicant->waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_STREQ(got[0].GetString("line1"), "from the second");
    EXPECT_TRUE(closed(second));
    EXPECT_TRUE(first.IsValid()) << "the other window stays open";
    EXPECT_EQ(texts(first)[0], "from the first");
    ASSERT_EQ(requestPress(first, "ok_button", &error), B_OK);
    // The mailbox keeps what it has received, so the first window's message is the second entry.
    got = replicant->waitFor(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_STREQ(got[1].GetString("line1"), "from the first");
}

}  // namespace
