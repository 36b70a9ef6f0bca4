// The desktop backend in this process, on Qt's offscreen platform: alerts,
// pop-up menus and tray icons as the user meets them, answered from the GUI
// thread the way a click would answer them.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QActionGroup>
#include <QApplication>
#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QToolTip>
#include <future>
#include <thread>

#include "platform/Box.h"
#include "platform/Button.h"
#include "platform/Palette.h"
#include "platform/StringView.h"
#include "platform/TextControl.h"
#include "platform/Window.h"
#include "platform/qt/AlertBox.h"
#include "platform/qt/GuiThread.h"
#include "platform/qt/IconImage.h"
#include "platform/qt/PopUpMenu.h"
#include "platform/qt/QtBackend.h"
#include "platform/qt/TrayIcon.h"
#include "platform/qt/WindowWidget.h"
#include "tests/support/testkit.h"

using namespace std::chrono_literals;
using tezu::display::AlertRequest;
using tezu::display::MenuChoice;
using tezu::display::MenuEntry;
using tezu::display::MenuRequest;
using tezu::display::TrayItem;
using tezu::qt::QtBackend;

namespace {

// One application object per process: the backend lives as long as the
// test program and goes before the program's own end, as in a host.
std::unique_ptr<QtBackend> shared;

// Dereferences `shared`, which BackendEnvironment fills in SetUp and empties in TearDown. So this
// may be called from the test thread or a looper's thread, but just while tests are running.
QtBackend& backend() {
    return *shared;
}

// The kit's windows call the kit's backend; this one hands every call to
// the test's, which the test destroys itself at the end.
class Forward : public tezu::display::Backend {
public:
    // Apart from this name, the calls go through backend() at the moment they are made. Forward
    // keeps no pointer of its own, so the kit can own and destroy it without touching the test's
    // backend.
    const char* name() const override { return "forward"; }
    int32 showAlert(const AlertRequest& r) override { return backend().showAlert(r); }
    MenuChoice runPopUp(const MenuRequest& r) override { return backend().runPopUp(r); }
    void trayItemAdded(const TrayItem& i, tezu::display::ClickHandler c) override {
        // The handler arrives by value and is moved on, so whatever it captured is handed over
        // rather than copied a second time.
        backend().trayItemAdded(i, std::move(c));
    }
    void trayItemChanged(const TrayItem& i) override { backend().trayItemChanged(i); }
    void trayItemRemoved(int32 id) override { backend().trayItemRemoved(id); }
    void windowShown(BWindow* w) override { backend().windowShown(w); }
    void windowChanged(BWindow* w) override { backend().windowChanged(w); }
    void windowClosed(BWindow* w) override { backend().windowClosed(w); }
};

// Googletest runs SetUp before the first test and TearDown after the last, so the tests share one
// QApplication. Tests therefore have to clean up after themselves: a box, menu, tray icon or tool
// tip left open would still be there for the next one.
class BackendEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        shared = std::make_unique<QtBackend>("offscreen");
        // A fatal failure here leaves SetUp before Forward is installed, and googletest then runs
        // no tests. Otherwise they would call a backend that did not come up.
        ASSERT_TRUE(shared->ok()) << shared->error();
        // Installed after `shared` is filled, because Forward dereferences it on the first call
        // the kit makes.
        tezu::display::setBackend(std::make_unique<Forward>());
    }
    // Forward stays registered with the kit after this, so windows and tray items must be gone by
    // now: a later call through it would find `shared` empty.
    void TearDown() override { shared.reset(); }
};
// Registered while statics are initialised, before the tests start. The variable exists so that
// the call can stand at namespace scope; googletest takes ownership of the environment and deletes
// it.
const auto* environment = ::testing::AddGlobalTestEnvironment(new BackendEnvironment);

// Runs f on the GUI thread and gives back its result, so test code can touch widgets. An ASSERT
// inside f leaves just the lambda, not the test, and needs f to return void; the test goes on
// after the call.
template <typename F>
auto onGui(F f) -> decltype(f()) {
    using R = decltype(f());
    // A void call has no value to store, so it is passed on directly. The other branch would not
    // compile for it, hence `if constexpr`.
    if constexpr (std::is_void_v<R>) {
        EXPECT_TRUE(backend().gui().invoke(f));
    } else {
        // R has to be default constructible and assignable. If invoke fails, the caller gets an
        // empty value (false, null or 0) along with a recorded test failure.
        R result{};
        // The lambda writes to a local by reference, which relies on invoke coming back after the
        // call has run, not merely after it was queued.
        EXPECT_TRUE(backend().gui().invoke([&] { result = f(); }));
        return result;
    }
}

// A looper's blocking call, run on a thread of its own; the test answers
// it from the GUI thread. Every wait has a deadline.
template <typename T>
struct Pending {
    // This comes from std::async, so destroying it or assigning over it blocks until the looper's
    // call has returned. Answer the alert or menu before the Pending goes out of scope or is
    // reused.
    std::future<T> future;
    // With 0ms this is a plain poll, used to show that a call is still blocked. It doesn't consume
    // the result, so it can be asked repeatedly, while get() works once.
    bool ready(std::chrono::milliseconds within = 5000ms) {
        return future.wait_for(within) == std::future_status::ready;
    }
};

// launch::async forces a real thread. A deferred call would start no sooner than get(), and the
// box the test waits for would not appear. The request is captured by value because the thread
// outlives this function.
Pending<int32> alertFromLooper(AlertRequest request) {
    return {std::async(std::launch::async, [request] { return backend().showAlert(request); })};
}

// The menu's counterpart of alertFromLooper. The result is the path of indices to the chosen
// entry, or nullopt when the menu was dismissed.
Pending<MenuChoice> popUpFromLooper(MenuRequest request) {
    return {std::async(std::launch::async, [request] { return backend().runPopUp(request); })};
}

// Call this on the GUI thread, as it walks live widgets. Hidden boxes are passed over, so one that
// was answered but not yet deleted doesn't count. Null means that no box is showing.
QMessageBox* visibleBox() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

// Counts instead of stopping at the first, so that a test can tell one open box from two at the
// same time.
int visibleBoxes() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox*>(w) && w->isVisible()) {
            ++n;
        }
    }
    return n;
}

bool waitForBox() {
    // Polls from the test's thread with short GUI calls. Between polls the GUI thread is free to
    // build and show the box, which it could not do if the wait itself ran there.
    return testkit::waitFor([] { return onGui([] { return visibleBox() != nullptr; }); }, 5000ms);
}

bool waitForMenu() {
    return testkit::waitFor(
        [] {
            return onGui([] {
                // An answered menu can still be the current one for a moment. Checking finished()
                // keeps a test that opens menus in a loop from taking the previous menu for the
                // new one.
                auto* p = backend().currentPopUp();
                return p && !p->finished() && p->menu()->isVisible();
            });
        },
        5000ms);
}

// Presses the box's button with this label, as a click does.
bool clickButton(const QString& label) {
    // Yields false when no box is showing or no button has exactly this label, so callers wrap it
    // in ASSERT_TRUE rather than wait for an answer that can't come.
    return onGui([&] {
        QMessageBox* box = visibleBox();
        if (!box) {
            return false;
        }
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == label) {
                // Returns right after the click, because the click may end the box whose buttons
                // are being walked.
                b->click();
                return true;
            }
        }
        return false;
    });
}

