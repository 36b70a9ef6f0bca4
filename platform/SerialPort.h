// BSerialPort: a serial line in raw mode (termios), written to only.
// "serial1" to "serial4" map to devices as the kit's port mapping says:
// ${XDG_CONFIG_HOME:-$HOME/.config}/Tezu/ports/serialN when the folder
// Tezu/ports/ exists there, else /dev/ttyUSB<N-1> when it exists, else
// /dev/ttyS<N-1>. Writes never block longer than the line needs for their
// bytes plus a small margin: a stuck or unread line loses bytes instead.
// A port that watches its device notices when the device goes away under
// it (a pulled USB adapter) and when the place it comes from changes, so
// its owner can open it again when it is back.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/SupportDefs.h"

namespace tezu::kit {
class SerialPortWatch;

// The stuck-line rule: a write that waited out its deadline makes the line
// stuck; a stuck line drops writes at once until it has room again, and
// then says once that it drained.
class StuckLineRule {
public:
    void timedOut() { stuck_ = true; }
    // Before a write on the line: false to drop it at once.
    bool mayWrite(bool lineHasRoom) {
        if (stuck_ && lineHasRoom) {
            stuck_ = false;
            drained_ = true;
        }
        return !stuck_;
    }
    bool stuck() const { return stuck_; }
    bool drainPending() const { return drained_; }
    bool takeDrained() {
        bool was = drained_;
        drained_ = false;
        return was;
    }
    void reset() { stuck_ = drained_ = false; }

private:
    bool stuck_ = false;
    bool drained_ = false;
};
}  // namespace tezu::kit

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

class TEZU_EXPORT BSerialPort {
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
    // Once a write has waited out its deadline the line counts as stuck,
    // and later writes are dropped at once (0 written) until it has room
    // again. A device that went away closes the port (DeviceLost).
    virtual ssize_t Write(const void* data, size_t size);

    // True once after a stuck line has room again: bytes were dropped, so
    // what the module shows is to be drawn anew.
    bool LineDrained();
    bool LineStuck() const;
    // Stuck, or drained with that not yet taken by LineDrained: the owner
    // has to keep looking until it has drawn anew.
    bool LineAwaitsRedraw() const;

    // Watches the device from now on (a small thread that only reports):
    // its loss under the open port (a hang-up, or its node gone from
    // where the port's entry leads) and, while the port is not open, every
    // change along the entry's chain of links that may bring it back.
    // `notify` runs on that thread or in Write and must only post a
    // message or set a flag; the owner then calls TakeDeviceEvents.
    status_t WatchDevice(std::function<void()> notify);
    void StopWatchingDevice();
    bool WatchingDevice() const { return watch_ != nullptr; }
    enum : uint32 {
        kDeviceGone = 1,     // the open device failed under the port
        kDeviceChanged = 2,  // the place it comes from changed: try Open again
    };
    // What happened since the last call. A device that is gone has its
    // descriptor closed here, on the owner's thread.
    uint32 TakeDeviceEvents();
    // The open device failed under the port, which has been closed since.
    bool DeviceLost() const { return lost_; }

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
    void deviceFailed();
    // Writes what fits before the deadline (steady clock, µs); sets
    // *timedOut when it gave up with bytes unsent, *error to the errno of a
    // failure that ended it.
    size_t writeUntil(const uint8* bytes, size_t size, int64 deadlineMicros, bool* timedOut,
                      int* error);
    bool lineHasRoom() const;
    void report(uint32 events);

    int fd_ = -1;
    uint32 flow_ = B_HARDWARE_CONTROL;
    data_bits dataBits_ = B_DATA_BITS_8;
    stop_bits stopBits_ = B_STOP_BITS_1;
    parity_mode parity_ = B_NO_PARITY;
    data_rate rate_ = B_19200_BPS;
    std::string device_;
    std::string lastError_;
    bool lost_ = false;
    // The unsent end of a command that a stuck line cut, sent first when
    // the line has room again so the module reads whole commands.
    std::vector<uint8> cutTail_;
    tezu::kit::StuckLineRule stuckRule_;
    std::function<void()> notify_;
    std::atomic<uint32> events_{0};
    std::unique_ptr<tezu::kit::SerialPortWatch> watch_;
};

