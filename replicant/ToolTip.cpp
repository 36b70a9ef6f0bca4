// The tool tip of the icon, built from the state record after every message
// and click the replicant handles, so it follows every change at once.
#include "replicant/ToolTip.h"

#include "platform/SerialPort.h"
#include "replicant/State.h"
#include "replicant/Tezu.h"

namespace {

std::string printable(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c < 0x20 || c > 0x7e) {
            c = '?';
        }
    }
    return out;
}

std::string pageOnShow(int32 page) {
    if (page == 0) {
        return "start-up screen";
    }
    if (const char* name = pageName(page)) {
        return "page " + std::to_string(page) + " " + name;
    }
    return "no page to show";
}

}  // namespace

LinkState linkState(bool running, bool paused, int32 dispState, bool portOpen,
                    bool waitingForDevice) {
    if (!running && waitingForDevice) {
        return LinkState::waiting;
    }
    if (!running) {
        return portOpen ? LinkState::rateFailed : LinkState::portFailed;
    }
    if (dispState == 0) {
        return LinkState::off;
    }
    return paused ? LinkState::paused : LinkState::showing;
}

std::string toolTipText(const LinkStatus& status) {
    std::string text = "Tezu: com" + std::to_string(status.port);
    if (!status.device.empty()) {
        text += " " + printable(status.device);
    }
    std::string rate = ", " + std::to_string(status.rate) + " bit/s";
    switch (status.state) {
        case LinkState::showing:
            return text + rate + ", " + pageOnShow(status.page);
        case LinkState::paused:
            return text + rate + ", paused on " + pageOnShow(status.page);
        case LinkState::off:
            return text + rate + ", LCD off";
        case LinkState::portFailed:
            return text + ", port failed";
        case LinkState::rateFailed:
            return text + rate + " failed";
        case LinkState::waiting:
            return text + ", waiting for the device to come back";
    }
    return text;
}

void Tezu::updateToolTip(bool lookUpDevice) {
    LinkStatus status;
    status.port = serialport;
    // The device of the port the state record names, whether or not it
    // opened. Looking along the ports folder's links takes a few system
    // calls, most of what an idle refresh tick would cost, and the timers
    // (refreshes and page steps) change nothing about it unless the port's
    // watch had news: they use the device found last.
    if (lookUpDevice || deviceOfPort != serialport) {
        std::string path = tezu::kit::serialDevicePath("serial" + std::to_string(serialport));
        portDevice = path.empty() ? path : tezu::kit::deviceBehind(path);
        deviceOfPort = serialport;
    }
    status.device = portDevice;
    status.rate = baudrate;
    status.state = linkState(running, paused, dispState, port && port->IsOpen(), waitingForDevice);
    status.page = screen;
    SetToolTip(toolTipText(status).c_str());
}