// sendEvent delivers at once and takes no ownership, so the events can live on the stack. Run this
// on the GUI thread, with a target that still exists after the press, since the release goes to it
// as well.
void pressKey(QWidget* target, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

// The defaults describe an ordinary entry: unmarked, enabled and outside radio mode. `radio` tells
// that the menu holding the entry is in radio mode, so the entries of such a menu need it passed
// explicitly.
MenuEntry item(const std::string& label, bool marked = false, bool enabled = true,
               bool radio = false) {
    MenuEntry e;
    e.label = label;
    e.marked = marked;
    e.enabled = enabled;
    e.radio = radio;
    return e;
}

// The radio flag is set on separators of a radio menu too. BuildsTheTree checks that they still
// come out neither checkable nor in a group.
MenuEntry separator(bool radio = false) {
    MenuEntry e;
    e.separator = true;
    e.radio = radio;
    return e;
}

MenuEntry submenu(const std::string& label, std::vector<MenuEntry> children, bool radio = false) {
    MenuEntry e;
    e.label = label;
    e.isSubmenu = true;
    e.children = std::move(children);
    // This concerns the entry itself, as a member of its parent menu, and isn't handed down.
    // "Settings" is in a radio menu, yet the entries below it keep radio false.
    e.radio = radio;
    return e;
}

// A tree shaped like the replicant's, small enough to read: a top level in
// radio mode, a "Delay" submenu with one mark, a "Display" of independent
// check marks, disabled entries and separators.
MenuRequest tezuLikeMenu() {
    // Tests address entries by index, and separators count: 0 About..., 2 LCD on, 4 Pause, 6
    // Settings, 8 Exit. So {6, 0, 2} is Settings, Delay, "10 sec". Adding or moving an entry here
    // means changing the paths and row tables of the menu tests.
    MenuRequest r;
    r.title = "Tezu";
    r.radio = true;
    r.where = BPoint(40, 50);
    r.entries = {
        item("About...", false, true, true),
        separator(true),
        item("LCD on", false, false, true),
        item("LCD off", false, true, true),
        item("Pause", true, true, true),
        separator(true),
        submenu("Settings",
                {submenu("Delay", {item("3 sec"), item("5 sec", true), item("10 sec")}),
                 submenu("Display", {item("Custom", true), item("Custom2"), item("System", true)}),
                 separator(), item("Other...")},
                true),
        separator(true),
        item("Exit", false, true, true),
    };
    return r;
}

}  // namespace

// The user's own choice wins over the session's displays. Otherwise a Wayland display gives
// "wayland", an X display gives "xcb", and with both Wayland comes first. The fallback appends
// "minimal" unless the list already names it, in which case the flag must stay false.
TEST(QtPlatforms, ListsWhatTheSessionOffersWithASoftFallback) {
    struct Row {
        const char* name;
        const char* qpa;
        const char* display;
        const char* wayland;
        std::string platforms;
        std::string handed;
        bool fallback;
    };
    // An empty string counts as unset: "Wayland alone" passes "" for both the user's choice and
    // the X display, and still expects just "wayland".
    const Row rows[] = {
        {"X11 session", nullptr, ":0", nullptr, "xcb", "xcb;minimal", true},
        {"Wayland with Xwayland", nullptr, ":0", "wayland-0", "wayland;xcb", "wayland;xcb;minimal",
         true},
        {"Wayland alone", "", "", "wayland-0", "wayland", "wayland;minimal", true},
        {"user's choice kept", "offscreen", ":0", nullptr, "offscreen", "offscreen;minimal", true},
        {"user asks for minimal", "minimal", nullptr, nullptr, "minimal", "minimal", false},
        {"user's list with minimal", "xcb;minimal", nullptr, nullptr, "xcb;minimal", "xcb;minimal",
         false},
    };
    for (const Row& row : rows) {
        std::string platforms = tezu::qt::defaultPlatforms(row.qpa, row.display, row.wayland);
        EXPECT_EQ(platforms, row.platforms) << row.name;
        bool fallback = false;
        EXPECT_EQ(tezu::qt::withFallback(platforms, &fallback), row.handed) << row.name;
        EXPECT_EQ(fallback, row.fallback) << row.name;
    }
}

// The probe runs as a process of its own, because this one already holds the single QApplication
// Qt allows, and because the outcome depends on the environment the process starts with.
TEST(QtFactory, GivesTheBackendOnADisplayAndNothingWithoutOne) {
    auto probe = testkit::binDir().parent_path() / "tests" / "tezu-qt-probe";
    auto library = (testkit::binDir() / "libtezu-qt.so").string();
    struct Row {
        const char* name;
        std::map<std::string, std::string> env;
        std::string out;
    };
    const Row rows[] = {
        {"offscreen", {{"QT_QPA_PLATFORM", "offscreen"}}, "qt\n"},
        // An X display that is not there: no abort, just no backend.
        {"display gone",
         {{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ":4242"}, {"WAYLAND_DISPLAY", ""}},
         "none\n"},
    };
    for (const Row& row : rows) {
        auto result = testkit::run({probe.string(), library, "create"}, row.env, 20000ms);
        // Both rows expect exit code 0, since having no backend is a normal answer here. If Qt
        // aborted over the missing display, the code would differ, and the probe's error output is
        // added to the failure.
        EXPECT_EQ(result.code, 0) << row.name << ": " << result.err;
        EXPECT_EQ(result.out, row.out) << row.name << ": " << result.err;
    }
}

// The probe's line shows what the two waiting callers got when the backend closed: the alert
// returned index 0 and the menu returned no choice. A caller left blocked would run into the 20
// second limit instead.
TEST(QtFactory, ClosingAnswersWhoeverStillWaits) {
    auto probe = testkit::binDir().parent_path() / "tests" / "tezu-qt-probe";
    auto library = (testkit::binDir() / "libtezu-qt.so").string();
    auto result = testkit::run({probe.string(), library, "teardown"},
                               {{"QT_QPA_PLATFORM", "offscreen"}}, 20000ms);
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out, "alert 0 menu dismissed\n") << result.err;
}

// Qt's main thread must last as long as the process, or the objects Qt
// keeps until the exit release its record once too often and corrupt the
// heap. Once the backend is gone the thread is still there, asleep.
TEST(QtFactory, TheGuiThreadOutlivesQtAsleepUntilTheProcessEnds) {
    auto probe = testkit::binDir().parent_path() / "tests" / "tezu-qt-probe";
    auto library = (testkit::binDir() / "libtezu-qt.so").string();
    auto result = testkit::run({probe.string(), library, "threads"},
                               {{"QT_QPA_PLATFORM", "offscreen"}}, 20000ms);
    EXPECT_EQ(result.code, 0) << result.err;
    // S is the letter Linux gives a thread in interruptible sleep, so the line shows both that the
    // thread still exists and that it isn't spinning.
    EXPECT_EQ(result.out, "gui thread there, state S\n") << result.err;
}

