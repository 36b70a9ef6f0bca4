#include "plugin/TezuPlugin.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "lcd/Commands.h"
#include "platform/Alert.h"
#include "platform/Deskbar.h"
#include "platform/File.h"
#include "platform/Messenger.h"
#include "platform/OS.h"
#include "plugin/PluginSettings.h"
#include "plugin/VuLevels.h"

using namespace tezu::plugin;

namespace {

// The plug-in's state: one set per loaded plug-in file, shared by every
// TezuPlugin object the host creates from it.
int32 serialport = 0;
int32 baudrate = 0;
bool showDisplayVUMeter = false;
uint32 volumeL = 0;
uint32 volumeR = 0;
uint32 lastVolumeL = 0;
uint32 lastVolumeR = 0;

constexpr uint32 kTestMessage = fourcc("test");
constexpr const char* kShortName = "Tezu-Plugin";
constexpr const char* kLongName = "Tezu-Plugin by the Tezu developers";

void showAlert(const char* text) {
    // Go blocks until the user has pressed "OK" and deletes the alert.
    (new BAlert("Tezu", text, "OK", nullptr, nullptr, B_WIDTH_AS_USUAL, B_INFO_ALERT))->Go();
}

// Tells a running tray host that the plug-in starts; nothing depends on
// the answer.
void probeDeskbar() {
    BDeskbar deskbar;
    int32 id = 0;
    if (deskbar.HasItem("Tezu") && deskbar.GetItemInfo("Tezu", &id) == B_OK) {
        BMessenger(kDeskbarSignature).SendMessage(kTestMessage);
    }
}

}  // namespace

TezuPlugin::TezuPlugin() {
    shortName = kShortName;
    longName = kLongName;
    hostValue = 0;
    hostByte = 0;
}

TezuPlugin::~TezuPlugin() = default;

bool TezuPlugin::Init() {
    lastVolumeL = 0;
    lastVolumeR = 0;
    showDisplayVUMeter = true;

    probeDeskbar();

    port = std::make_unique<BSerialPort>();
    port->SetFlowControl(B_NOFLOW_CONTROL);
    port->SetDataBits(B_DATA_BITS_8);
    port->SetParityMode(B_NO_PARITY);
    port->SetStopBits(B_STOP_BITS_1);

    if (!readConfig() || !openCom(serialport) || !setBaudRate(baudrate)) {
        return false;
    }
    drawFrame();
    // The device open now is the one to wait for should it go away; the
    // watch only reports, and Render looks at what it said.
    if (port->WatchDevice(nullptr) != B_OK) {
        std::fprintf(stderr, "vis_TezuPlugin: %s; a module that goes away is not noticed\n",
                     port->LastError().c_str());
    }
    return true;
}

// On the host's thread before each draw: a device that went away is waited
// for without a write or a wait (the host's audio goes on), and opened
// again when the watch says it may be back; then, as after a stuck line
// drained, the frame is drawn anew.
void TezuPlugin::serviceLine() {
    uint32 events = port->TakeDeviceEvents();
    std::string where = tezu::kit::homeRelative(port->DevicePath());
    if (events & BSerialPort::kDeviceGone) {
        std::fprintf(stderr, "vis_TezuPlugin: serial%d (%s) went away; waiting for it to come back\n",
                     int(serialport), where.c_str());
    }
    if (port->DeviceLost()) {
        std::string name = "serial" + std::to_string(serialport);
        if ((events & BSerialPort::kDeviceChanged) && port->Open(name.c_str()) > 0) {
            std::fprintf(stderr, "vis_TezuPlugin: serial%d (%s) is back\n", int(serialport),
                         where.c_str());
            drawFrame();
        }
        return;
    }
    if (port->LineDrained()) {
        drawFrame();
    }
}

void TezuPlugin::Cleanup() {
    port.reset();
}

bool TezuPlugin::About(bool) {
    return false;
}

bool TezuPlugin::Prefs(bool) {
    return false;
}

uint32 TezuPlugin::GetFlags() {
    return 1;
}

void TezuPlugin::SongInfo(SongInfoStruct* info) {
    if (port) {
        serviceLine();
    }
    if (showDisplayVUMeter && port && info != nullptr && info->playing == 0) {
        drawVUMeterFallback();
    }
}

