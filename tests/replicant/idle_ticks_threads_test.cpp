// Which refresh ticks reach the replicant while each page is on show: its
// own tick, and none that it would find nothing to do with. The replicant
// is attached to a real window, its module a pty, and cycles four pages.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "platform/Window.h"
#include "replicant/State.h"
#include "replicant/Tezu.h"
#include "settings/SettingsFile.h"
#include "tests/support/testkit.h"

using namespace std::chrono_literals;
using testkit::Bytes;

namespace {

// Counts the refresh ticks that arrive while each page is on show, then
// handles every message as always.
class CountingTezu : public Tezu {
public:
    void MessageReceived(BMessage* message) override {
        {
            std::lock_guard lock(mutex);
            if (message->what == kMsgUpdateFast) {
                ++fast[screen];
            } else if (message->what == kMsgUpdateSlow) {
                ++slow[screen];
            } else if (message->what == kMsgToggle) {
                ++steps;
            }
        }
        Tezu::MessageReceived(message);
    }
    std::mutex mutex;
    int fast[12] = {};
    int slow[12] = {};
    int steps = 0;
};

void setLine(char (&line)[tezu::settings::kCustomLength], std::string text) {
    text.resize(tezu::settings::kCustomLength, ' ');
    std::copy(text.begin(), text.end(), line);
}

// Writes `values` as the settings file and attaches `tezu` to a running
// window, as the tray host's shelf does; the caller quits the window.
BWindow* attachWith(const testkit::Desk& desk, const tezu::settings::Values& values, Tezu* tezu) {
    auto image = tezu::settings::writeImage(values);
    testkit::writeFile(desk.settingsFile(), std::string(image.begin(), image.end()));
    auto* window =
        new BWindow(BRect(0, 0, 15, 15), "shelf", B_NO_BORDER_WINDOW_LOOK, B_NORMAL_WINDOW_FEEL, 0);
    window->Run();
    window->Lock();
    window->AddChild(tezu);
    window->Unlock();
    return window;
}

TEST(IdleTicks, OnlyThePageOnShowsOwnTickReachesTheReplicant) {
    struct Case {
        const char* name;
        int page;
        bool fast;  // 'upd1', four a second, reaches it
        bool slow;  // 'upd2', once a second
    };
    const Case cases[] = {
        {"Custom without a field", 1, false, false},
        {"Custom2 with a live field", 2, false, true},
        {"System, refreshed four times a second", 3, true, false},
        {"Memory, refreshed once a second", 4, false, true},
        {"VU-Meter, whose refresh sends nothing", 10, false, false},
    };

    testkit::Desk desk;
    testkit::Pty pty;
    pty.link(desk.portsDir() / "serial1");
    tezu::settings::Values values;
    values.toggletime = 3;
    for (const Case& c : cases) {
        values.pages[c.page - 1] = true;
    }
    setLine(values.lines[0], "no field here");
    setLine(values.lines[4], "at {time:s}");
    auto* tezu = new CountingTezu();
    BWindow* window = attachWith(desk, values, tezu);
    ASSERT_EQ(pty.readExactly(93).size(), 93u) << "the start-up screen";
    // Each page has been on show for a whole interval of three seconds
    // once the step after the last one has come.
    bool cycled = testkit::waitFor(
        [&] {
            pty.drain();
            std::lock_guard lock(tezu->mutex);
            return tezu->steps > int(std::size(cases));
        },
        30000ms);
    int fast[12], slow[12];
    {
        std::lock_guard lock(tezu->mutex);
        std::copy(std::begin(tezu->fast), std::end(tezu->fast), fast);
        std::copy(std::begin(tezu->slow), std::end(tezu->slow), slow);
    }
    window->Lock();
    window->Quit();
    ASSERT_TRUE(cycled) << "the cycle did not come round";

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fast) {
            EXPECT_GE(fast[c.page], 8) << "some 12 fast ticks in three seconds";
        } else {
            EXPECT_EQ(fast[c.page], 0);
        }
        if (c.slow) {
            EXPECT_GE(slow[c.page], 2) << "three slow ticks in three seconds";
        } else {
            EXPECT_EQ(slow[c.page], 0);
        }
    }
}

// At every page step the refresh ticks come due with it and are queued
// first. A refresh with the step waiting behind it sends nothing: the step
// draws the page in full at once.
TEST(IdleTicks, ARefreshWithAPageStepBehindItSendsNothing) {
    testkit::Desk desk;
    testkit::Pty pty;
    pty.link(desk.portsDir() / "serial1");
    tezu::settings::Values values;
    values.toggletime = 99;  // no step but the test's own
    values.pages[3] = true;  // Memory, refreshed once a second
    auto* tezu = new Tezu();
    BWindow* window = attachWith(desk, values, tezu);
    ASSERT_EQ(pty.readExactly(93).size(), 93u) << "the start-up screen";
    const std::string header = "     ::memory::     ";
    const Bytes headerBytes(header.begin(), header.end());
    BMessage step(kMsgToggle);
    BMessage refresh(kMsgUpdateSlow);
    window->PostMessage(&step, tezu);
    ASSERT_TRUE(pty.readUntil(headerBytes)) << "the first step shows the memory page";

    // With the window locked nothing more is sent: what the refreshes sent
    // so far is drained, and the two messages queue together.
    window->Lock();
    pty.readFor(100ms);
    window->PostMessage(&refresh, tezu);
    window->PostMessage(&step, tezu);
    window->Unlock();
    const Bytes marqueeOff = {0x16, 0xFF, 0x01, 0x10};
    EXPECT_EQ(pty.readExactly(marqueeOff.size()), marqueeOff)
        << "the step's bytes come first, with no refresh in front of them";
    EXPECT_TRUE(pty.readUntil(headerBytes)) << "and the step draws the page in full";

    window->Lock();
    window->Quit();
}

}  // namespace
