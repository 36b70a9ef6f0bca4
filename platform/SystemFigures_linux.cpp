// The live fields' figures on Linux: /proc for the load, the processors,
// memory, the routes and the interface counters, sysfs for the sensors and
// the batteries, one socket ioctl for an interface's address.
#include <arpa/inet.h>
#include <dirent.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "platform/SystemFigures.h"

namespace tezu::kit {
namespace {

// /proc/loadavg is one short line; /proc/stat's first line sums all
// processors. /proc/net/route and /proc/net/dev hold a line per route and
// per interface: hosts with many containers have hundreds.
constexpr size_t kLoadavgReadSize = 128;
constexpr size_t kHostNameReadSize = 128;  // a host name has at most 64 bytes
constexpr size_t kStatLineReadSize = 256;
constexpr size_t kMeminfoReadSize = 2048;
constexpr size_t kRouteReadSize = 16384;
constexpr size_t kNetDevReadSize = 65536;
constexpr size_t kAttributeReadSize = 64;

// The lists of sensors and batteries are taken afresh after this many
// calls, so a sensor or battery that comes later is found within a minute.
constexpr int kRescanCalls = 60;

// The names in `folder` that begin with `prefix`, as paths; none when the
// folder cannot be read.
std::vector<std::string> entriesOf(const std::string& folder, std::string_view prefix) {
    std::vector<std::string> paths;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return paths;
    }
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name.starts_with(prefix) && name != "." && name != "..") {
            paths.push_back(folder + "/" + entry->d_name);
        }
    }
    ::closedir(dir);
    return paths;
}

std::optional<int64> readInteger(const std::string& path) {
    return parseSysfsInteger(readSmallFile(path, kAttributeReadSize));
}

std::string readWord(const std::string& path) {
    return std::string(trimmedText(readSmallFile(path, kAttributeReadSize)));
}

}  // namespace

std::optional<int32> combinedBatteryPercent(std::span<const std::optional<int64>> capacities) {
    int64 sum = 0;
    int64 readable = 0;
    for (const std::optional<int64>& capacity : capacities) {
        if (capacity) {
            sum += std::clamp<int64>(*capacity, 0, 100);
            ++readable;
        }
    }
    if (readable == 0) {
        return std::nullopt;
    }
    return int32(sum / readable);
}

SystemFigureReader::SystemFigureReader(std::string procRoot, std::string sysRoot)
    : procRoot_(std::move(procRoot)),
      sysRoot_(std::move(sysRoot)),
      hostname_(procRoot_ + "/sys/kernel/hostname", kHostNameReadSize),
      loadavg_(procRoot_ + "/loadavg", kLoadavgReadSize),
      stat_(procRoot_ + "/stat", kStatLineReadSize),
      meminfo_(procRoot_ + "/meminfo", kMeminfoReadSize),
      route_(procRoot_ + "/net/route", kRouteReadSize),
      netdev_(procRoot_ + "/net/dev", kNetDevReadSize) {}

SystemFigureReader::~SystemFigureReader() {
    if (socket_ >= 0) {
        ::close(socket_);
    }
}

std::optional<std::string> SystemFigureReader::hostName() {
    if (hostname_.read() != B_OK) {
        return std::nullopt;
    }
    std::string_view name = trimmedText(hostname_.text());
    if (name.empty()) {
        return std::nullopt;
    }
    return std::string(name);
}

std::optional<int32> SystemFigureReader::loadAverage() {
    if (loadavg_.read() != B_OK) {
        return std::nullopt;
    }
    return parseLoadAverage(loadavg_.text());
}

std::optional<CpuTicks> SystemFigureReader::processorTicks() {
    if (stat_.read() != B_OK) {
        return std::nullopt;
    }
    return parseProcStat(stat_.text()).all;
}

MemInfo SystemFigureReader::memory() {
    if (meminfo_.read() != B_OK) {
        return {};
    }
    return parseMemInfo(meminfo_.text());
}

void SystemFigureReader::findSensors() {
    sensors_.clear();
    for (const std::string& zone : entriesOf(sysRoot_ + "/class/thermal", "thermal_zone")) {
        sensors_.push_back(zone + "/temp");
    }
    for (const std::string& chip : entriesOf(sysRoot_ + "/class/hwmon", "hwmon")) {
        for (const std::string& file : entriesOf(chip, "temp")) {
            if (file.ends_with("_input")) {
                sensors_.push_back(file);
            }
        }
    }
}

std::optional<int64> SystemFigureReader::hottestTemperature() {
    if (sensorCalls_++ % kRescanCalls == 0) {
        findSensors();
    }
    std::optional<int64> hottest;
    for (const std::string& sensor : sensors_) {
        // A zone whose firmware cannot answer fails its read; the others
        // still count.
        auto reading = readInteger(sensor);
        if (reading && (!hottest || *reading > *hottest)) {
            hottest = reading;
        }
    }
    return hottest;
}

std::optional<std::string> SystemFigureReader::defaultRouteInterface() {
    if (route_.read() != B_OK) {
        return std::nullopt;
    }
    return parseDefaultRoute(route_.text());
}

std::optional<InterfaceBytes> SystemFigureReader::interfaceBytes(std::string_view name) {
    if (netdev_.read() != B_OK) {
        return std::nullopt;
    }
    return parseNetDev(netdev_.text(), name);
}

std::optional<uint32> SystemFigureReader::interfaceAddress(const std::string& name) {
    if (name.empty() || name.size() >= IFNAMSIZ) {
        return std::nullopt;
    }
    if (socket_ < 0) {
        socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (socket_ < 0) {
            return std::nullopt;
        }
    }
    ifreq request{};
    std::memcpy(request.ifr_name, name.data(), name.size());
    request.ifr_addr.sa_family = AF_INET;
    if (::ioctl(socket_, SIOCGIFADDR, &request) != 0) {
        return std::nullopt;  // no IPv4 address (yet), or the interface went
    }
    sockaddr_in address;
    std::memcpy(&address, &request.ifr_addr, sizeof address);
    return ntohl(address.sin_addr.s_addr);
}

void SystemFigureReader::findBatteries() {
    batteries_.clear();
    for (const std::string& supply : entriesOf(sysRoot_ + "/class/power_supply", "")) {
        // A mouse or a headset reports its battery here too, with the scope
        // "Device"; the machine's own have no scope or "System".
        if (readWord(supply + "/type") == "Battery" && readWord(supply + "/scope") != "Device") {
            batteries_.push_back(supply);
        }
    }
}

BatteryState SystemFigureReader::battery() {
    if (batteryCalls_++ % kRescanCalls == 0) {
        findBatteries();
    }
    BatteryState state;
    state.present = !batteries_.empty();
    std::vector<std::optional<int64>> capacities;
    for (const std::string& battery : batteries_) {
        capacities.push_back(readInteger(battery + "/capacity"));
    }
    state.percent = combinedBatteryPercent(capacities);
    return state;
}

std::optional<std::tm> localTimeNow() {
    timespec now;
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) {
        return std::nullopt;
    }
    std::tm local;
    if (::localtime_r(&now.tv_sec, &local) == nullptr) {
        return std::nullopt;
    }
    return local;
}

}  // namespace tezu::kit
