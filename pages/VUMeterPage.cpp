#include "pages/VUMeterPage.h"

#include "lcd/Commands.h"
#include "replicant/Tezu.h"

namespace {

constexpr char kVUMeterFrame[4][21] = {
    "    ::vu-meter::    ",
    "L                   ",
    "R                   ",
    "                    ",
};

}  // namespace

void Tezu::displayVUMeter() {
    write(&tezu::lcd::CURSOR_HOME, 1);
    for (const char* line : kVUMeterFrame) {
        write(line, 20);
    }
}

// The bars are the plug-in's: the refresh has nothing to send.
void Tezu::updateVUMeter() {}
