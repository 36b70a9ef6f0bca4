#include "pages/LiveFieldSource.h"

#include "pages/TitlePage.h"
#include "platform/AsciiFold.h"
#include "platform/OS.h"
#include "player/CLAmp_FrontEnd.h"
#include "replicant/State.h"
#include "replicant/Tezu.h"

namespace tezu::pages {

namespace {

// The load and the rates are measured over the time since their last
// reading. Over a few milliseconds (a page drawn just after a refresh, or
// the one page of the cycle drawn again) the counters move by a tick or
// not at all, and the load reads 0 % or 100 %: until this much time has
// passed, the last measure stands and the reading it came from stays the
// one to measure from.
constexpr bigtime_t kShortestMeasure = 500000;

}  // namespace

LiveFieldSource::LiveFieldSource(std::string procRoot, std::string sysRoot, Clock clock)
    : figures_(std::move(procRoot), std::move(sysRoot)), clock_(clock) {}
LiveFieldSource::~LiveFieldSource() = default;

// Only the flags are cleared. lastTicks_ and lastBytes_ have to stay, or the next load and rates
// would have nothing to be measured from.
void LiveFieldSource::startRefresh() {
    haveTime_ = false;
    haveMemory_ = false;
    haveRoute_ = false;
    haveRates_ = false;
    havePlayer_ = false;
}

// One reading serves time, date and day, so they cannot disagree when midnight falls between two
// requests. A failed reading is kept for the round too.
const std::optional<std::tm>& LiveFieldSource::localTime() {
    if (!haveTime_) {
        time_ = tezu::kit::localTimeNow();
        haveTime_ = true;
    }
    return time_;
}

const tezu::kit::MemInfo& LiveFieldSource::memory() {
    if (!haveMemory_) {
        memory_ = figures_.memory();
        haveMemory_ = true;
    }
    return memory_;
}

// The address and both rates take the interface from here, so one round describes a single
// interface. A missing route is also remembered and not looked up again until the next round.
const std::optional<std::string>& LiveFieldSource::routeInterface() {
    if (!haveRoute_) {
        route_ = figures_.defaultRouteInterface();
        haveRoute_ = true;
    }
    return route_;
}

std::optional<std::string> LiveFieldSource::processorText() {
    bigtime_t at = clock_();
    if (lastLoad_ && at - lastTicksAt_ < kShortestMeasure) {
        return formatPercentText(*lastLoad_);
    }
    auto ticks = figures_.processorTicks();
    if (!ticks) {
        return std::nullopt;
    }
    lastLoad_ = processorLoad(lastTicks_.active, lastTicks_.total, ticks->active, ticks->total);
    lastTicks_ = *ticks;
    lastTicksAt_ = at;
    return formatPercentText(*lastLoad_);
}

std::optional<std::string> LiveFieldSource::addressText() {
    const auto& name = routeInterface();
    if (!name) {
        return std::nullopt;
    }
    auto address = figures_.interfaceAddress(*name);
    if (!address) {
        return std::nullopt;
    }
    return formatIPv4(*address);
}

// Both rates come from one reading of the counters per refresh.
void LiveFieldSource::sampleInterface() {
    haveRates_ = true;
    const auto& name = routeInterface();
    bool sameInterface = name && lastBytes_ && *name == countedInterface_;
    bigtime_t at = clock_();
    if (sameInterface && at - lastBytesAt_ < kShortestMeasure) {
        return;  // the rates as last measured
    }
    rates_[0] = rates_[1] = std::nullopt;
    std::optional<tezu::kit::InterfaceBytes> bytes;
    if (name) {
        bytes = figures_.interfaceBytes(*name);
    }
    if (bytes && sameInterface) {
        rates_[0] = transferRate(lastBytes_->received, bytes->received, at - lastBytesAt_);
        rates_[1] = transferRate(lastBytes_->sent, bytes->sent, at - lastBytesAt_);
    }
    // A new route or a counter that cannot be read starts the measuring anew.
    countedInterface_ = name ? *name : std::string();
    lastBytes_ = bytes;
    lastBytesAt_ = at;
}

std::optional<std::string> LiveFieldSource::rateText(bool sent) {
    // Whichever of rx and tx is asked first samples both. Sampling again for the second would
    // measure over almost no time.
    if (!haveRates_) {
        sampleInterface();
    }
    const auto& rate = rates_[sent ? 1 : 0];
    if (!rate) {
        return std::nullopt;
    }
    return formatRate(*rate);
}

// The player's fields are blank while no player plays. The front end is
// the one page 9 uses: started for the first page that needs it, asked for
// a new record on every refresh, its last record taken over. The bridge
// sends ASCII already; another player may not, so the title is folded too.
std::optional<std::string> LiveFieldSource::playerText(FieldName name) {
    if (!havePlayer_) {
        // Both are set before the player is tried, so when none runs the three fields stay blank
        // and the check is made once per round.
        havePlayer_ = true;
        playing_ = false;
        if (remote && Tezu::playerRunning && Tezu::playerRunning()) {
            // The link has to be started before the refresh, and the record is read only after it.
            // Title and position are copied, so all three fields come from the same record.
            startPlayerLink();
            remote->Refresh();
            playing_ = remote->Playing();
            // Folding comes before the split, so the separator is looked for in the text that will
            // be shown.
            track_ = splitTrack(tezu::kit::foldToAscii(remote->Title()));
            position_ = remote->CurrTime();
        }
    }
    if (!playing_) {
        return std::string();
    }
    switch (name) {
        case FieldName::title:
            return track_.title;
        case FieldName::artist:
            return track_.artist;
        // Only `pos` gets here, as text() passes on no names but title, artist and pos.
        default:
            return formatSongPosition(position_);
    }
}

std::optional<std::string> LiveFieldSource::text(FieldName name) {
    switch (name) {
        case FieldName::time:
        case FieldName::timeSeconds:
        case FieldName::date:
        case FieldName::day: {
            const auto& time = localTime();
            if (!time) {
                return std::nullopt;
            }
            if (name == FieldName::date) {
                return formatDate(*time);
            }
            if (name == FieldName::day) {
                return formatWeekday(*time);
            }
            return formatClock(*time, name == FieldName::timeSeconds);
        }
        case FieldName::up:
            // system_time counts microseconds since boot, the unit formatUpShort takes.
            return formatUpShort(system_time());
        case FieldName::load:
            if (auto load = figures_.loadAverage()) {
                return formatLoad(*load);
            }
            return std::nullopt;
        case FieldName::cpu:
            return processorText();
        case FieldName::mem: {
            const auto& figures = memory();
            // Used memory is the total less what is available: of 16000000 kB with 11200000
            // available, 4800000 are used, shown as "30%". If either figure is missing there is no
            // share to compute.
            if (!figures.totalKB || !figures.availableKB) {
                return std::nullopt;
            }
            return formatPercentText(
                percentOf(*figures.totalKB - *figures.availableKB, *figures.totalKB));
        }
        case FieldName::swap: {
            const auto& figures = memory();
            // A total that was read as 0 still gives "0%"; only a figure that could not be read
            // gives no text.
            if (!figures.swapTotalKB || !figures.swapFreeKB) {
                return std::nullopt;
            }
            return formatPercentText(
                percentOf(*figures.swapTotalKB - *figures.swapFreeKB, *figures.swapTotalKB));
        }
        case FieldName::temp:
            if (auto temperature = figures_.hottestTemperature()) {
                return formatTemperature(*temperature);
            }
            return std::nullopt;
        case FieldName::host:
            if (auto name = figures_.hostName()) {
                return tezu::kit::foldToAscii(*name);
            }
            return std::nullopt;
        case FieldName::ip:
            return addressText();
        case FieldName::rx:
            return rateText(false);
        case FieldName::tx:
            return rateText(true);
        case FieldName::disk: {
            // The roster reads on a worker of its own: made only for a page
            // that shows the field. A file system that does not answer in
            // time has no figure to show.
            if (!volumes_) {
                // Kept for later requests, so the roster is made once for this object.
                volumes_ = std::make_unique<BVolumeRoster>();
            }
            BVolume boot;
            // Readiness is checked before FreeBytes is used, so a silent file system is not shown
            // as a full one.
            if (volumes_->GetBootVolume(&boot) != B_OK || !boot.IsReady()) {
                return std::nullopt;
            }
            return formatSize(boot.FreeBytes());
        }
        case FieldName::bat: {
            auto battery = figures_.battery();
            // A machine without a battery gets a blank field; a battery whose charge cannot be
            // read counts as a failed reading.
            if (!battery.present) {
                return std::string();
            }
            if (!battery.percent) {
                return std::nullopt;
            }
            return formatPercentText(*battery.percent);
        }
        case FieldName::title:
        case FieldName::artist:
        case FieldName::pos:
            return playerText(name);
    }
    // Reached only by a name that none of the cases handles.
    return std::nullopt;
}

}  // namespace tezu::pages