TEST(QtAlert, ShowsAModalInformationBoxAndReturnsWhenOkIsPressed) {
    auto pending = alertFromLooper({"Tezu", "Can't open comport!", {"OK"}, 1});
    ASSERT_TRUE(waitForBox());
    // Polled while the box is open and before anything is clicked. An answer at this point would
    // mean that showAlert did not block its caller.
    EXPECT_FALSE(pending.ready(0ms)) << "the looper must wait for the user";
    onGui([] {
        QMessageBox* box = visibleBox();
        EXPECT_EQ(box->windowTitle(), "Tezu");
        EXPECT_EQ(box->text(), "Can't open comport!");
        EXPECT_EQ(box->icon(), QMessageBox::Information);
        EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
        // Fatal, so that front() below isn't called on an empty list. It leaves the lambda alone;
        // the click after it still runs.
        ASSERT_EQ(box->buttons().size(), 1);
        EXPECT_EQ(box->buttons().front()->text(), "OK");
        // In the middle of the primary screen, whatever a window manager does.
        QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QPoint centre = box->frameGeometry().center();
        // QRect::center() works in whole pixels and rounds, so a box and a screen that differ in
        // odd or even width can be one pixel apart and still be centred.
        EXPECT_LE(std::abs(centre.x() - screen.center().x()), 1);
        EXPECT_LE(std::abs(centre.y() - screen.center().y()), 1);
    });
    ASSERT_TRUE(clickButton("OK"));
    // Checked before get(), which has no time limit and would hang the test if the click had not
    // answered the alert.
    ASSERT_TRUE(pending.ready());
    EXPECT_EQ(pending.future.get(), 0);
    EXPECT_TRUE(testkit::waitFor([] { return onGui([] { return visibleBox() == nullptr; }); }));
}

// The answer is the button's position in the request: "Do it" in {"Cancel", "Do it"} gives 1.
// Enter picks the last button, and Escape answers a box with a single one.
TEST(QtAlert, EnterAndEscapeAnswerAOneButtonBoxAndTheIndexComesBack) {
    struct Row {
        const char* name;
        AlertRequest request;
        int key;  // 0: click the button named by `label`
        QString label;
        int32 expected;
    };
    const Row rows[] = {
        {"Enter", {"Tezu", "Too many characters (max. 20)", {"OK"}, 1}, Qt::Key_Return, "", 0},
        {"Escape", {"Tezu", "Can't set baudrate!", {"OK"}, 1}, Qt::Key_Escape, "", 0},
        {"second of two", {"Tezu", "Sure?", {"Cancel", "Do it"}, 3}, 0, "Do it", 1},
        {"Enter takes the last", {"Tezu", "Sure?", {"Cancel", "Do it"}, 3}, Qt::Key_Return, "", 1},
        {"text with line breaks",
         {"Tezu", "Edit config file!\nSet comport to 1,2,3 or 4!", {"OK"}, 1},
         0,
         "OK",
         0},
    };
    for (const Row& row : rows) {
        auto pending = alertFromLooper(row.request);
        ASSERT_TRUE(waitForBox()) << row.name;
        EXPECT_EQ(onGui([] { return visibleBox()->text().toStdString(); }), row.request.text)
            << row.name;
        // Qt::Key values are not zero, so 0 is free to mean that the row clicks its labelled
        // button instead of pressing a key.
        if (row.key) {
            onGui([&] { pressKey(visibleBox(), row.key); });
        } else {
            ASSERT_TRUE(clickButton(row.label)) << row.name;
        }
        ASSERT_TRUE(pending.ready()) << row.name;
        EXPECT_EQ(pending.future.get(), row.expected) << row.name;
        // The next row starts with waitForBox. Without this wait it could find the box of this row
        // still on the screen and compare the wrong text.
        ASSERT_TRUE(testkit::waitFor([] { return onGui([] { return visibleBox() == nullptr; }); }))
            << row.name;
    }
}

// Alerts and menus share one queue: while one is open, a request of either kind has to wait. The
// first box is held open while two other threads ask for an alert and a menu.
TEST(QtAlert, ASecondRequestWaitsForTheFirst) {
    auto first = alertFromLooper({"Tezu", "first", {"OK"}, 1});
    ASSERT_TRUE(waitForBox());
    auto second = alertFromLooper({"Tezu", "second", {"OK"}, 1});
    auto menu = popUpFromLooper(tezuLikeMenu());
    // Give the others every chance to break in; they must not.
    std::this_thread::sleep_for(300ms);
    // Nothing signals that a box did not open, so the pause before this gives the others time and
    // then the count must still be 1.
    EXPECT_EQ(onGui([] { return visibleBoxes(); }), 1);
    EXPECT_EQ(onGui([] { return visibleBox()->text().toStdString(); }), "first");
    EXPECT_FALSE(onGui([] { return backend().currentPopUp() != nullptr; }));
    ASSERT_TRUE(clickButton("OK"));
    ASSERT_TRUE(first.ready());

    // Now one of the two waiting ones opens; answer whichever it is, then the other.
    for (int round = 0; round < 2; ++round) {
        // Which of the two waiting threads goes next isn't fixed, so the loop accepts either and
        // answers it. A finished menu is left out, or round two could see the one dismissed in
        // round one.
        ASSERT_TRUE(testkit::waitFor([] {
            return onGui([] {
                auto* p = backend().currentPopUp();
                return visibleBox() != nullptr || (p && !p->finished());
            });
        }));
        bool boxOpen = onGui([] { return visibleBox() != nullptr; });
        bool menuOpen = onGui([] {
            auto* p = backend().currentPopUp();
            return p && !p->finished();
        });
        // Once something is open, it must be one or the other. Both together would mean that two
        // requests got their turn at once.
        EXPECT_FALSE(boxOpen && menuOpen) << "round " << round;
        if (boxOpen) {
            EXPECT_EQ(onGui([] { return visibleBox()->text().toStdString(); }), "second");
            ASSERT_TRUE(clickButton("OK"));
            ASSERT_TRUE(second.ready());
        } else {
            onGui([] { backend().currentPopUp()->dismiss(); });
            ASSERT_TRUE(menu.ready());
        }
    }
    // The futures are read after both rounds, since the order of the answers is unknown. The alert
    // gives button 0 and the dismissed menu gives no path.
    EXPECT_EQ(second.future.get(), 0);
    EXPECT_EQ(menu.future.get(), std::nullopt);
}

