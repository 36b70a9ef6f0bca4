// Page 9's figures, its title handling and its bytes with a front end that
// has not heard from any player.
#include "pages/TitlePage.h"

#include <gtest/gtest.h>

#include <cstring>

#include "player/CLAmp_FrontEnd.h"
#include "replicant/State.h"
#include "replicant/Tezu.h"
#include "tests/support/RecordingPort.h"
#include "tests/support/testkit.h"

using namespace tezu::pages;

namespace {

// The field functions return fixed-size arrays with no closing zero. Taking the whole array keeps
// trailing blanks in the compared text, so a field of the wrong width or with missing padding
// fails.
template <size_t N>
std::string str(const std::array<char, N>& a) {
    return std::string(a.begin(), a.end());
}

// The field holds the total, a slash and the current time, padded to 11 cells. The short m:ss form
// needs both times below 600000 ms: with a total of 300000 and a current time of 754000, the total
// is widened too and the result is 05:00/12:34. From 6000000 ms on, a figure changes to hours by
// itself, as in 1h40m/99:59.
TEST(TitleFigures, TimeAtEveryBoundary) {
    struct Row {
        const char* name;
        bool playing;
        int32 tot;
        int32 curr;
        const char* expected;
    } rows[] = {
        {"not playing", false, 245000, 61000, "n/a        "},
        {"the example", true, 245000, 61000, "4:05/1:01  "},
        {"zero", true, 0, 0, "0:00/0:00  "},
        {"seconds cut, never raised", true, 59999, 999, "0:59/0:00  "},
        {"last short form", true, 599999, 599999, "9:59/9:59  "},
        {"first long form", true, 600000, 0, "10:00/00:00"},
        {"long form example", true, 601000, 1000, "10:01/00:01"},
        {"an hour", true, 3600000, 3599999, "60:00/59:59"},
        {"last two-digit minute", true, 5999999, 5999999, "99:59/99:59"},
        {"100 minutes", true, 6000000, 5999999, "1h40m/99:59"},
        {"both past 100 minutes", true, 7199999, 6000000, "1h59m/1h40m"},
        {"just under ten hours", true, 35999999, 60000, "9h59m/01:00"},
        {"ten hours", true, 36000000, 36000000, "10h00/10h00"},
        {"99 hours 59", true, 359999999, 0, "99h59/00:00"},
        {"100 hours", true, 360000000, 360000000, "100h /100h "},
        {"largest 32-bit time", true, INT32_MAX, 0, "596h /00:00"},
        {"current past a short total", true, 300000, 754000, "05:00/12:34"},
        {"stream, short current", true, 0, 599999, "0:00/9:59  "},
        {"stream past ten minutes", true, 0, 600000, "00:00/10:00"},
        {"stream at 12:34", true, 0, 754000, "00:00/12:34"},
        {"stream past 100 minutes", true, 0, 6000000, "00:00/1h40m"},
    };
    for (const Row& r : rows) {
        // The row name goes into the failure message, and EXPECT lets the remaining rows run after
        // a mismatch.
        EXPECT_EQ(str(titleTimeField(r.playing, r.tot, r.curr)), r.expected) << r.name;
    }
}

// Rates from 10 to 999 are shown and anything outside gives n/a. The text fills seven cells in
// both cases: 64 becomes 64kb/s and a blank, while 128 needs no blank.
TEST(TitleFigures, BitRateAtEveryBoundary) {
    struct Row {
        const char* name;
        bool playing;
        int32 rate;
        const char* expected;
    } rows[] = {
        {"9", true, 9, "n/a    "},
        {"10", true, 10, "10kb/s "},
        {"64", true, 64, "64kb/s "},
        {"99", true, 99, "99kb/s "},
        {"100", true, 100, "100kb/s"},
        {"128", true, 128, "128kb/s"},
        {"999", true, 999, "999kb/s"},
        {"1000", true, 1000, "n/a    "},
        {"0", true, 0, "n/a    "},
        {"negative", true, -128, "n/a    "},
        {"not playing", false, 128, "n/a    "},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(str(bitRateField(r.playing, r.rate)), r.expected) << r.name;
    }
}

// The three words share a width of seven cells, so "paused " carries a blank that wipes the last
// letter of a longer word drawn before it.
TEST(TitleFigures, PlayState) {
    EXPECT_EQ(str(playStateField(false, false)), "stopped");
    EXPECT_EQ(str(playStateField(false, true)), "stopped") << "paused means nothing while stopped";
    EXPECT_EQ(str(playStateField(true, true)), "paused ");
    EXPECT_EQ(str(playStateField(true, false)), "playing");
}

TEST(TitleBytes, LengthStopsAtTheZeroOrAt40) {
    char buffer[80];
    struct Row {
        const char* name;
        const char* text;
        int expected;
    } rows[] = {
        {"empty", "", 0},
        {"short", "Short", 5},
        {"twenty", "12345678901234567890", 20},
        {"twenty-one", "123456789012345678901", 21},
        {"fifty", "12345678901234567890123456789012345678901234567890", 40},
    };
    for (const Row& r : rows) {
        // The copy below leaves out the terminator, so the zero that ends the text comes from this
        // clearing. The longest row has 50 characters and leaves zeros after it in the 80 bytes.
        std::memset(buffer, 0, sizeof buffer);
        std::memcpy(buffer, r.text, std::strlen(r.text));
        EXPECT_EQ(titleLength(buffer), r.expected) << r.name;
    }
}

// The remembered title is 40 plain bytes without a terminator. The return value is the number of
// bytes copied, here 5, and the 35 blanks behind them stay as they were.
TEST(TitleBytes, TakeOverCopiesUpToTheZeroAndKeepsTheRest) {
    char last[40];
    std::memset(last, ' ', sizeof last);
    char title[80] = "Hello";
    EXPECT_EQ(takeOverTitle(title, last), 5);
    EXPECT_EQ(std::string(last, 40), "Hello" + std::string(35, ' '));
}

TEST(TitleBytes, UpdateComparesAllFortyBytes) {
    char last[40];
    std::memset(last, ' ', sizeof last);
    char title[80] = {};
    std::memcpy(title, "Hello", 5);
    // The two buffers now agree in the first 5 bytes but not in the other 35: blanks in last,
    // zeros in title.
    takeOverTitle(title, last);
    // The zero bytes after the title differ from the spaces still there.
    EXPECT_TRUE(updateLastTitle(title, last));
    // A reported difference also copies the 40 bytes, zeros included, which is why the same call
    // then returns false.
    EXPECT_EQ(std::memcmp(last, title, 40), 0);
    EXPECT_FALSE(updateLastTitle(title, last)) << "nothing differs any more";
    title[39] = 'x';
    EXPECT_TRUE(updateLastTitle(title, last)) << "byte 39 counts";
    title[40] = 'y';
    EXPECT_FALSE(updateLastTitle(title, last)) << "byte 40 does not";
}

class TitlePage : public ::testing::Test {
protected:
    void SetUp() override {
        recorder = new RecordingPort;
        // The view's port takes over the recorder. The fixture keeps the plain pointer just to
        // read the writes and must not delete it.
        view.port.reset(recorder);
        setAttachDefaults();
        // The front end is a global that the page code uses as well. Creating it here does not
        // start it; the first draw does that and sets remoteInit.
        remote = new CLAmp_FrontEnd(false, 100000);
    }
    void TearDown() override {
        // The thread has to stop before the object it works on is deleted. One test has already
        // called StopRunning by now, so a repeated call must do no harm.
        remote->StopRunning();
        delete remote;
        remote = nullptr;
        // Left true, this flag would make the next test's first draw skip starting its new front
        // end.
        remoteInit = false;
    }
    std::string writeText(size_t i) {
        return std::string(recorder->writes.at(i).begin(), recorder->writes.at(i).end());
    }
    Tezu view;
    RecordingPort* recorder = nullptr;
};

TEST_F(TitlePage, WithoutAnyRecordShowsNothingPlaying) {
    ASSERT_FALSE(remoteInit);
    view.displayTitle();
    EXPECT_TRUE(remoteInit) << "the first draw starts the front end";
    std::vector<std::string> expected = {
        "\x01",
        "     ::title::      ",
        "   time:            ",
        "bitrate:            ",
        " status:            ",
        "\x16\xff\x01\x10",  // the marquee stops
        std::string("\x11\x00\x00", 3),
        std::string(20, ' '),
        "\x01",  // an empty title, centred
        std::string("\x11\x09\x01", 3),
        "n/a        ",
        "\x01",
        std::string("\x11\x09\x02", 3),
        "n/a    ",
        "\x01",
        std::string("\x11\x09\x03", 3),
        "stopped",
        "\x01",
    };
    // The loop below indexes the recorded writes by the expected count, so a different count has
    // to end the test here. The strings with a zero byte inside are built with an explicit length,
    // as a plain literal would end at that zero.
    ASSERT_EQ(recorder->writes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(testkit::hex(recorder->writes[i]), testkit::hex(testkit::bytes(expected[i])))
            << "write " << i;
    }
    EXPECT_EQ(remote->Title()[0], 0) << "the front end's buffer is not blanked";

    // The refresh finds the zeros it took over last time: it redraws the
    // title once (the bytes past the zero were spaces) and then no more.
    recorder->clear();
    view.updateTitle();
    // Four writes belong to the title (marquee off, position, text, home) and nine to the three
    // figures below it, three writes for each.
    ASSERT_EQ(recorder->writes.size(), 4u + 9u);
    EXPECT_EQ(writeText(0), "\x16\xff\x01\x10");
    recorder->clear();
    view.updateTitle();
    ASSERT_EQ(recorder->writes.size(), 9u) << "an unchanged title sends nothing for row 0";
    // Each figure is sent as position, text and home, so the texts are writes 1, 4 and 7.
    EXPECT_EQ(writeText(1), "n/a        ");
    EXPECT_EQ(writeText(4), "n/a    ");
    EXPECT_EQ(writeText(7), "stopped");
}

TEST_F(TitlePage, TheFrontEndIsStartedOnlyOnce) {
    view.displayTitle();
    ASSERT_TRUE(remoteInit);
    EXPECT_GE(find_thread(kFrontEndThreadName), 0) << "the polling thread runs";
    // Later draws only refresh: a second thread would outlive StopRunning.
    view.displayTitle();
    view.updateTitle();
    remote->StopRunning();
    // One stop must leave no thread of this name; had a later draw started a second one, it would
    // still be found.
    EXPECT_EQ(find_thread(kFrontEndThreadName), B_NAME_NOT_FOUND);
}

}  // namespace
