// Kit internals: the thread behind BSerialPort::WatchDevice. It watches and
// reports, nothing else: inotify on every directory along the chain of
// links from the port's entry to its device node, and the hang-up of the
// open line. While it waits it sleeps in poll without a timeout, so it
// costs nothing until something happens.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/SupportDefs.h"

namespace tezu::kit {

class SerialPortWatch {
public:
    // `report` gets BSerialPort's kDeviceGone and kDeviceChanged bits, on
    // the watch's thread.
    using Report = std::function<void(uint32 events)>;

    // Null (and *error says why) when inotify or the thread cannot be had.
    static std::unique_ptr<SerialPortWatch> start(Report report, std::string* error);
    ~SerialPortWatch();
    SerialPortWatch(const SerialPortWatch&) = delete;
    SerialPortWatch& operator=(const SerialPortWatch&) = delete;

    // What to watch from now on: the chain from `entry`, and the open line
    // (`lineFd` -1 while the port is not open). Returns once the thread has
    // taken it, so a descriptor given before may be closed after.
    void watch(const std::string& entry, int lineFd);

private:
    SerialPortWatch() = default;
    void loop();

    Report report_;
    int inotify_ = -1;
    int wake_ = -1;
    std::thread thread_;

    std::mutex mutex_;
    std::condition_variable taken_;
    std::string askedEntry_;
    int askedFd_ = -1;
    uint64 asked_ = 0;  // requests made
    uint64 took_ = 0;   // requests the thread has taken
    bool stop_ = false;
};

}  // namespace tezu::kit