// The radio top level becomes one exclusive group of checkable actions, even for unmarked entries.
// In the menus outside radio mode only a marked entry is checkable, and it belongs to no group.
TEST(QtMenu, BuildsTheTreeWithRadioMarksChecksDisabledEntriesAndSeparators) {
    auto pending = popUpFromLooper(tezuLikeMenu());
    ASSERT_TRUE(waitForMenu());
    onGui([] {
        QMenu* top = backend().currentPopUp()->menu();
        QList<QAction*> a = top->actions();
        // Separators are actions too, so the nine entries of the request give nine actions with
        // the same indices. Being fatal, it also protects the indexing below.
        ASSERT_EQ(a.size(), 9);
        struct Row {
            int index;
            const char* text;
            bool separator, checkable, checked, enabled, exclusive, submenu;
        };
        const Row rows[] = {
            {0, "About...", false, true, false, true, true, false},
            {1, "", true, false, false, true, false, false},
            {2, "LCD on", false, true, false, false, true, false},
            {3, "LCD off", false, true, false, true, true, false},
            {4, "Pause", false, true, true, true, true, false},
            {5, "", true, false, false, true, false, false},
            {6, "Settings", false, false, false, true, false, true},
            {7, "", true, false, false, true, false, false},
            {8, "Exit", false, true, false, true, true, false},
        };
        for (const Row& row : rows) {
            QAction* action = a[row.index];
            SCOPED_TRACE(row.index);
            EXPECT_EQ(action->text(), row.text);
            EXPECT_EQ(action->isSeparator(), row.separator);
            EXPECT_EQ(action->isCheckable(), row.checkable);
            EXPECT_EQ(action->isChecked(), row.checked);
            EXPECT_EQ(action->isEnabled(), row.enabled);
            // The group is tested first because separators and the "Settings" entry have none. For
            // them the expected value is simply false.
            EXPECT_EQ(action->actionGroup() && action->actionGroup()->isExclusive(), row.exclusive);
            EXPECT_EQ(action->menu() != nullptr, row.submenu);
        }
        // One exclusive group for the whole radio menu.
        EXPECT_EQ(a[0]->actionGroup(), a[8]->actionGroup());

        QMenu* settings = a[6]->menu();
        ASSERT_EQ(settings->actions().size(), 4);
        QMenu* delay = settings->actions()[0]->menu();
        QMenu* display = settings->actions()[1]->menu();
        // Both submenus are used below, so a missing one has to end the lambda here rather than be
        // dereferenced.
        ASSERT_TRUE(delay && display);
        EXPECT_TRUE(settings->actions()[2]->isSeparator());
        // Not in radio mode: a mark is a check mark on its own item only.
        QList<QAction*> d = delay->actions();
        ASSERT_EQ(d.size(), 3);
        EXPECT_FALSE(d[0]->isCheckable());
        EXPECT_TRUE(d[1]->isCheckable() && d[1]->isChecked());
        EXPECT_EQ(d[1]->actionGroup(), nullptr);
        QList<QAction*> s = display->actions();
        ASSERT_EQ(s.size(), 3);
        // "Custom" and "System" are checked at the same time, which an exclusive group would not
        // allow. This is what separates check marks from the radio marks of the top level.
        EXPECT_TRUE(s[0]->isChecked());
        EXPECT_FALSE(s[1]->isChecked());
        EXPECT_TRUE(s[2]->isChecked());
        EXPECT_EQ(s[0]->actionGroup(), nullptr);
        EXPECT_EQ(s[2]->actionGroup(), nullptr);
    });
    // The looper's thread is still blocked in runPopUp. Dismissing the menu lets it return, so the
    // Pending can be destroyed without waiting for ever.
    onGui([] { backend().currentPopUp()->dismiss(); });
    ASSERT_TRUE(pending.ready());
}

TEST(QtMenu, ReturnsThePathOfTheChosenEntryOrNothing) {
    struct Row {
        const char* name;
        std::vector<int> path;  // the entry to choose; empty: press Escape
        MenuChoice expected;
    };
    // Indices count from 0 at each level, separators included: {6, 0, 2} is Settings, Delay, "10
    // sec", and {6, 1, 1} is Settings, Display, "Custom2".
    const Row rows[] = {
        {"top level", {0}, std::vector<int>{0}},
        {"in a submenu of a submenu", {6, 0, 2}, std::vector<int>{6, 0, 2}},
        {"a check item", {6, 1, 1}, std::vector<int>{6, 1, 1}},
        {"Escape", {}, std::nullopt},
    };
    for (const Row& row : rows) {
        auto pending = popUpFromLooper(tezuLikeMenu());
        ASSERT_TRUE(waitForMenu()) << row.name;
        onGui([&] {
            auto* popUp = backend().currentPopUp();
            if (row.path.empty()) {
                pressKey(popUp->menu(), Qt::Key_Escape);
            } else {
                // The action is triggered directly, without opening the submenus on the way. What
                // is tested is that the path returned matches the path asked for.
                QAction* action = popUp->actionAt(row.path);
                ASSERT_NE(action, nullptr) << row.name;
                action->trigger();
            }
        });
        ASSERT_TRUE(pending.ready()) << row.name;
        EXPECT_EQ(pending.future.get(), row.expected) << row.name;
    }
}

TEST(QtMenu, ADisabledEntryCannotBeChosen) {
    auto pending = popUpFromLooper(tezuLikeMenu());
    ASSERT_TRUE(waitForMenu());
    onGui([] {
        QAction* lcdOn = backend().currentPopUp()->actionAt({2});
        ASSERT_NE(lcdOn, nullptr);
        lcdOn->trigger();  // ignored: the entry is disabled
    });
    // The menu has to stay open after the trigger. The 200ms give a wrong answer time to arrive
    // before the test dismisses the menu itself and expects no choice.
    EXPECT_FALSE(pending.ready(200ms));
    onGui([] { backend().currentPopUp()->dismiss(); });
    ASSERT_TRUE(pending.ready());
    EXPECT_EQ(pending.future.get(), std::nullopt);
}

TEST(QtMenu, LabelsAreShownAsWritten) {
    // Qt takes a single & in a menu text as the mark of a shortcut letter, so it is doubled to be
    // shown as written. A tab would start the shortcut column, so it becomes a space.
    EXPECT_EQ(tezu::qt::menuLabel("Rock & Roll"), "Rock && Roll");
    EXPECT_EQ(tezu::qt::menuLabel("a\tb"), "a b");
    EXPECT_EQ(tezu::qt::menuLabel("19200 bps"), "19200 bps");
}

