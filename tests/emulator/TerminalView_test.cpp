// The live view's frame.
#include "emulator/TerminalView.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;
using namespace std::string_literals;
using emulator::LcdModel;

namespace {

// Feeds module bytes to an LcdModel and compares the frames drawn from it, first as plain text and
// then with ANSI escapes. The model's clock is a function stuck at 0 ms, so the results don't
// depend on when the test runs.
TEST(TerminalView, framesTheScreenWithItsLevels) {
    LcdModel model([] { return 0ms; });
    // The `s` suffix keeps the zero bytes in the string. On row 3, 0xFF fills column 0, then a bar
    // of 9 pixel columns starts at column 1: at 6 per cell, one full cell and a half.
    model.feed("\x0f\x37\x0e\x32 hello\x11\x00\x03\xff\x12\x00\x3c\x01\x02\x09\x03"s);
    EXPECT_EQ(emulator::frameText(model, "tezu-lcd  /dev/pts/9"),
              "tezu-lcd  /dev/pts/9\n"
              "┌────────────────────┐\n"
              "│ hello              │\n"
              "│                    │\n"
              "│                    │\n"
              "│██▌                 │\n"
              "└────────────────────┘\n"
              "backlight  50%  contrast  55%\n");
}

TEST(TerminalView, hiddenDisplaySaysSo) {
    LcdModel model([] { return 0ms; });
    model.feed("secret\x02"s);
    const std::string frame = emulator::frameText(model, "t");
    EXPECT_EQ(frame,
              "t\n"
              "┌────────────────────┐\n"
              "│                    │\n"
              "│    display off     │\n"
              "│                    │\n"
              "│                    │\n"
              "└────────────────────┘\n"
              "backlight 100%  contrast  50%  display off\n");
    // Hiding the display affects only the frame; the model keeps its text.
    EXPECT_EQ(model.text().substr(0, 6), "secret");
}

TEST(TerminalView, ansiFrameDrawsInPlaceOnTheBacklightColour) {
    LcdModel model([] { return 0ms; });
    model.feed("abc"s);
    const std::string bright = emulator::frameAnsi(model, "t");
    // Finding the sequence at position 0 means the frame starts with it.
    EXPECT_EQ(bright.rfind("\x1b[H", 0), 0u) << "drawn from the top-left corner";
    EXPECT_NE(bright.find("abc                 "), std::string::npos);
    EXPECT_NE(bright.find("\x1b[48;2;168;204;60m"), std::string::npos) << "full backlight";
    model.feed("\x0e\x00"s);
    const std::string dark = emulator::frameAnsi(model, "t");
    EXPECT_NE(dark.find("\x1b[48;2;58;66;44m"), std::string::npos) << "backlight off";
}

}  // namespace
