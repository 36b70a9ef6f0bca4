// BSerialPort: a serial line in raw mode (termios), written to only.
// "serial1" to "serial4" map to devices as the kit's port mapping says:
// ${XDG_CONFIG_HOME:-$HOME/.config}/Tezu/ports/serialN when the folder
// Tezu/ports/ exists there, else /dev/ttyUSB<N-1> when it exists, else
// /dev/ttyS<N-1>. Writes never block longer than the line needs for their
// bytes plus a small margin: a stuck or unread line loses bytes instead.
#pragma once

#include <functional>
#include <string>

#include "platform/SupportDefs.h"

enum data_rate : uint32 {
    B_0_BPS = 0,
    B_50_BPS, B_75_BPS, B_110_BPS, B_134_BPS, B_150_BPS, B_200_BPS, B_300_BPS, B_600_BPS,
    B_1200_BPS, B_1800_BPS, B_2400_BPS, B_4800_BPS,
    B_9600_BPS = 13,
    B_19200_BPS = 14,
    B_38400_BPS = 15,
    B_57600_BPS, B_115200_BPS, B_230400_BPS, B_31250_BPS,
};
enum data_bits : uint32 { B_DATA_BITS_7 = 0, B_DATA_BITS_8 = 1 };
enum stop_bits : uint32 { B_STOP_BITS_1 = 0, B_STOP_BITS_2 = 1 };
enum parity_mode : uint32 { B_NO_PARITY = 0, B_ODD_PARITY = 1, B_EVEN_PARITY = 2 };
enum : uint32 { B_NOFLOW_CONTROL = 0, B_HARDWARE_CONTROL = 1, B_SOFTWARE_CONTROL = 2 };

class BSerialPort {
public:
    BSerialPort();
    virtual ~BSerialPort();
    BSerialPort(const BSerialPort&) = delete;
    BSerialPort& operator=(const BSerialPort&) = delete;

    // Opens the named port ("serial1" ...), closing any port open before.
    // Returns a positive number when the port is open, else a negative
    // error; LastError() then says which device failed and why.
    virtual status_t Open(const char* portName);
    virtual void Close();
    bool IsOpen() const { return fd_ >= 0; }

    // Writes the bytes; returns the count written or a negative error.
    virtual ssize_t Write(const void* data, size_t size);

    void SetFlowControl(uint32 method);
    uint32 FlowControl() const { return flow_; }
    status_t SetDataBits(data_bits bits);
    data_bits DataBits() const { return dataBits_; }
    status_t SetStopBits(stop_bits bits);
    stop_bits StopBits() const { return stopBits_; }
    status_t SetParityMode(parity_mode mode);
    parity_mode ParityMode() const { return parity_; }
    status_t SetDataRate(data_rate rate);
    data_rate DataRate() const { return rate_; }

    // The device path of the last Open and a sentence about its failure.
    const std::string& DevicePath() const { return device_; }
    const std::string& LastError() const { return lastError_; }

private:
    status_t applySettings();
    int fd_ = -1;
    uint32 flow_ = B_HARDWARE_CONTROL;
    data_bits dataBits_ = B_DATA_BITS_8;
    stop_bits stopBits_ = B_STOP_BITS_1;
    parity_mode parity_ = B_NO_PARITY;
    data_rate rate_ = B_19200_BPS;
    std::string device_;
    std::string lastError_;
};

namespace tezu::kit {
// The device a port name opens (empty for a name that is no serial port).
std::string serialDevicePath(const std::string& portName);
// The same mapping with the settings folder and the test whether a path
// exists given, so it can be checked without touching /dev. `exists` is
// asked about "<settingsDir>/Tezu/ports/" (a folder) and the /dev names.
std::string serialDevicePath(const std::string& portName, const std::string& settingsDir,
                             const std::function<bool(const std::string&)>& exists);
// The device a port's path stands for, as a user knows it: the target of a
// link (a relative one taken from the link's folder), else the path itself.
std::string deviceBehind(const std::string& path);
// Bits per second of a data_rate (0 for B_0_BPS or an unknown value).
int32 bitsPerSecond(data_rate rate);
}  // namespace tezu::kit