TEST(QtMenu, AClickTellsItsItemWhereItWasAndTheMenuOpensThere) {
    std::atomic<int> clicks{0};
    tezu::display::TrayClick reported;
    // Guards `reported`, which the handler may write from another thread. The handler stores the
    // click before it raises `clicks`, both under the lock, so a test that sees the new count and
    // then locks reads that click or a later one.
    std::mutex lock;
    TrayItem icon{77, "Probe", 16, 16, std::vector<uint8>(256, 0)};
    // The handler refers to locals of this test. That is why the test ends by removing item 77 and
    // waiting until its icon is gone.
    backend().trayItemAdded(icon, [&](const tezu::display::TrayClick& click) {
        std::lock_guard l(lock);
        reported = click;
        ++clicks;
    });
    ASSERT_TRUE(
        testkit::waitFor([] { return onGui([] { return backend().trayIcon(77) != nullptr; }); }));

    // A click at (300, 200): the item hears the point on the screen and a
    // serial of its own.
    onGui([] {
        QCursor::setPos(QPoint(300, 200));
        backend().trayIcon(77)->activate();
    });
    ASSERT_TRUE(testkit::waitFor([&] { return clicks.load() == 1; }));
    tezu::display::TrayClick first;
    {
        std::lock_guard l(lock);
        first = reported;
    }
    // The offscreen platform has no tray, so no icon area: the view's origin.
    EXPECT_EQ(first.where, BPoint(0, 0));
    EXPECT_TRUE(first.onScreen);
    EXPECT_EQ(first.screen, BPoint(300, 200));
    // The serial can't be 0, because a request with click 0 stands for a menu that no click asked
    // for, as the last part of this test does.
    EXPECT_NE(first.serial, 0u);

    // A status tray names its own point; (0, 0) means it names none.
    onGui([] {
        QCursor::setPos(QPoint(50, 60));
        backend().trayIcon(77)->activate(QPoint(410, 12));
        backend().trayIcon(77)->activate(QPoint(0, 0));
    });
    ASSERT_TRUE(testkit::waitFor([&] { return clicks.load() == 3; }));
    {
        std::lock_guard l(lock);
        // `reported` holds the latest click, the one at (0, 0). Since that names no point, the
        // position is taken from the cursor, which was moved to (50, 60).
        EXPECT_EQ(reported.screen, BPoint(50, 60));
        EXPECT_GT(reported.serial, first.serial);
    }

    // The menu that answers the first click opens where its request says,
    // which the kit took from the click: no matter how late it comes.
    MenuRequest request = tezuLikeMenu();
    // Two more clicks have come since and the cursor is now at (50, 60), yet the request carries
    // the first click's point and serial. The menu must open at (300, 200).
    request.where = first.screen;
    request.click = first.serial;
    auto pending = popUpFromLooper(request);
    ASSERT_TRUE(waitForMenu());
    EXPECT_EQ(onGui([] { return backend().currentPopUp()->menu()->pos(); }), QPoint(300, 200));
    onGui([] { backend().currentPopUp()->dismiss(); });
    ASSERT_TRUE(pending.ready());

    // Without a click before it, the menu goes where it is asked to.
    request.where = BPoint(120, 90);
    request.click = 0;
    // Assigning over the old Pending doesn't block, because ready() has just shown that its call
    // returned.
    pending = popUpFromLooper(request);
    ASSERT_TRUE(waitForMenu());
    EXPECT_EQ(onGui([] { return backend().currentPopUp()->menu()->pos(); }), QPoint(120, 90));
    onGui([] { backend().currentPopUp()->dismiss(); });
    ASSERT_TRUE(pending.ready());
    backend().trayItemRemoved(77);
    EXPECT_TRUE(
        testkit::waitFor([] { return onGui([] { return backend().trayIcon(77) == nullptr; }); }));
}

