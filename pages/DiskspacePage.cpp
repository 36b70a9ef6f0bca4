/*
 * Samples the boot volume and the others in the roster and draws them as rows of one page, with
 * figures or with bars chosen by a `bars` flag. A display call draws the labels, walks the roster,
 * stores names and usages in the variables below and draws the rows from them. An update call
 * walks again and rewrites the figures, or falls back to the display call when the count changed.
 * Both pages share the one set of variables, so `devs` belongs to whichever page was drawn last.
 */
#include "pages/DiskspacePage.h"

#include <algorithm>
#include <cstring>

#include "platform/Volume.h"
#include "replicant/Tezu.h"

char bootvolName[B_FILE_NAME_LENGTH] = "";
char vol2Name[B_FILE_NAME_LENGTH] = "";
char vol3Name[B_FILE_NAME_LENGTH] = "";
int32 bootvolUsage = 0;
int32 vol2Usage = 0;
int32 vol3Usage = 0;
// Starts at 0, a count no walk returns since walks count from 1, so a refresh that comes before
// any full draw asks for the whole page.
int32 devs = 0;

namespace tezu::pages {

int32 volumeUsage(off_t capacity, off_t freeBytes) {
    if (capacity <= 0) {
        return 0;
    }
    // The free share is what gets truncated, so usage rounds up: with capacity 1000 and 426 free,
    // 42600 / 1000 gives 42 and the result is 58, not 57.
    return int32(100 - int64(freeBytes) * 100 / int64(capacity));
}

int32 shownUsage(bool ready, off_t capacity, off_t freeBytes) {
    // Readiness is tested first, so a silent volume that reports capacity 0 gives kUsageNotReady
    // and not 0.
    return ready ? volumeUsage(capacity, freeBytes) : kUsageNotReady;
}

NamePlacement placeName(const char* name) {
    int length = int(strnlen(name, B_FILE_NAME_LENGTH));
    if (length <= 7) {
        // "root" gets column 4 and fills 4 to 7; an empty name gets column 8 and length 0.
        return {8 - length, length};
    }
    return {0, 8};
}

VolumeWalk walkVolumes(const std::vector<WalkedVolume>& volumes, dev_t bootDevice) {
    VolumeWalk walk;
    for (const WalkedVolume& v : volumes) {
        // A capacity of 0 counts only from a volume that is ready. The device test holds either
        // way, so the boot volume never takes a second row.
        if ((v.ready && v.capacity == 0) || v.device == bootDevice) {
            continue;
        }
        if (walk.found < 2) {
            walk.name[walk.found] = v.name;
            walk.usage[walk.found] = shownUsage(v.ready, v.capacity, v.freeBytes);
            ++walk.found;
        }
        // Counts past the two kept: a boot volume with three others gives found 2 and count 4.
        ++walk.count;
    }
    return walk;
}

bool diskspaceNeedsRedraw(int32 count, int32 devs) {
    return count != devs;
}

}  // namespace tezu::pages

using namespace tezu::pages;

