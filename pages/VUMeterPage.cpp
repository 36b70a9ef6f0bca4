#include "pages/VUMeterPage.h"

#include "lcd/Commands.h"
#include "replicant/Tezu.h"

void Tezu::displayVUMeter() {
    drawScreen(tezu::lcd::kVUMeterFrame);
}

// The bars are the plug-in's: the refresh has nothing to send.
void Tezu::updateVUMeter() {}
