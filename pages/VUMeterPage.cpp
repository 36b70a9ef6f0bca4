#include "pages/VUMeterPage.h"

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
    drawScreen(kVUMeterFrame);
}

// The bars are the plug-in's: the refresh has nothing to send.
void Tezu::updateVUMeter() {}