TEST(QtTray, AClickLandsInTheViewWhereThePictureIs) {
    struct Row {
        const char* name;
        QPoint cursor;
        QRect area;
        BPoint expected;
    };
    // Block size is slot / 16 rounded down, and half of what is left is the border. For the 40
    // slot: 40 / 16 gives 2, the picture takes 32, the border is 4, so cursor (6, 7) gives (2 / 2,
    // 3 / 2) = (1, 1). Cursor (1, 20) gives x = -3, clamped to 0, and y = 16 / 2 = 8.
    const Row rows[] = {
        // A 22 x 22 slot at (1, 1) shows the 16 x 16 picture from (4, 4).
        {"picture's origin", {4, 4}, {1, 1, 22, 22}, {0, 0}},
        {"inside", {10, 13}, {1, 1, 22, 22}, {6, 9}},
        {"last pixel", {19, 19}, {1, 1, 22, 22}, {15, 15}},
        {"slot's border, clamped", {1, 22}, {1, 1, 22, 22}, {0, 15}},
        {"slot as big as the picture", {105, 7}, {100, 0, 16, 16}, {5, 7}},
        // Larger slots show the picture in whole blocks.
        {"32 slot: 2 x 2 blocks", {11, 9}, {0, 0, 32, 32}, {5, 4}},
        {"48 slot: 3 x 3 blocks", {47, 0}, {0, 0, 48, 48}, {15, 0}},
        {"40 slot: 2 x 2 blocks, 4 pixels round", {6, 7}, {0, 0, 40, 40}, {1, 1}},
        {"40 slot: left of the picture", {1, 20}, {0, 0, 40, 40}, {0, 8}},
        {"no area known", {500, 500}, {}, {0, 0}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(tezu::qt::positionInView(row.cursor, row.area, 16, 16), row.expected) << row.name;
    }
}

TEST(QtTray, IconPixelsKeepTheirColoursAndTransparency) {
    // A 4 x 2 picture needs 8 bytes, but 6 are given on purpose. Pixel (x, y) is byte y * 4 + x,
    // so (1, 1) is byte 5, transparent, while (2, 1) and (3, 1) lie past the end.
    TrayItem item{
        1, "Tezu", 4, 2, {0, 3, B_TRANSPARENT_MAGIC_CMAP8, 37, 8, B_TRANSPARENT_MAGIC_CMAP8}};
    // Turns an index into a colour that shows it: 37 becomes (37, 38, 39). A wrong pixel in the
    // result then tells which byte it was drawn from, without depending on the real palette.
    auto colourOf = [](uint8 index) {
        return rgb_color{index, uint8(index + 1), uint8(index + 2), 255};
    };
    QImage image = tezu::qt::iconImage(item, colourOf);
    ASSERT_EQ(image.size(), QSize(4, 2));
    EXPECT_TRUE(image.hasAlphaChannel());
    struct Row {
        int x, y;
        QRgb expected;
    };
    const Row rows[] = {
        {0, 0, qRgba(0, 1, 2, 255)},
        {1, 0, qRgba(3, 4, 5, 255)},
        {2, 0, qRgba(0, 0, 0, 0)},
        {3, 0, qRgba(37, 38, 39, 255)},
        {0, 1, qRgba(8, 9, 10, 255)},
        {1, 1, qRgba(0, 0, 0, 0)},
        // Beyond a short canvas: nothing drawn, so transparent.
        {2, 1, qRgba(0, 0, 0, 0)},
        {3, 1, qRgba(0, 0, 0, 0)},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(image.pixel(row.x, row.y), row.expected) << row.x << "," << row.y;
    }
}

TEST(QtTray, TheIconDrawsEverySizeFromTheCanvasInWholeBlocks) {
    TrayItem item{1, "Tezu", 16, 16, std::vector<uint8>(256)};
    // Gives the 256 pixels their own index as value, so position and colour identify each other:
    // pixel (1, 1) holds 1 * 16 + 1 = 17 and its right neighbour (2, 1) holds 18.
    for (int i = 0; i < 256; ++i) {
        item.pixels[size_t(i)] = uint8(i);
    }
    QIcon icon = tezu::qt::trayIcon(item);
    QList<QSize> sizes = icon.availableSizes();
    ASSERT_EQ(sizes.size(), 6);
    for (int size : tezu::qt::kTrayIconSizes) {
        EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
    }
    // Any size asked for, 40 too, is drawn in whole blocks: 2 x 2 here,
    // with a 4 pixel border.
    QImage at40 = icon.pixmap(40, 40).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(at40.size(), QSize(40, 40));
    rgb_color c = tezu::kit::colorForIndex(17);
    // With a border of 4 and blocks of 2, pixel (1, 1) starts at 4 + 1 * 2 = 6 and covers 6 and 7
    // both ways. Point (3, 3) is still in the border, so it must be transparent.
    EXPECT_EQ(at40.pixel(6, 6), qRgba(c.red, c.green, c.blue, 255)) << "pixel (1, 1) at 2 x 2";
    EXPECT_EQ(at40.pixel(7, 7), at40.pixel(6, 6));
    EXPECT_EQ(qAlpha(at40.pixel(3, 3)), 0);

    // On a screen of twice as many device pixels (QT_SCALE_FACTOR=2), the
    // 16 px icon is made of 32 device pixels in 2 x 2 blocks.
    QPixmap doubled = icon.pixmap(QSize(16, 16), 2.0);
    EXPECT_EQ(doubled.devicePixelRatio(), 2.0);
    QImage device = doubled.toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(device.size(), QSize(32, 32));
    // 32 device pixels for 16 picture pixels give blocks of 2 with no border, so pixel (1, 1)
    // covers 2 and 3 here, not 6 and 7 as in the 40 pixel picture.
    EXPECT_EQ(device.pixel(2, 2), qRgba(c.red, c.green, c.blue, 255)) << "pixel (1, 1) at 2 x 2";
    EXPECT_EQ(device.pixel(3, 3), device.pixel(2, 2));

    // Painted there by a painter that smooths what it scales, as a tray
    // may: the picture is made for the device pixels, so nothing is scaled.
    QImage canvas(32, 32, QImage::Format_ARGB32);
    // A QImage made from a size starts with undefined pixels, so it is cleared before anything is
    // painted on it.
    canvas.fill(Qt::transparent);
    // With a ratio of 2 the painter counts in units of two device pixels, so the 16 x 16 rectangle
    // painted below fills the whole 32 x 32 canvas.
    canvas.setDevicePixelRatio(2.0);
    {
        // The painter lives in a block of its own so that it has finished with the canvas before
        // the pixels are read.
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        icon.paint(&painter, QRect(0, 0, 16, 16));
    }
    EXPECT_EQ(canvas.pixel(2, 2), qRgba(c.red, c.green, c.blue, 255));
    EXPECT_EQ(canvas.pixel(3, 2), canvas.pixel(2, 2));
    rgb_color next = tezu::kit::colorForIndex(18);
    // Device pixel 4 is the first one of the next block. Smoothing would have mixed colours 17 and
    // 18 at this edge, so an exact 18 shows that nothing was scaled.
    EXPECT_EQ(canvas.pixel(4, 2), qRgba(next.red, next.green, next.blue, 255)) << "pixel (2, 1), no blend";
}

TEST(QtTray, AnIconFollowsItsItemsDrawing) {
    std::vector<uint8> pixels(256, B_TRANSPARENT_MAGIC_CMAP8);
    pixels[0] = 32;
    TrayItem item{91, "Tezu", 16, 16, pixels};
    backend().trayItemAdded(item, [](const tezu::display::TrayClick&) {});
    // Picture and tool tip are read in one GUI call, so they belong to the same moment. Changes
    // reach the icon some time after the call that made them, which is why a missing icon is false
    // rather than a failure and callers poll.
    auto shown = [](uint8 index, QString tip) {
        return onGui([index, tip] {
            tezu::qt::TrayIcon* icon = backend().trayIcon(91);
            if (!icon) {
                return false;
            }
            QImage image = icon->icon()->icon().pixmap(16, 16).toImage().convertToFormat(
                QImage::Format_ARGB32);
            rgb_color c = tezu::kit::colorForIndex(index);
            // Pixel (1, 0) is transparent in the item throughout, so this also notices a change
            // that fills more than the one pixel altered.
            return image.pixel(0, 0) == qRgba(c.red, c.green, c.blue, 255) &&
                   qAlpha(image.pixel(1, 0)) == 0 && icon->icon()->toolTip() == tip;
        });
    };
    // Without a tool tip of its own, the tray shows the item's name.
    EXPECT_TRUE(testkit::waitFor([&] { return shown(32, "Tezu"); }));
    // Changing the local item has no effect on the tray by itself. The new picture is sent with
    // trayItemChanged below.
    item.pixels[0] = 37;
    backend().trayItemChanged(item);
    EXPECT_TRUE(testkit::waitFor([&] { return shown(37, "Tezu"); }));
    item.toolTip = "Tezu: com1 /dev/ttyUSB0, 19200 bit/s, LCD off";
    backend().trayItemChanged(item);
    EXPECT_TRUE(testkit::waitFor([&] { return shown(37, QString::fromStdString(item.toolTip)); }));
    backend().trayItemRemoved(91);
    EXPECT_TRUE(
        testkit::waitFor([] { return onGui([] { return backend().trayIcon(91) == nullptr; }); }));
}

// A tool tip on show follows the state as it changes under the pointer,
// as the status tray's does; someone else's tip is left alone.
TEST(QtTray, TheToolTipOnShowFollowsItsItem) {
    TrayItem item{92, "Tezu", 16, 16, std::vector<uint8>(256, B_TRANSPARENT_MAGIC_CMAP8)};
    item.toolTip = "Tezu: com1 /dev/ttyUSB0, 19200 bit/s, page 4 Memory";
    backend().trayItemAdded(item, [](const tezu::display::TrayClick&) {});
    auto onShow = [] {
        // A tip that isn't visible counts as an empty string, so text left over from an earlier
        // tip can't satisfy a check.
        return onGui([] { return QToolTip::isVisible() ? QToolTip::text() : QString(); });
    };
    // Waits until the icon exists and carries its tip, because the hover below dereferences the
    // icon without a check of its own.
    ASSERT_TRUE(testkit::waitFor([&] {
        return onGui([] {
            tezu::qt::TrayIcon* icon = backend().trayIcon(92);
            return icon && icon->icon()->toolTip().endsWith("page 4 Memory");
        });
    }));
    // Hovering: the tray shows the icon's tip where the pointer is.
    onGui([] { QToolTip::showText(QPoint(8, 8), backend().trayIcon(92)->icon()->toolTip()); });
    ASSERT_TRUE(testkit::waitFor([&] { return onShow().endsWith("page 4 Memory"); }));

    item.toolTip = "Tezu: com1 /dev/ttyUSB0, 19200 bit/s, page 5 Performance (percent)";
    backend().trayItemChanged(item);
    EXPECT_TRUE(testkit::waitFor([&] { return onShow() == QString::fromStdString(item.toolTip); }))
        << onShow().toStdString();

    // The text differs from what item 92 last showed, which marks this tip as belonging to someone
    // else.
    onGui([] { QToolTip::showText(QPoint(300, 300), "another widget's tip"); });
    item.toolTip = "Tezu: com1 /dev/ttyUSB0, 19200 bit/s, LCD off";
    backend().trayItemChanged(item);
    // First make sure that the change has reached the icon. Without this wait the next check could
    // pass simply because nothing had happened yet.
    EXPECT_TRUE(testkit::waitFor([&] {
        return onGui([] { return backend().trayIcon(92)->icon()->toolTip().endsWith("LCD off"); });
    }));
    EXPECT_EQ(onShow().toStdString(), "another widget's tip");
    // The tip on show belongs to the whole application, so it is hidden here rather than left for
    // the tests that follow.
    onGui([] { QToolTip::hideText(); });
    backend().trayItemRemoved(92);
    EXPECT_TRUE(
        testkit::waitFor([] { return onGui([] { return backend().trayIcon(92) == nullptr; }); }));
}

namespace {

using tezu::qt::WindowWidget;

constexpr uint32 kEdited = fourcc("edit");
constexpr uint32 kPushed = fourcc("push");

// What a window received, readable from the test's thread.
struct Received {
    // Guards the fields below, which the window's looper and the test's thread both use. The
    // record is held by shared_ptr in both places, so it can be read after the window has quit and
    // gone.
    std::mutex lock;
    std::vector<uint32> codes;
    bool closeAsked = false;
    // False by default, so a window refuses to close until the test allows it. Set it under the
    // lock, as QuitRequested reads it in the looper.
    bool mayClose = false;
    // Takes the lock itself. The mutex isn't recursive, so don't call this while holding it.
    int count(uint32 code) {
        std::lock_guard l(lock);
        return int(std::count(codes.begin(), codes.end(), code));
    }
};

// A small window with one of each control, in the way PrefsWin builds its own.
class ProbeWindow : public BWindow {
public:
    // BRect edges are inclusive: 100 to 339 and 120 to 219 make a window of 240 x 100 pixels,
    // which the test below expects from the widget.
    explicit ProbeWindow(std::shared_ptr<Received> received, uint32 flags = B_NOT_ZOOMABLE | B_NOT_RESIZABLE)
        : BWindow(BRect(100, 120, 339, 219), "Probe", B_FLOATING_WINDOW_LOOK, B_NORMAL_WINDOW_FEEL, flags),
          received_(std::move(received)) {
        auto* background = new BView(BRect(0, 0, 239, 99), "background", B_FOLLOW_ALL, B_WILL_DRAW);
        background->SetViewColor(230, 230, 230);
        AddChild(background);
        background->AddChild(new BStringView(BRect(10, 5, 110, 20), "caption", "Name:"));
        auto* box = new BBox(BRect(5, 25, 234, 60));
        background->AddChild(box);
        // Placed in the box's own coordinates, since it becomes a child of the box and not of the
        // background.
        field = new BTextControl(BRect(5, 5, 220, 25), "field", nullptr, "start",
                                 new BMessage(kEdited));
        box->AddChild(field);
        background->AddChild(
            new BButton(BRect(80, 65, 160, 90), "push_button", "Push", new BMessage(kPushed)));
    }

    // The two codes under test are recorded and go no further. Everything else goes on to BWindow,
    // so the window's ordinary handling keeps working.
    void MessageReceived(BMessage* message) override {
        if (message->what == kEdited || message->what == kPushed) {
            std::lock_guard l(received_->lock);
            received_->codes.push_back(message->what);
            return;
        }
        BWindow::MessageReceived(message);
    }

    // Notes that closing was asked for even when the answer is no. This lets a test tell a refusal
    // from a request that did not arrive.
    bool QuitRequested() override {
        std::lock_guard l(received_->lock);
        received_->closeAsked = true;
        return received_->mayClose;
    }

    // Lives as long as the window does. From another thread, use it with the window locked, as
    // textOf does.
    BTextControl* field = nullptr;

private:
    std::shared_ptr<Received> received_;
};

// The looper may change the text, so it is read under the window's lock and copied before the
// unlock. Don't call this after the window has quit.
std::string textOf(ProbeWindow* window) {
    window->Lock();
    std::string text = window->field->Text();
    window->Unlock();
    return text;
}

// The key code is 0 and the character travels as the event's text, which is what a line edit
// inserts. Typing replaces a selection if there is one. Run this on the GUI thread.
void typeInto(QWidget* widget, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
    }
}

}  // namespace

