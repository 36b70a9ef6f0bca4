// Figures of this machine beyond get_system_info, for the live fields of
// the user pages: the host name, the load average, the processor ticks of
// all processors together, memory and swap, the hottest temperature
// sensor, the interface of the default route with its IPv4 address and
// byte counters, the battery and the local time.
//
// Each figure is read only when it is asked for, so a page reads nothing
// for a figure it does not show; a figure that cannot be read now is
// empty. The pure parsers of the files are in SystemInfoParse.h.
#pragma once

#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/SystemInfoParse.h"

namespace tezu::kit {

// Whether the machine has a battery (the peripherals' own batteries, such
// as a wireless mouse's, do not count) and how full it is.
struct BatteryState {
    bool present = false;
    std::optional<int32> percent;  // 0 to 100; empty when present but unreadable
};

// The charge of several batteries as one figure: the mean of those that
// could be read, held to 0 to 100; empty when none could.
TEZU_EXPORT std::optional<int32> combinedBatteryPercent(
    std::span<const std::optional<int64>> capacities);

// Reads the figures, with /proc and /sys at the given roots (the real
// ones, or folders of captured files in tests). The files asked for most
// often stay open and are read with one pread each; the lists of sensors
// and batteries are taken afresh once a minute of calls. One thread at a
// time: the replicant's.
class TEZU_EXPORT SystemFigureReader {
public:
    explicit SystemFigureReader(std::string procRoot = "/proc", std::string sysRoot = "/sys");
    ~SystemFigureReader();
    SystemFigureReader(const SystemFigureReader&) = delete;
    SystemFigureReader& operator=(const SystemFigureReader&) = delete;

    std::optional<std::string> hostName();
    std::optional<int32> loadAverage();  // the 1-minute load, in hundredths
    std::optional<CpuTicks> processorTicks();
    MemInfo memory();
    // The highest reading of the thermal zones and hwmon sensors, in
    // thousandths of a degree Celsius.
    std::optional<int64> hottestTemperature();
    std::optional<std::string> defaultRouteInterface();
    std::optional<InterfaceBytes> interfaceBytes(std::string_view name);
    // The interface's IPv4 address, in host byte order. The kernel gives it
    // through a socket, not a file, so this one is not under the roots.
    std::optional<uint32> interfaceAddress(const std::string& name);
    BatteryState battery();

private:
    void findSensors();
    void findBatteries();

    std::string procRoot_;
    std::string sysRoot_;
    KeptFile hostname_;
    KeptFile loadavg_;
    KeptFile stat_;
    KeptFile meminfo_;
    KeptFile route_;
    KeptFile netdev_;
    int socket_ = -1;
    std::vector<std::string> sensors_;    // temperature files
    std::vector<std::string> batteries_;  // the folders of batteries
    int sensorCalls_ = 0;
    int batteryCalls_ = 0;
};

// The local time now, in the time zone of the process; empty when the
// clock cannot be read.
TEZU_EXPORT std::optional<std::tm> localTimeNow();

}  // namespace tezu::kit
