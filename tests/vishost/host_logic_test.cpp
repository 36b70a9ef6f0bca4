// The host's pure pieces: what it says about the settings file, and the
// clock of a file's buffers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/plugin/settings_cases.h"
#include "tests/support/testkit.h"
#include "vishost/Pacer.h"
#include "vishost/SettingsHint.h"

using namespace tezu::vishost;

// Each row compares the whole text, so any rewording of a hint has to be made here too. The
// end-to-end test SaysWhatToAddBeforeThePluginsAlert cuts the hint from "printf" to the end of its
// line and runs that in sh, so the command has to stay last and runnable.
TEST(SettingsHint, WhatTheHostSays) {
    const std::string path = "/home/ann/.config/Tezu_settings";
    // The program's file with port 3 at 9600 baud in its positional lines.
    std::string slow = plugincases::programImage();
    slow[42] = '3';
    // This one letter moves the suggested rate from 19200 to 9600; the digit at 42 moves only the
    // port.
    slow[44] = 'l';
    struct Row {
        const char* name;
        // nullopt means there is no file, which gets a different hint from a file that is there
        // but empty.
        std::optional<std::string> content;
        std::string hint;
    };
    // The line feed before "ser:2" matters: without it the text joins the image's last line and
    // the port counts as missing, while "baud:9600" after it still starts a line of its own. The
    // port then suggested is the image's 1, not the 2 that was appended.
    std::vector<Row> rows = {
        {"BothLinesThere", plugincases::programImage() + "\nser:2\nbaud:9600\n", ""},
        {"BothMissing", plugincases::programImage(),
         "tezu-vishost: the VU meter takes its port and rate from lines of their own: add the "
         "lines \"ser:1\" and \"baud:19200\" at the end of /home/ann/.config/Tezu_settings, each "
         "on a new line, for example with: printf '\\nser:1\\nbaud:19200\\n' >> "
         "'/home/ann/.config/Tezu_settings'"},
        {"SuggestsTheProgramsOwnPortAndRate", slow,
         "tezu-vishost: the VU meter takes its port and rate from lines of their own: add the "
         "lines \"ser:3\" and \"baud:9600\" at the end of /home/ann/.config/Tezu_settings, each "
         "on a new line, for example with: printf '\\nser:3\\nbaud:9600\\n' >> "
         "'/home/ann/.config/Tezu_settings'"},
        {"RateMissing", plugincases::programImage() + "\nser:2\n",
         "tezu-vishost: the VU meter takes its port and rate from lines of their own: add the "
         "line \"baud:19200\" at the end of /home/ann/.config/Tezu_settings, each on a new line, "
         "for example with: printf '\\nbaud:19200\\n' >> '/home/ann/.config/Tezu_settings'"},
        {"PortMissingInAFileOfOthers", std::string("baud:9600\n"),
         "tezu-vishost: the VU meter takes its port and rate from lines of their own: add the "
         "line \"ser:1\" at the end of /home/ann/.config/Tezu_settings, each on a new line, for "
         "example with: printf '\\nser:1\\n' >> '/home/ann/.config/Tezu_settings'"},
        {"AppendedWithoutLineFeedCountsAsMissing",
         plugincases::programImage() + "ser:2\nbaud:9600\n",
         "tezu-vishost: the VU meter takes its port and rate from lines of their own: add the "
         "line \"ser:1\" at the end of /home/ann/.config/Tezu_settings, each on a new line, for "
         "example with: printf '\\nser:1\\n' >> '/home/ann/.config/Tezu_settings'"},
        {"BadPortLine", std::string("ser:9\n"),
         "tezu-vishost: a \"ser:\" line in /home/ann/.config/Tezu_settings is wrong: it takes 1, "
         "2, 3 or 4, as in \"ser:1\""},
        {"BadRateLine", std::string("ser:1\nbaud:300\n"),
         "tezu-vishost: a \"baud:\" line in /home/ann/.config/Tezu_settings is wrong: it takes "
         "9600 or 19200, as in \"baud:19200\""},
        {"NoFile", std::nullopt,
         "tezu-vishost: there is no settings file /home/ann/.config/Tezu_settings: start tezu "
         "once to create it, then add the lines \"ser:1\" and \"baud:19200\" at its end"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(settingsHint(path, row.content), row.hint) << row.name;
    }
    // A single quote can't stand inside a single-quoted shell word, so the path's quote becomes
    // '\'' (close, escaped quote, reopen). The content is empty but present, so the hint still
    // ends in the append command.
    std::string quoted = settingsHint("/it's/Tezu_settings", std::string());
    EXPECT_TRUE(quoted.ends_with(">> '/it'\\''s/Tezu_settings'")) << quoted;
}

// A start time is index * 512 * 1000000000 / rate, rounded down: buffer 1 at 44100 Hz gives
// 11609977.3, so 11609977.
TEST(Pacer, BufferStartTimes) {
    struct Row {
        const char* name;
        uint64 index;
        uint32 rate;
        int64 ns;
    };
    // For index 100000000 the plain product would be 5.12e19, beyond the 1.8e19 that 64 bits hold,
    // so the calculation can't simply multiply first. Rate 0 must give 0 rather than divide by
    // zero.
    std::vector<Row> rows = {
        {"First", 0, 44100, 0},
        {"SecondAt44100", 1, 44100, 11609977},
        {"OneSecondOfBuffers", 44100, 44100, 512000000000},
        {"At48000", 3, 48000, 32000000},
        {"At8000", 1, 8000, 64000000},
        {"HoursInDoNotOverflow", 100000000, 44100, 1160997732426303},
        {"RateZeroIsNoWait", 5, 0, 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(bufferStart(row.index, 512, row.rate), row.ns) << row.name;
    }
}

// waitFor returns true once the buffer is due and false when the stop flag ended the wait.
TEST(Pacer, AStopEndsTheWait) {
    std::atomic<bool> stop{true};
    Pacer pacer(512, 1);  // a buffer lasts 512 seconds
    auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(pacer.waitFor(1, stop));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    // Cleared for the last part as well: left set, the flag would end that wait at once and the
    // stopper thread would prove nothing.
    stop = false;
    EXPECT_TRUE(pacer.waitFor(0, stop));  // already due

    // A stop that comes while it waits ends the wait soon.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop = true;
    });
    before = std::chrono::steady_clock::now();
    // If the stop went unnoticed, the wait would last 512 seconds; withinDeadline ends the program
    // after its default 10 seconds instead.
    EXPECT_FALSE(
        testkit::withinDeadline("the pacer's wait", [&] { return pacer.waitFor(1, stop); }));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    // The thread writes to the local flag and must be joined before it goes out of scope. The
    // checks above are EXPECT, not ASSERT, so a failure still reaches this line.
    stopper.join();
}