TEST(QtWindow, FlagsFollowTheWindowsLookAndFlags) {
    using tezu::qt::windowFlags;
    struct Row {
        const char* name;
        int32 look;
        uint32 flags;
        Qt::WindowType type;
        bool close, maximise, minimise, frameless;
    };
    // The look decides the window type, and the flags then take buttons away. Floating and modal
    // windows get no minimise button even without B_NOT_MINIMIZABLE, and a window without border
    // gets no buttons at all.
    const Row rows[] = {
        {"floating, not zoomable", B_FLOATING_WINDOW_LOOK, B_NOT_ZOOMABLE | B_NOT_RESIZABLE,
         Qt::Tool, true, false, false, false},
        {"titled", B_TITLED_WINDOW_LOOK, 0, Qt::Window, true, true, true, false},
        {"titled, not closable", B_TITLED_WINDOW_LOOK, B_NOT_CLOSABLE | B_NOT_MINIMIZABLE,
         Qt::Window, false, true, false, false},
        {"modal", B_MODAL_WINDOW_LOOK, B_NOT_ZOOMABLE, Qt::Dialog, true, false, false, false},
        {"no border", B_NO_BORDER_WINDOW_LOOK, 0, Qt::Window, false, false, false, true},
    };
    for (const Row& row : rows) {
        Qt::WindowFlags f = windowFlags(row.look, row.flags);
        // Qt's window types share bits (Dialog and Tool both contain Window), so the type is
        // masked out and compared whole rather than tested as a single bit.
        EXPECT_EQ(f & Qt::WindowType_Mask, row.type) << row.name;
        EXPECT_EQ(bool(f & Qt::WindowCloseButtonHint), row.close) << row.name;
        EXPECT_EQ(bool(f & Qt::WindowMaximizeButtonHint), row.maximise) << row.name;
        EXPECT_EQ(bool(f & Qt::WindowMinimizeButtonHint), row.minimise) << row.name;
        EXPECT_EQ(bool(f & Qt::FramelessWindowHint), row.frameless) << row.name;
    }
    // The right and bottom edges of a BRect belong to it, while QRect takes a width and height,
    // hence one more than the difference: 600 - 200 + 1 = 401 and 400 - 200 + 1 = 201.
    EXPECT_EQ(tezu::qt::pixelRect(BRect(200, 200, 600, 400)), QRect(200, 200, 401, 201));
    EXPECT_EQ(tezu::qt::pixelRect(BRect(8, 28, 175, 48)), QRect(8, 28, 168, 21));
}

