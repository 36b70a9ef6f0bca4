// The replicant's side of the serial line: which port, which speed, and the
// alert the user gets when either cannot be had.
#include <cstdio>
#include <string>

#include "platform/Alert.h"
#include "replicant/Tezu.h"

namespace {

constexpr int kFirstPort = 1;
constexpr int kLastPort = 4;

// A synchronous alert with one "OK": returns when the user has closed it.
void showAlert(const char* text) {
    // The alert deletes itself when Go returns.
    (new BAlert("Tezu", text, "OK", nullptr, nullptr, B_WIDTH_AS_USUAL, B_INFO_ALERT))->Go();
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
    if (port) {
        port->SetDataRate(dataRate);
    }
    return true;
}
