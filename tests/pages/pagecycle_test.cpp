// The page cycle on a replicant whose port records every write: the page
// step with its one wrap, the two refresh ticks, and the user's new lines.
#include <gtest/gtest.h>

#include <cstring>

#include "pages/DiskspacePage.h"
#include "platform/Message.h"
#include "platform/SystemInfo.h"
#include "platform/VolumeSource.h"
#include "replicant/State.h"
#include "replicant/Tezu.h"
#include "tests/pages/fake_field_source.h"
#include "tests/support/RecordingPort.h"
#include "tests/support/testkit.h"

using testkit::Bytes;

namespace {

const Bytes kMarqueeOff = {0x16, 0xFF, 0x01, 0x10};

// The header (or, for the user pages, the first line) that each page's
// full draw sends right after the cursor-home byte, as the page's mark.
int pageOf(const std::vector<Bytes>& writes, size_t at) {
    auto row = [&](size_t i) {
        return i < writes.size() ? std::string(writes[i].begin(), writes[i].end()) : std::string();
    };
    std::string header = row(at + 1);
    if (header == "     ::system::     ")
        return 3;
    if (header == "     ::memory::     ")
        return 4;
    if (header == "   ::performance::  ") {
        std::string cpu = row(at + 2);
        return cpu.find(':') != std::string::npos ? 5 : 6;
    }
    if (header == "   ::diskspace::    ") {
        // Page 7 puts a colon after the boot volume's name, page 8 a bar.
        for (size_t i = at + 5; i < writes.size(); ++i) {
            if (row(i) == ":")
                return 7;
            if (!writes[i].empty() && writes[i][0] == 0x12)
                return 8;
        }
        return 0;
    }
    if (header == "    ::vu-meter::    ")
        return 10;
    if (header == "                    ") {
        // The user pages blank the screen, then draw their first line at row 0.
        std::string first = row(at + 6);
        if (first.starts_with("PAGE ONE"))
            return 1;
        if (first.starts_with("PAGE TWO"))
            return 2;
    }
    return 0;
}

// What one step sent: how many marquee-off commands and which page it drew
// (0 for none).
struct Step {
    int marqueeOffs = 0;
    int page = 0;
    bool operator==(const Step&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Step& s) {
    return os << "{marquee-offs " << s.marqueeOffs << ", page " << s.page << "}";
}

Step readStep(const std::vector<Bytes>& writes) {
    Step step;
    size_t i = 0;
    while (i < writes.size() && writes[i] == kMarqueeOff) {
        ++step.marqueeOffs;
        ++i;
    }
    if (i < writes.size()) {
        step.page = pageOf(writes, i);
    }
    return step;
}

bool twoProcessorLayout() {
    system_info info;
    get_system_info(&info);
    return info.cpu_count != 1;
}

void setLine(int k, const char* textValue) {
    char* line = customLine(k);
    std::memset(line, ' ', kLineLength);
    std::memcpy(line, textValue, std::min(std::strlen(textValue), size_t(kLineLength)));
}

class PageCycle : public ::testing::Test {
protected:
    void SetUp() override {
        setAttachDefaults();
        recorder = new RecordingPort;
        view.port.reset(recorder);
        auto source = std::make_shared<tezu::kit::ListVolumeSource>();
        source->list = {{1, "root", "/", 1000, 500}};
        view.volumeRoster = std::make_unique<BVolumeRoster>(source);
        view.bootVolume = std::make_unique<BVolume>();
        view.walkVolume = std::make_unique<BVolume>();
        running = true;
        paused = false;
        screen = 0;
        setLine(0, "PAGE ONE");
        setLine(4, "PAGE TWO");
        playerAnswer = false;
        playerAsked = 0;
        savedPlayerRunning = Tezu::playerRunning;
        Tezu::playerRunning = [this] {
            ++playerAsked;
            return playerAnswer;
        };
    }
    void TearDown() override { Tezu::playerRunning = savedPlayerRunning; }

    void enable(std::initializer_list<int> pages) {
        for (int page = 1; page <= 10; ++page) {
            pageFlag(page) = false;
        }
        for (int page : pages) {
            pageFlag(page) = true;
        }
    }
    void send(uint32 what) {
        BMessage message(what);
        view.MessageReceived(&message);
    }
    Step toggle() {
        recorder->clear();
        send(kMsgToggle);
        return readStep(recorder->writes);
    }

