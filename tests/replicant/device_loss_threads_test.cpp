// The replicant when its module goes away during a run and comes back: a
// real window, a pty linked as serial1 (destroying it is a pulled plug),
// and the headless backend keeping the alerts.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "platform/Headless.h"
#include "platform/Window.h"
#include "replicant/State.h"
#include "replicant/Tezu.h"
#include "tests/support/module_bytes.h"
#include "tests/support/testkit.h"

using namespace std::chrono_literals;
using testkit::Bytes;

namespace {

class DeviceLoss : public ::testing::Test {
protected:
    void SetUp() override {
        pty = std::make_unique<testkit::Pty>();
        pty->link(entry());
        window = new BWindow(BRect(0, 0, 15, 15), "shelf", B_NO_BORDER_WINDOW_LOOK,
                             B_NORMAL_WINDOW_FEEL, 0);
        window->Run();
        alertsBefore = alerts();
    }
    void TearDown() override {
        window->Lock();
        window->Quit();
    }
    std::filesystem::path entry() const { return desk.portsDir() / "serial1"; }

    Tezu* attach() {
        auto* tezu = new Tezu();
        window->Lock();
        window->AddChild(tezu);
        window->Unlock();
        return tezu;
    }
    // The state record belongs to the window's thread: look at it there.
    template <typename F>
    auto onWindow(F f) {
        window->Lock();
        auto result = f();
        window->Unlock();
        return result;
    }
    bool waiting() {
        return onWindow([] { return waitingForDevice && !running; });
    }
    size_t alerts() {
        auto* headless = tezu::display::headless();
        return headless ? headless->alerts().size() : 0;
    }

    testkit::Desk desk;
    std::unique_ptr<testkit::Pty> pty;
    BWindow* window = nullptr;
    size_t alertsBefore = 0;
};

}  // namespace

TEST_F(DeviceLoss, ALostDeviceTakesTheLinkDownWithoutAnAlert) {
    Tezu* tezu = attach();
    ASSERT_EQ(pty->readExactly(93).size(), 93u);
    pty.reset();
    ASSERT_TRUE(testkit::waitFor([&] { return waiting(); }));
    onWindow([&] {
        EXPECT_TRUE(paused);
        EXPECT_EQ(dispState, 0) << "the icon shows the module off";
        EXPECT_EQ(screen, 0);
        EXPECT_FALSE(tezu->port->IsOpen()) << "the descriptor is closed";
        return 0;
    });
    EXPECT_EQ(alerts(), alertsBefore) << "nobody chose anything: no alert";
}

TEST_F(DeviceLoss, ItComesBackWithTheStartupScreenAndTheCycleFromItsStart) {
    attach();
    ASSERT_EQ(pty->readExactly(93).size(), 93u);
    pty.reset();
    ASSERT_TRUE(testkit::waitFor([&] { return waiting(); }));

    testkit::Pty back;
    back.link(entry());
    // As the menu's run would: module off, then the start-up screen.
    Bytes expected = testkit::concat({testkit::standbyBytes(), testkit::startupBytes(55, 50)});
    EXPECT_EQ(testkit::hex(back.readExactly(expected.size())), testkit::hex(expected));
    ASSERT_TRUE(testkit::waitFor([&] { return onWindow([] { return running; }); }));
    onWindow([] {
        EXPECT_FALSE(waitingForDevice);
        EXPECT_FALSE(paused);
        EXPECT_EQ(dispState, 1);
        EXPECT_EQ(screen, 0) << "the cycle begins again at its start";
        return 0;
    });
    EXPECT_EQ(alerts(), alertsBefore);
}

TEST_F(DeviceLoss, AMenuChoiceWhileWaitingEndsTheWait) {
    Tezu* tezu = attach();
    ASSERT_EQ(pty->readExactly(93).size(), 93u);
    pty.reset();
    // The link goes too, so the run below cannot meet another pty that got
    // the number meanwhile.
    std::filesystem::remove(entry());
    ASSERT_TRUE(testkit::waitFor([&] { return waiting(); }));

    // "com1" chosen while the device is still away: what a port that cannot
    // be opened gets from the menu, one alert and the link down, and nothing
    // watched any more.
    onWindow([&] {
        serialport = 1;
        tezu->run();
        return 0;
    });
    EXPECT_EQ(alerts(), alertsBefore + 1);
    EXPECT_FALSE(onWindow([] { return waitingForDevice || running; }));

    testkit::Pty back;
    back.link(entry());
    EXPECT_EQ(testkit::hex(back.readFor(600ms)), "") << "no open after the wait has ended";
    EXPECT_FALSE(onWindow([] { return running; }));
}

TEST_F(DeviceLoss, APortThatNeverOpenedIsNotWatched) {
    pty.reset();
    std::filesystem::remove(entry());
    attach();
    ASSERT_TRUE(testkit::waitFor([&] { return alerts() == alertsBefore + 1; }));
    EXPECT_FALSE(onWindow([] { return waitingForDevice; }));

    testkit::Pty later;
    later.link(entry());
    EXPECT_EQ(testkit::hex(later.readFor(600ms)), "") << "a device appearing later is not opened";
    EXPECT_EQ(alerts(), alertsBefore + 1);
}