bool TezuPlugin::Render(const VisAudioInfoStruct* info) {
    if (port) {
        serviceLine();
    }
    if (showDisplayVUMeter && port && info != nullptr) {
        // Never read past what the host supplies, and never more than one
        // buffer of 512 frames.
        const int16* samples = info->samples();
        long count = samples ? std::clamp<long>(info->sampleCount(), 0, kBufferSamples) : 0;
        drawVUMeter(samples, count);
    }
    return true;
}

bool TezuPlugin::readConfig() {
    std::string path = tezu::kit::settingsFilePath();
    LineReader reader(path.c_str());
    if (!reader.IsOpen()) {
        showAlert(kConfigAlert);
        return false;
    }
    PortSettings settings{serialport, baudrate};
    char line[kLineBufferSize];
    size_t length = 0;
    SettingsResult result = SettingsResult::ok;
    while (result == SettingsResult::ok && reader.getline(line, sizeof line, &length)) {
        result = applySettingsLine(line, length, &settings);
    }
    // Lines before a bad one have taken effect, as they were read.
    serialport = settings.serialport;
    baudrate = settings.baudrate;
    if (result != SettingsResult::ok) {
        showAlert(alertText(result));
        return false;
    }
    return true;
}

bool TezuPlugin::openCom(int number) {
    status_t result = 0;
    if (port && number >= 1 && number <= 4) {
        char name[] = "serial0";
        name[6] = static_cast<char>('0' + number);
        result = port->Open(name);
        if (result <= 0 && !port->LastError().empty()) {
            // The alert cannot say why; the host's standard error can.
            std::fprintf(stderr, "vis_TezuPlugin: %s\n", port->LastError().c_str());
        }
    }
    if (result > 0) {
        return true;
    }
    showAlert("Can't open comport!");
    return false;
}

bool TezuPlugin::setBaudRate(int rate) {
    if (port && rate == 9600) {
        port->SetDataRate(B_9600_BPS);
        return true;
    }
    if (port && rate == 19200) {
        port->SetDataRate(B_19200_BPS);
        return true;
    }
    showAlert("Can't set baudrate!");
    return false;
}

void TezuPlugin::drawVUMeter(const short* samples, long count) {
    ChannelSums sums = movementSums(samples, count > 0 ? static_cast<size_t>(count) : 0);
    volumeL = limitStep(rawLevel(sums.left), lastVolumeL);
    volumeR = limitStep(rawLevel(sums.right), lastVolumeR);
    lastVolumeL = volumeL;
    lastVolumeR = volumeR;
    drawBars(volumeL, volumeR);
}

void TezuPlugin::drawVUMeterFallback() {
    // The step limits keep lastVolumeL and lastVolumeR: when buffers come
    // again, the bars start from where they stood before the fall-off.
    runFallOff(
        volumeL, volumeR, [this](uint32 left, uint32 right) { drawBars(left, right); },
        [](bigtime_t pause) { snooze(pause); });
}

void TezuPlugin::drawBars(uint32 left, uint32 right) {
    if (!port) {
        return;
    }
    auto leftBar = barCommand(static_cast<int32>(left), tezu::lcd::VU_LEFT_ROW);
    auto rightBar = barCommand(static_cast<int32>(right), tezu::lcd::VU_RIGHT_ROW);
    port->Write(leftBar.data(), leftBar.size());
    port->Write(rightBar.data(), rightBar.size());
}

void TezuPlugin::drawFrame() {
    // A module fresh from power-up scrolls up as soon as its last cell is
    // written, which would push the title row off and leave the L and R
    // rows one row too high. The frame relies on that scrolling being off
    // (wrap stays on from power-up, and the program never turns it off),
    // so that much of the program's own set-up goes first. The frame is
    // the one the replicant's VU-meter page draws.
    port->Write(&tezu::lcd::WRAP_OFF, 1);
    port->Write(&tezu::lcd::CURSOR_HOME, 1);
    for (const char* row : tezu::lcd::kVUMeterFrame) {
        port->Write(row, tezu::lcd::kColumns);
    }
}

VisualizationPlugin* NewPlugin(uint32* version) {
    if (version != nullptr) {
        *version = 1;
    }
    return new TezuPlugin();
}