    Tezu view;
    RecordingPort* recorder = nullptr;
    bool playerAnswer = false;
    int playerAsked = 0;
    std::function<bool()> savedPlayerRunning;
};

}  // namespace

TEST_F(PageCycle, TwoPagesAlternate) {
    enable({3, 5});
    EXPECT_EQ(toggle(), (Step{1, 3}));
    EXPECT_EQ(screen, 3);
    EXPECT_EQ(toggle(), (Step{1, 5}));
    EXPECT_EQ(screen, 5);
    // After page 5 the next step goes straight to page 3, wrapping within the step.
    EXPECT_EQ(toggle(), (Step{2, 3}));
    EXPECT_EQ(screen, 3);
    EXPECT_EQ(toggle(), (Step{1, 5}));
    EXPECT_EQ(playerAsked, 0);
}

TEST_F(PageCycle, VisitsEveryShowablePageInOrder) {
    enable({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    playerAnswer = false;
    std::vector<int> shown;
    for (int i = 0; i < 10; ++i) {
        shown.push_back(toggle().page);
    }
    // Page 9 is left out while the player does not run.
    EXPECT_EQ(shown, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 10, 1}));
}

TEST_F(PageCycle, OnlyOnePageRedrawsItEveryStep) {
    enable({4});
    for (int i = 0; i < 3; ++i) {
        Step step = toggle();
        EXPECT_EQ(step.page, 4) << i;
        EXPECT_EQ(screen, 4) << i;
    }
}

TEST_F(PageCycle, NoPageEnabledSendsOnlyTheMarqueeOff) {
    enable({});
    for (int expected = 11; expected <= 13; ++expected) {
        recorder->clear();
        send(kMsgToggle);
        EXPECT_EQ(recorder->writes, std::vector<Bytes>{kMarqueeOff});
        EXPECT_EQ(screen, expected);  // climbs by one with every step
    }
    // A page enabled later shows at the next step.
    pageFlag(4) = true;
    EXPECT_EQ(toggle(), (Step{2, 4}));
    EXPECT_EQ(screen, 4);
}

TEST_F(PageCycle, TitlePageAloneWithoutThePlayer) {
    enable({9});
    for (int i = 0; i < 3; ++i) {
        recorder->clear();
        send(kMsgToggle);
        // One wrap: the marquee-off twice, nothing drawn, and the search ends.
        EXPECT_EQ(recorder->writes, (std::vector<Bytes>{kMarqueeOff, kMarqueeOff})) << i;
        EXPECT_EQ(screen, 11) << i;
    }
    // Asked once per pass that reached page 9: both passes of the first
    // step; later steps start past page 10 and reach it in their second pass only.
    EXPECT_EQ(playerAsked, 2 + 1 + 1);

    playerAnswer = true;
    recorder->clear();
    send(kMsgToggle);
    EXPECT_EQ(screen, 9);
    ASSERT_FALSE(recorder->writes.empty());
    EXPECT_EQ(recorder->writes.front(), kMarqueeOff);
}

TEST_F(PageCycle, TitleAndVUMeterWithoutThePlayerShowTheMeter) {
    enable({9, 10});
    EXPECT_EQ(toggle(), (Step{1, 10}));
    EXPECT_EQ(toggle(), (Step{2, 10}));
    EXPECT_EQ(toggle(), (Step{2, 10}));
    EXPECT_EQ(screen, 10);
}

TEST_F(PageCycle, HeldOrDownSendsNothing) {
    enable({3, 4});
    screen = 3;
    paused = true;
    recorder->clear();
    send(kMsgToggle);
    EXPECT_TRUE(recorder->writes.empty());
    EXPECT_EQ(screen, 3);

    paused = false;
    running = false;
    send(kMsgToggle);
    EXPECT_TRUE(recorder->writes.empty());
    EXPECT_EQ(screen, 3);
}

TEST_F(PageCycle, FastRefreshReachesPagesThreeSixNineAndTen) {
    enable({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    struct Row {
        int screen;
        bool sends;  // a fast tick writes to the module
    };
    const Row rows[] = {{0, false}, {1, false}, {2, false}, {3, true},   {4, false}, {5, false},
                        {6, true},  {7, false}, {8, false}, {10, false}, {11, false}};
    for (const Row& row : rows) {
        screen = row.screen;
        recorder->clear();
        send(kMsgUpdateFast);
        EXPECT_EQ(!recorder->writes.empty(), row.sends) << "screen " << row.screen;
    }
    screen = 3;
    recorder->clear();
    send(kMsgUpdateFast);
    ASSERT_EQ(recorder->writes.size(), 3u);
    EXPECT_EQ(recorder->writes[0], (Bytes{0x11, 8, 3}));  // the uptime figure
    EXPECT_EQ(playerAsked, 0);

    // Page 9: the roster is asked on each fast tick while it is shown.
    screen = 9;
    send(kMsgUpdateFast);
    send(kMsgUpdateFast);
    EXPECT_EQ(playerAsked, 2);
    send(kMsgUpdateSlow);
    EXPECT_EQ(playerAsked, 2);

    // A flag cleared while its page is shown stops that page's refresh at once.
    screen = 3;
    pageFlag(3) = false;
    recorder->clear();
    send(kMsgUpdateFast);
    EXPECT_TRUE(recorder->writes.empty());
}

TEST_F(PageCycle, SlowRefreshReachesPagesFourToEight) {
    enable({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    view.displayDiskspace();  // so that the refresh finds its count unchanged
    struct Row {
        int screen;
        size_t writes;
    };
    const Row rows[] = {{1, 0}, {2, 0}, {3, 0}, {4, 9}, {5, twoProcessorLayout() ? 9u : 6u},
                        {6, 0}, {7, 3}, {8, 2}, {9, 0}, {10, 0}};
    for (const Row& row : rows) {
        screen = row.screen;
        recorder->clear();
        send(kMsgUpdateSlow);
        EXPECT_EQ(recorder->writes.size(), row.writes) << "screen " << row.screen;
    }
    EXPECT_EQ(playerAsked, 0);
    // Refreshes run whatever running and paused are.
    running = false;
    paused = true;
    screen = 4;
    recorder->clear();
    send(kMsgUpdateSlow);
    EXPECT_EQ(recorder->writes.size(), 9u);
}

TEST_F(PageCycle, OtherMessagesChangeNothing) {
    enable({3});
    screen = 3;
    recorder->clear();
    send(fourcc("abcd"));
    EXPECT_TRUE(recorder->writes.empty());
    EXPECT_EQ(screen, 3);
}

TEST_F(PageCycle, SlowRefreshReachesAUserPageWithFieldsOnly) {
    enable({1, 2});
    setLine(0, "PAGE ONE {cpu}");
    auto* source = new FakeFieldSource;
    source->values[tezu::pages::FieldName::cpu] = "45%";
    view.fieldSource.reset(source);

    EXPECT_EQ(toggle(), (Step{1, 1}));
    source->values[tezu::pages::FieldName::cpu] = "7%";
    recorder->clear();
    send(kMsgUpdateSlow);
    EXPECT_EQ(recorder->writes,
              (std::vector<Bytes>{{0x11, 9, 0}, Bytes{' ', ' ', ' ', '7', '%'}, {0x01}}));
    // The fast tick never refreshes a user page.
    recorder->clear();
    send(kMsgUpdateFast);
    EXPECT_TRUE(recorder->writes.empty());

    // Page 2 has no field: its slow ticks send nothing and ask for nothing.
    EXPECT_EQ(toggle(), (Step{1, 2}));
    int asked = source->totalAsked();
    recorder->clear();
    send(kMsgUpdateSlow);
    send(kMsgUpdateSlow);
    EXPECT_TRUE(recorder->writes.empty());
    EXPECT_EQ(source->totalAsked(), asked);

    // Back on page 1, with its flag cleared: no refresh.
    EXPECT_EQ(toggle(), (Step{2, 1}));
    pageFlag(1) = false;
    source->values[tezu::pages::FieldName::cpu] = "99%";
    recorder->clear();
    send(kMsgUpdateSlow);
    EXPECT_TRUE(recorder->writes.empty());
}
