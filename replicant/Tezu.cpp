// The replicant's lifecycle: creation by the tray host, attachment to the
// tray window, the one start and restart sequence `run`, and `quit`.

#include "replicant/Tezu.h"

#include <cstdio>

#include "pages/LiveFields.h"
#include "platform/Bitmap.h"
#include "platform/Deskbar.h"
#include "platform/Menu.h"
#include "platform/Window.h"
#include "player/CLAmp_FrontEnd.h"

namespace {
constexpr bigtime_t kFastInterval = 250000;
constexpr bigtime_t kSlowInterval = 1000000;
constexpr bigtime_t kAttachToggleInterval = 3000000;
}  // namespace

std::function<bool()> Tezu::playerRunning = [] { return roster.IsRunning(CLAmp_Signature); };

Tezu::Tezu() : BView(BRect(0, 0, 15, 15), kTezuName, B_FOLLOW_NONE, B_WILL_DRAW | B_PULSE_NEEDED) {}

Tezu::Tezu(BMessage* archive) : BView(archive) {}

Tezu::~Tezu() {
    // The front end's threads end before anything they might touch goes.
    if (remote) {
        remote->StopRunning();
        delete remote;
        remote = nullptr;
    }
}

status_t Tezu::Archive(BMessage* archive, bool deep) const {
    BView::Archive(archive, deep);
    archive->AddString("add_on", kTezuSignature);
    return B_OK;
}

BArchivable* Tezu::Instantiate(BMessage* archive) {
    if (!validate_instantiation(archive, "Tezu")) {
        return nullptr;
    }
    return new Tezu(archive);
}

bool Tezu::QuitRequested() { return true; }

void Tezu::AttachedToWindow() {
    if (Parent()) {
        SetViewColor(Parent()->ViewColor());
    }
    SetDrawingMode(B_OP_ALPHA);

    BMessenger self(this);
    upd1Runner = std::make_unique<BMessageRunner>(self, BMessage(kMsgUpdateFast), kFastInterval, -1);
    upd2Runner = std::make_unique<BMessageRunner>(self, BMessage(kMsgUpdateSlow), kSlowInterval, -1);
    toglRunner = std::make_unique<BMessageRunner>(self, BMessage(kMsgToggle), kAttachToggleInterval, -1);

    BView::AttachedToWindow();

    port = std::make_unique<BSerialPort>();
    port->SetFlowControl(B_NOFLOW_CONTROL);
    port->SetDataBits(B_DATA_BITS_8);
    port->SetParityMode(B_NO_PARITY);
    port->SetStopBits(B_STOP_BITS_1);

    walkVolume = std::make_unique<BVolume>();
    bootVolume = std::make_unique<BVolume>();
    volumeRoster = std::make_unique<BVolumeRoster>();

    // One replicant per process: a front end of an earlier attachment goes first.
    if (remote) {
        remote->StopRunning();
        delete remote;
    }
    remote = new CLAmp_FrontEnd(false, 100000);

    setAttachDefaults();
    readConfig();
    run();
    followState(true);
}

void Tezu::DetachedFromWindow() { BView::DetachedFromWindow(); }

void Tezu::run() {
    restart(true);
}

// `run` with the port opened here (as the menu and 'pref' ask) or already
// opened by the device's return, which must not alert when it fails.
void Tezu::restart(bool openPort) {
    running = false;
    waitingForDevice = false;
    standby();
    screen = 0;
    if ((openPort && !openCom(serialport)) || !setBaudRate(baudrate)) {
        // Only a device that was open while the link ran is waited for.
        if (port) {
            port->StopWatchingDevice();
        }
        return;
    }
    initDisplay();

    upd1Runner.reset();
    upd2Runner.reset();
    toglRunner.reset();
    // The product is worked out in 32 bits, as the interval always has been;
    // the menu and the settings reader keep it far below an overflow.
    int32 toggleMicros = toggletime * 1000000;
    BMessenger self(this);
    upd1Runner = std::make_unique<BMessageRunner>(self, BMessage(kMsgUpdateFast), kFastInterval, -1);
    upd2Runner = std::make_unique<BMessageRunner>(self, BMessage(kMsgUpdateSlow), kSlowInterval, -1);
    toglRunner = std::make_unique<BMessageRunner>(self, BMessage(kMsgToggle), bigtime_t(toggleMicros), -1);

    running = true;
    paused = false;
    watchDevice();
}

void Tezu::quit() {
    writeConfig();
    standby();
    if (port) {
        port->StopWatchingDevice();
    }
    waitingForDevice = false;
    running = false;
    remoteInit = false;
    if (remote) {
        remote->StopRunning();
    }
    BDeskbar deskbar;
    deskbar.RemoveItem(kTezuName);
    Invalidate();
}