namespace tezu::kit {
// The device a port name opens (empty for a name that is no serial port).
TEZU_EXPORT std::string serialDevicePath(const std::string& portName);
// The same mapping with the settings folder and the test whether a path
// exists given, so it can be checked without touching /dev. `exists` is
// asked about "<settingsDir>/Tezu/ports/" (a folder) and the /dev names.
TEZU_EXPORT std::string serialDevicePath(const std::string& portName,
                                         const std::string& settingsDir,
                                         const std::function<bool(const std::string&)>& exists);
// The device a port's path stands for, as a user knows it: the target of a
// link (a relative one taken from the link's folder), else the path itself.
TEZU_EXPORT std::string deviceBehind(const std::string& path);
// Bits per second of a data_rate (0 for B_0_BPS or an unknown value).
TEZU_EXPORT int32 bitsPerSecond(data_rate rate);

// ---- The rules of a line, as pure pieces. ----

// What an errno of write(2) on the open line means.
enum class WriteFault {
    retry,   // interrupted: write again
    full,    // the line's buffer is full: wait for room
    lost,    // the device went away under the descriptor
    failed,  // these bytes are lost; the line stays
};
TEZU_EXPORT WriteFault classifyWriteError(int err);

// Whether poll's revents on the open line say that the device is gone.
TEZU_EXPORT bool lineHungUp(short revents);

// The chain of entries from a port's entry to its device: each component
// along the way, links followed, so a watch on the directories that hold
// its links, its node or its first missing entry sees the device go and
// come back, under whatever name its links then lead to.
enum class EntryKind { missing, link, directory, other };
struct ChainStep {
    std::string dir;   // an existing directory
    std::string name;  // the entry in it that the chain goes through
    EntryKind kind = EntryKind::missing;
};
struct DeviceChain {
    std::vector<ChainStep> steps;
    std::string target;  // the node the chain ends at, when complete
    bool complete = false;
};
struct EntryLook {
    EntryKind kind = EntryKind::missing;
    std::string linkTarget;  // for a link
};
// Follows `path` (absolute) component by component, links included
// (relative ones from their own folder), as open(2) would. It stops
// incomplete at the first missing component, at a component that is not
// a folder where one is needed, or after 40 links.
TEZU_EXPORT DeviceChain followDeviceChain(const std::string& path,
                                          const std::function<EntryLook(const std::string&)>& look);
// The same on this machine (lstat and readlink).
TEZU_EXPORT DeviceChain followDeviceChain(const std::string& path);

// Whether the entries touched along the chain (by inotify) may bring a
// lost device back. A pty is never the same device again: the number of a
// closed pty goes to the next one opened, a terminal's as likely as not.
// So a pty appearing where the lost one was counts only when a link along
// the way changed too, as it does when the virtual module starts again.
TEZU_EXPORT bool mayBringDeviceBack(const DeviceChain& chain, const std::vector<ChainStep>& touched,
                                    bool targetIsPty);
// Whether the node at `path` is a pty's follower.
bool isPtyFollower(const std::string& path);
// The steps whose directories are worth a watch: those of a link, of the
// node and of the first missing entry, but not the folders the path only
// passes through (/, /tmp, /home ... change all the time and never bring a
// device), and none in a pty file system, where numbers come and go with
// every terminal (the loss of a pty is seen by its hang-up).
TEZU_EXPORT std::vector<ChainStep> stepsToWatch(
    const DeviceChain& chain, const std::function<bool(const std::string& dir)>& isPtyFolder);
}  // namespace tezu::kit