namespace {

constexpr char kDiskspaceLabels[4][21] = {
    "   ::diskspace::    ",
    "                    ",
    "                    ",
    "                    ",
};

// `to` must hold B_FILE_NAME_LENGTH bytes; a longer name is cut to leave room for the terminator.
void copyName(char* to, const std::string& from) {
    size_t n = std::min(from.size(), size_t(B_FILE_NAME_LENGTH - 1));
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

// The roster's volumes in its own order.
std::vector<WalkedVolume> walkRoster(BVolumeRoster& roster, BVolume& walk) {
    std::vector<WalkedVolume> volumes;
    // The roster remembers its place, so without the rewind a second walk would start where the
    // last one ended.
    roster.Rewind();
    char name[B_FILE_NAME_LENGTH];
    while (roster.GetNextVolume(&walk) == B_OK) {
        walk.GetName(name);
        volumes.push_back({walk.Device(), walk.Capacity(), walk.FreeBytes(), name, walk.IsReady()});
    }
    return volumes;
}

// Takes the walk's first two further volumes into the page state; returns
// the walk's count.
int32 takeWalk(Tezu& view) {
    VolumeWalk walk =
        walkVolumes(walkRoster(*view.volumeRoster, *view.walkVolume), view.bootVolume->Device());
    char* names[2] = {vol2Name, vol3Name};
    int32* usages[2] = {&vol2Usage, &vol3Usage};
    // Slots beyond `found` keep older values. They are not drawn, because the row tests on `devs`
    // pass for just as many rows as were found.
    for (int i = 0; i < walk.found; ++i) {
        copyName(names[i], walk.name[i]);
        *usages[i] = walk.usage[i];
    }
    return walk.count;
}

void drawUsage(Tezu& view, int row, int32 usage, bool bars) {
    if (usage == kUsageNotReady) {
        // The bar command of the next answer covers the same columns again.
        static constexpr char kPercentCells[] = "??% ";
        // Eleven cells, columns 9 to 19, the same span as the bar, so an old bar is wiped
        // completely.
        static constexpr char kBarCells[] = "??         ";
        if (bars) {
            view.drawString(row, 9, kBarCells, 11);
        } else {
            view.drawString(row, 10, kPercentCells, 4);
        }
        return;
    }
    if (bars) {
        view.drawHorizontalBargraph(row, 9, 19, usage);
    } else {
        view.drawPercent(row, 10, usage);
    }
}

void drawRow(Tezu& view, int row, const char* name, int32 usage, bool bars) {
    NamePlacement place = placeName(name);
    view.drawString(row, place.column, name, place.length);
    if (!bars) {
        view.drawChar(row, 8, ":");
    }
    drawUsage(view, row, usage, bars);
}

int32 bootUsage(const Tezu& view) {
    const BVolume& boot = *view.bootVolume;
    return shownUsage(boot.IsReady(), boot.Capacity(), boot.FreeBytes());
}

bool haveVolumes(const Tezu& view) {
    return view.volumeRoster && view.bootVolume && view.walkVolume;
}

// Everything of the full draw after the label lines.
void drawVolumes(Tezu& view, bool bars) {
    if (!haveVolumes(view)) {
        return;  // not attached: there is nothing to walk
    }
    // Must come before takeWalk, which leaves out volumes by the boot volume's device.
    view.volumeRoster->GetBootVolume(view.bootVolume.get());
    view.bootVolume->GetName(bootvolName);
    bootvolUsage = bootUsage(view);
    devs = takeWalk(view);
    drawRow(view, 1, bootvolName, bootvolUsage, bars);
    if (devs > 1) {
        drawRow(view, 2, vol2Name, vol2Usage, bars);
    }
    if (devs > 2) {
        drawRow(view, 3, vol3Name, vol3Usage, bars);
    }
}

// The refresh: new usage figures, or the whole page when the count of
// volumes changed. Returns true when the caller must draw the page anew.
bool refreshVolumes(Tezu& view, bool bars) {
    if (!haveVolumes(view)) {
        return false;
    }
    view.volumeRoster->GetBootVolume(view.bootVolume.get());
    bootvolUsage = bootUsage(view);
    int32 count = takeWalk(view);
    if (diskspaceNeedsRedraw(count, devs)) {
        // `devs` is left alone here; the display call that follows walks again and stores the new
        // count.
        return true;
    }
    drawUsage(view, 1, bootvolUsage, bars);
    if (devs > 1) {
        drawUsage(view, 2, vol2Usage, bars);
    }
    if (devs > 2) {
        drawUsage(view, 3, vol3Usage, bars);
    }
    return false;
}

}  // namespace

void Tezu::displayDiskspace() {
    // The labels include three blank rows, so they have to go out before the volumes are drawn
    // over them.
    drawScreen(kDiskspaceLabels);
    drawVolumes(*this, false);
}

void Tezu::updateDiskspace() {
    if (refreshVolumes(*this, false)) {
        displayDiskspace();
    }
}

void Tezu::displayDiskspace2() {
    drawScreen(kDiskspaceLabels);
    drawVolumes(*this, true);
}

void Tezu::updateDiskspace2() {
    if (refreshVolumes(*this, true)) {
        displayDiskspace2();
    }
}