TEST(QtWindow, ShowsTheViewsAndCarriesTheUsersDoingsToTheLooper) {
    auto received = std::make_shared<Received>();
    auto* window = new ProbeWindow(received);
    window->Show();
    // Used to look the widget up, also after the window may have quit. From then on the test
    // doesn't go through `window` any more; it just waits for the look-up to give null.
    const BWindow* key = window;
    ASSERT_TRUE(testkit::waitFor(
        [&] { return onGui([&] { return backend().windowWidget(key) != nullptr; }); }));

    onGui([&] {
        WindowWidget* w = backend().windowWidget(key);
        QWidget* top = w->widget();
        EXPECT_TRUE(top->isVisible());
        EXPECT_EQ(top->windowTitle(), "Probe");
        EXPECT_EQ(top->geometry(), QRect(100, 120, 240, 100));
        EXPECT_EQ(top->minimumSize(), top->maximumSize()) << "not resizable";
        EXPECT_EQ(top->windowFlags() & Qt::WindowType_Mask, Qt::Tool);
        EXPECT_FALSE(top->windowFlags() & Qt::WindowMaximizeButtonHint);

        auto* background = w->viewWidget("background");
        ASSERT_NE(background, nullptr);
        EXPECT_EQ(background->palette().color(QPalette::Window), QColor(230, 230, 230));
        auto* caption = dynamic_cast<QLabel*>(w->viewWidget("caption"));
        ASSERT_NE(caption, nullptr);
        EXPECT_EQ(caption->text(), "Name:");
        // The string view's frame runs from 10 to 110 and from 5 to 20, both ends included, so the
        // label is 101 x 16.
        EXPECT_EQ(caption->geometry(), QRect(10, 5, 101, 16));
        auto* field = dynamic_cast<QLineEdit*>(w->viewWidget("field"));
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->text(), "start");
        // Inside the box, which has the engraved border.
        auto* box = dynamic_cast<QFrame*>(field->parentWidget()->parentWidget());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->frameShape(), QFrame::Box);
        EXPECT_EQ(box->frameShadow(), QFrame::Sunken);
        EXPECT_EQ(box->geometry(), QRect(5, 25, 230, 36));
        auto* button = dynamic_cast<QPushButton*>(w->viewWidget("push_button"));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), "Push");
    });

    // Typing changes the control's text in the looper; nothing is sent yet.
    onGui([&] {
        auto* field = dynamic_cast<QLineEdit*>(backend().windowWidget(key)->viewWidget("field"));
        // Selecting "start" first makes the typed text replace it, so the control ends as "Hi" and
        // not "startHi".
        field->selectAll();
        typeInto(field, "Hi");
    });
    // What the user does is carried from the GUI thread to the looper by the courier. The text is
    // compared right after this without polling, so the change has to be handed over by the time
    // this returns.
    backend().drainCourier();
    EXPECT_EQ(textOf(window), "Hi");
    EXPECT_EQ(received->count(kEdited), 0);

    // Enter commits.
    onGui([&] { pressKey(backend().windowWidget(key)->viewWidget("field"), Qt::Key_Return); });
    backend().drainCourier();
    // The commit arrives as a message the looper handles in its own time, so the count is polled
    // even after the courier has been drained.
    EXPECT_TRUE(testkit::waitFor([&] { return received->count(kEdited) == 1; }));

    // The focus leaving a changed field commits; leaving it unchanged does not.
    auto focusAway = [&] {
        onGui([&] {
            backend().windowWidget(key)->viewWidget("push_button")->setFocus(Qt::TabFocusReason);
        });
        backend().drainCourier();
    };
    auto focusBack = [&] {
        onGui([&] {
            backend().windowWidget(key)->viewWidget("field")->setFocus(Qt::TabFocusReason);
        });
    };
    focusBack();
    onGui([&] { typeInto(backend().windowWidget(key)->viewWidget("field"), "!"); });
    focusAway();
    EXPECT_TRUE(testkit::waitFor([&] { return received->count(kEdited) == 2; }))
        << "focus out after a change";
    EXPECT_EQ(textOf(window), "Hi!");
    focusBack();
    focusAway();
    // Allows a wrongly sent message to arrive before the count is read. It must still be 2: one
    // from Enter and one from the changed field losing the focus.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(received->count(kEdited), 2) << "focus out without a change";

    // A press.
    onGui([&] {
        dynamic_cast<QPushButton*>(backend().windowWidget(key)->viewWidget("push_button"))->click();
    });
    backend().drainCourier();
    EXPECT_TRUE(testkit::waitFor([&] { return received->count(kPushed) == 1; }));

    // The program's own change shows in the field.
    window->Lock();
    // The test isn't the window's looper, so it changes the control with the window locked. It
    // unlocks before waiting, because the looper needs that lock to go on with its messages.
    window->field->SetText("from the looper");
    window->Unlock();
    EXPECT_TRUE(testkit::waitFor([&] {
        return onGui([&] {
            auto* field =
                dynamic_cast<QLineEdit*>(backend().windowWidget(key)->viewWidget("field"));
            return field->text() == "from the looper";
        });
    }));

    // The close box asks the window; it may refuse, and the widget stays.
    onGui([&] { backend().windowWidget(key)->widget()->close(); });
    backend().drainCourier();
    // The widget is looked for after the window has been asked, so finding it means that the
    // refusal was respected and not that the request was still on its way.
    EXPECT_TRUE(testkit::waitFor([&] {
        std::lock_guard l(received->lock);
        return received->closeAsked;
    }));
    EXPECT_TRUE(onGui([&] { return backend().windowWidget(key) != nullptr; }));
    // Allowed, the window quits and its widget goes with it.
    {
        std::lock_guard l(received->lock);
        received->mayClose = true;
    }
    onGui([&] { backend().windowWidget(key)->widget()->close(); });
    EXPECT_TRUE(testkit::waitFor(
        [&] { return onGui([&] { return backend().windowWidget(key) == nullptr; }); }));
}

TEST(QtWindow, EscapeDoesWhatTheCloseBoxDoesAndSendsNothing) {
    struct Row {
        const char* name;
        uint32 flags;
        bool closes;
    };
    const Row rows[] = {
        {"with a close box", B_NOT_ZOOMABLE | B_NOT_RESIZABLE, true},
        {"without one", B_NOT_ZOOMABLE | B_NOT_RESIZABLE | B_NOT_CLOSABLE, false},
    };
    for (const Row& row : rows) {
        auto received = std::make_shared<Received>();
        // Closing is allowed in both rows, so in the second one the window can stay open just
        // because Escape did not ask it, not because it refused.
        received->mayClose = true;
        auto* window = new ProbeWindow(received, row.flags);
        window->Show();
        const BWindow* key = window;
        ASSERT_TRUE(testkit::waitFor(
            [&] { return onGui([&] { return backend().windowWidget(key) != nullptr; }); }))
            << row.name;
        // A field changed and not yet committed: Escape in it leaves the
        // change unsent, as the close box does.
        onGui([&] {
            auto* field = backend().windowWidget(key)->viewWidget("field");
            field->setFocus(Qt::TabFocusReason);
            // Leaves an uncommitted "x" in the field. Losing the focus or pressing Enter would
            // send kEdited for it; Escape must not, which the count at the end of the row checks.
            typeInto(field, "x");
            pressKey(field, Qt::Key_Escape);
        });
        backend().drainCourier();
        if (row.closes) {
            EXPECT_TRUE(testkit::waitFor(
                [&] { return onGui([&] { return backend().windowWidget(key) == nullptr; }); }))
                << row.name;
            // The guard ends with this branch. count() below takes the same mutex, so holding it
            // any longer would deadlock.
            std::lock_guard l(received->lock);
            EXPECT_TRUE(received->closeAsked) << row.name;
        } else {
            // This row expects nothing to happen, so it waits a little before checking that the
            // window is still there and was not asked to close.
            std::this_thread::sleep_for(200ms);
            EXPECT_TRUE(onGui([&] { return backend().windowWidget(key) != nullptr; })) << row.name;
            {
                std::lock_guard l(received->lock);
                EXPECT_FALSE(received->closeAsked) << row.name;
            }
            // Quit() has to be called with the window locked and ends the window, so there is no
            // Unlock and `window` isn't used afterwards. `received` stays valid, as the test holds
            // its own share.
            window->Lock();
            window->Quit();
        }
        EXPECT_EQ(received->count(kEdited), 0) << row.name;
    }
}
