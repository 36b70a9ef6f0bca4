// The replicant's side of the serial line: which port, which speed, the
// alert the user gets when either cannot be had, and the device that goes
// away during a run and comes back.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Alert.h"
#include "platform/File.h"
#include "replicant/State.h"
#include "replicant/Tezu.h"

namespace {

constexpr int kFirstPort = 1;
constexpr int kLastPort = 4;

// A synchronous alert with one "OK": returns when the user has closed it.
void showAlert(const char* text) {
    // The alert deletes itself when Go returns.
    (new BAlert("Tezu", text, "OK", nullptr, nullptr, B_WIDTH_AS_USUAL, B_INFO_ALERT))->Go();
}

// One line on standard error for each opening of the line: which device
// the menu's port is and how fast it runs, so a user with two adapters
// knows which one Tezu took.
void reportLink(int number, const std::string& opened, int rate) {
    char resolved[PATH_MAX];
    std::string device = realpath(opened.c_str(), resolved) ? resolved : opened;
    std::string through;
    if (device != opened) {
        through = " (through " + tezu::kit::homeRelative(opened) + ")";
    }
    std::fprintf(stderr, "Tezu: com%d is %s%s, %d bit/s\n", number, device.c_str(), through.c_str(),
                 rate);
}

}  // namespace

bool Tezu::openCom(int number) {
    status_t result = 0;
    if (number < kFirstPort || number > kLastPort) {
        std::fprintf(stderr, "Tezu: there is no serial port %d (ports are %d to %d)\n", number,
                     kFirstPort, kLastPort);
    } else if (port) {
        std::string name = "serial" + std::to_string(number);
        result = port->Open(name.c_str());
        if (result <= 0) {
            std::fprintf(stderr, "Tezu: %s\n", port->LastError().c_str());
        }
    }
    if (result > 0) {
        return true;
    }
    showAlert("Can't open comport!");
    return false;
}

bool Tezu::setBaudRate(int rate) {
    data_rate dataRate;
    if (rate == 9600) {
        dataRate = B_9600_BPS;
    } else if (rate == 19200) {
        dataRate = B_19200_BPS;
    } else {
        showAlert("Can't set baudrate!");
        return false;
    }
    if (port && port->SetDataRate(dataRate) == B_OK && port->IsOpen()) {
        reportLink(serialport, port->DevicePath(), rate);
    }
    return true;
}

// The watch only reports; the news reaches the replicant as a message on
// its own looper. A message lost to a full queue is made up for by the
// next timer tick, which looks at the port too.
void Tezu::watchDevice() {
    if (!port || port->WatchingDevice()) {
        return;
    }
    BMessenger self(this);
    status_t s = port->WatchDevice([self] {
        BMessage news(kMsgDevice);
        self.SendMessage(&news, static_cast<BHandler*>(nullptr), 0);
    });
    if (s != B_OK) {
        std::fprintf(stderr, "Tezu: %s; a module that goes away is not noticed\n",
                     port->LastError().c_str());
    }
}

bool Tezu::checkDevice() {
    if (!port || !port->WatchingDevice()) {
        return false;
    }
    uint32 events = port->TakeDeviceEvents();
    if ((events & BSerialPort::kDeviceGone) && running) {
        deviceGone();
    }
    if ((events & BSerialPort::kDeviceChanged) && waitingForDevice) {
        tryDeviceReturn();
    }
    return events != 0;
}

// The link goes down as after a failed `run`, without an alert: nobody
// chose anything. The timers stay; with `screen` 0 they draw nothing.
void Tezu::deviceGone() {
    std::fprintf(stderr, "Tezu: com%d (%s) went away; waiting for it to come back\n",
                 int(serialport), tezu::kit::homeRelative(port->DevicePath()).c_str());
    port->Close();
    running = false;
    standby();
    screen = 0;
    waitingForDevice = true;
    returnError.clear();
}

void Tezu::tryDeviceReturn() {
    std::string name = "serial" + std::to_string(serialport);
    status_t s = port->Open(name.c_str());
    if (s <= 0) {
        // A node that is there but will not open (permission, another
        // program holding it) is worth one line; one that is still coming
        // or going is not.
        int err = -s;
        bool notThereYet = err == ENOENT || err == EIO || err == ENXIO || err == ENODEV;
        if (!notThereYet && port->LastError() != returnError) {
            returnError = port->LastError();
            std::fprintf(stderr, "Tezu: com%d is back, but %s; still waiting\n", int(serialport),
                         returnError.c_str());
        }
        return;
    }
    std::fprintf(stderr, "Tezu: com%d (%s) is back\n", int(serialport),
                 tezu::kit::homeRelative(port->DevicePath()).c_str());
    restart(false);
}
