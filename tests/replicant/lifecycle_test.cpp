// The replicant's lifecycle on a real window and a pty: attachment, the
// timers, a restart, quit, and the archive.
#include <gtest/gtest.h>

#include "platform/MessageRunner.h"
#include "platform/Window.h"
#include "replicant/Tezu.h"
#include "tests/support/module_bytes.h"
#include "tests/support/testkit.h"

using namespace std::chrono_literals;
using testkit::Bytes;
using testkit::standbyBytes;

namespace {

// Members are destroyed after TearDown has quit the window, so the pty and the settings folder
// outlast the replicant that uses them.
class Lifecycle : public ::testing::Test {
protected:
    // The port link has to exist before a test calls attach(), because attaching is what opens the
    // port. The window runs its own thread from here on, so later calls into it need its lock.
    void SetUp() override {
        pty.link(desk.portsDir() / "serial1");
        window = new BWindow(BRect(0, 0, 15, 15), "shelf", B_NO_BORDER_WINDOW_LOOK, B_NORMAL_WINDOW_FEEL, 0);
        window->Run();
    }
    // Quit is called with the lock held and takes the window down with its views, so no Unlock
    // follows and no test deletes its replicant.
    void TearDown() override {
        window->Lock();
        window->Quit();
    }
    // The returned pointer is only borrowed: the window owns the view once AddChild has taken it.
    Tezu* attach() {
        auto* tezu = new Tezu();
        window->Lock();
        window->AddChild(tezu);
        window->Unlock();
        return tezu;
    }
    testkit::Desk desk;
    testkit::Pty pty;
    BWindow* window = nullptr;
};

// A missing runner gives 0, so a timer that was never made fails the comparison instead of
// crashing the test.
bigtime_t intervalOf(const std::unique_ptr<BMessageRunner>& runner) {
    bigtime_t interval = 0;
    if (runner) {
        runner->GetInfo(&interval, nullptr);
    }
    return interval;
}

TEST_F(Lifecycle, AttachReadsTheSettingsStartsTheLinkAndTheTimers) {
    Tezu* tezu = attach();
    // Reading the whole start-up screen first waits for the link to come up, and leaves the pty
    // empty so that the restart's bytes can be read from their beginning.
    EXPECT_EQ(pty.readExactly(93).size(), 93u);
    EXPECT_TRUE(running);
    EXPECT_FALSE(paused);
    EXPECT_EQ(dispState, 1);
    EXPECT_EQ(screen, 0);
    EXPECT_TRUE(showDisplaySystem) << "the default file enables pages 3 to 9";
    EXPECT_FALSE(showDisplayVUMeter);
    EXPECT_EQ(intervalOf(tezu->upd1Runner), 250000);
    EXPECT_EQ(intervalOf(tezu->upd2Runner), 1000000);
    EXPECT_EQ(intervalOf(tezu->toglRunner), 5000000);

    // A restart switches the module off and on and begins the cycle anew.
    window->Lock();
    // Both values differ from the current ones, so the checks below can see the change: 10 seconds
    // becomes a runner interval of 10000000 microseconds, and page 4 goes back to 0.
    toggletime = 10;
    screen = 4;
    tezu->run();
    window->Unlock();
    Bytes restart = pty.readExactly(3 + 93);
    EXPECT_EQ(testkit::hex(Bytes(restart.begin(), restart.begin() + 3)), testkit::hex(standbyBytes()));
    EXPECT_EQ(screen, 0);
    EXPECT_EQ(intervalOf(tezu->toglRunner), 10000000);
    EXPECT_EQ(intervalOf(tezu->upd1Runner), 250000) << "the refresh timers keep their intervals";
    EXPECT_EQ(intervalOf(tezu->upd2Runner), 1000000);
}

TEST_F(Lifecycle, QuitSavesTheSettingsAndDarkensTheModule) {
    Tezu* tezu = attach();
    ASSERT_EQ(pty.readExactly(93).size(), 93u);
    window->Lock();
    brightness = 80;
    showDisplayUser = true;
    tezu->quit();
    window->Unlock();
    EXPECT_EQ(testkit::hex(pty.readExactly(3)), testkit::hex(standbyBytes()));
    EXPECT_FALSE(running);
    EXPECT_FALSE(remoteInit);
    auto file = testkit::readFile(desk.settingsFile());
    ASSERT_EQ(file.size(), 1024u);
    // The brightness is stored as three digits with leading zeros, so 80 reads "080".
    EXPECT_EQ(file.substr(46, 3), "080");
    EXPECT_EQ(file[57], 'y');
    // The timers go on until the host destroys the replicant; 'togl' is ignored.
    EXPECT_TRUE(tezu->toglRunner != nullptr);
    EXPECT_EQ(testkit::hex(pty.readFor(600ms)), "") << "no page step while not running";
}

TEST_F(Lifecycle, DetachingStopsNothing) {
    Tezu* tezu = attach();
    ASSERT_EQ(pty.readExactly(93).size(), 93u);
    window->Lock();
    // The hook is called directly and the view stays a child of the window, so TearDown still
    // disposes of it.
    tezu->DetachedFromWindow();
    window->Unlock();
    EXPECT_TRUE(tezu->upd1Runner && tezu->upd2Runner && tezu->toglRunner);
    EXPECT_TRUE(running);
}

TEST(Archive, ArchiveAndInstantiate) {
    Tezu original;
    BMessage archive;
    ASSERT_EQ(original.Archive(&archive, true), B_OK);
    EXPECT_STREQ(archive.GetString("add_on"), "application/x-vnd.Tezu");
    EXPECT_STREQ(archive.GetString("class"), "Tezu");
    std::unique_ptr<BArchivable> copy(Tezu::Instantiate(&archive));
    ASSERT_NE(copy, nullptr);
    auto* view = dynamic_cast<Tezu*>(copy.get());
    ASSERT_NE(view, nullptr);
    EXPECT_STREQ(view->Name(), "Tezu");
    EXPECT_EQ(view->Frame(), BRect(0, 0, 15, 15));
    EXPECT_EQ(view->Flags(), uint32(0x30000000));

    // An archive of another class, like a null one, must give no object.
    BMessage other;
    other.AddString("class", "BView");
    EXPECT_EQ(Tezu::Instantiate(&other), nullptr);
    EXPECT_EQ(Tezu::Instantiate(nullptr), nullptr);
}

}  // namespace
