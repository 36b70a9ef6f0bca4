// The live fields' values from this machine and the player: each field
// name reads only what it needs, through the platform kit, and only when a
// field of that name is on the page on show.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "pages/FieldFormat.h"
#include "pages/LiveFields.h"
#include "platform/OS.h"
#include "platform/SystemFigures.h"
#include "platform/Volume.h"

namespace tezu::pages {

class LiveFieldSource : public FieldSource {
public:
    using Clock = bigtime_t (*)();
    // /proc and /sys at the given roots: the real ones, or captured files
    // in tests, and the clock the load and the rates are measured by.
    explicit LiveFieldSource(std::string procRoot = "/proc", std::string sysRoot = "/sys",
                             Clock clock = system_time);
    ~LiveFieldSource() override;

    void startRefresh() override;
    std::optional<std::string> text(FieldName name) override;

private:
    std::optional<std::string> processorText();
    std::optional<std::string> addressText();
    std::optional<std::string> rateText(bool sent);
    std::optional<std::string> playerText(FieldName name);
    const std::optional<std::tm>& localTime();
    const tezu::kit::MemInfo& memory();
    const std::optional<std::string>& routeInterface();
    void sampleInterface();

    tezu::kit::SystemFigureReader figures_;
    Clock clock_;
    std::unique_ptr<BVolumeRoster> volumes_;

    // The processor load is measured from one reading of this source to
    // the next, apart from the performance pages' own readings. The first
    // one measures from boot, as those pages do.
    tezu::kit::CpuTicks lastTicks_;
    bigtime_t lastTicksAt_ = 0;
    std::optional<int64> lastLoad_;

    // What one refresh shares between its fields.
    bool haveTime_ = false;
    std::optional<std::tm> time_;
    bool haveMemory_ = false;
    tezu::kit::MemInfo memory_;
    bool haveRoute_ = false;
    std::optional<std::string> route_;
    bool haveRates_ = false;
    std::optional<int64> rates_[2];  // received, sent, bytes a second
    bool havePlayer_ = false;
    bool playing_ = false;
    TrackText track_;
    int32 position_ = 0;

    // The counters of the interface at the previous reading.
    std::string countedInterface_;
    std::optional<tezu::kit::InterfaceBytes> lastBytes_;
    bigtime_t lastBytesAt_ = 0;
};

}  // namespace tezu::pages
