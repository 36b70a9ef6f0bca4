// Pages 7 and 8, Diskspace: the usage of the boot volume and of up to two
// further volumes, as percent figures after a colon (page 7) or as bar
// graphs (page 8).
//
//   page 7                    page 8
//   +--------------------+    +--------------------+
//   |   ::diskspace::    |    |   ::diskspace::    |
//   |    root: 42%       |    |    root ####       |
//   |    home: 87%       |    |    home #########  |
//   |longname: 3%        |    |longname            |
//   +--------------------+    +--------------------+
//
// Names end at column 7; a name of more than 7 bytes shows its first 8 in
// columns 0 to 7. The refresh rewrites only the usage figures, unless the
// number of volumes changed since the page was drawn: then it draws the
// page anew. A volume whose file system does not answer (a hung network
// mount) shows "??%" on page 7 and "??" where its bar goes on page 8;
// the other rows keep the last figures their volumes gave.
#pragma once

#include <string>
#include <vector>

#include "platform/SupportDefs.h"

// Volume state shared by both pages and their four operations.
extern char bootvolName[B_FILE_NAME_LENGTH];
extern char vol2Name[B_FILE_NAME_LENGTH];
extern char vol3Name[B_FILE_NAME_LENGTH];
extern int32 bootvolUsage;
extern int32 vol2Usage;
extern int32 vol3Usage;
extern int32 devs;  // 1 + the further volumes the last full draw counted

namespace tezu::pages {

// 100 - free * 100 / capacity, truncating, so half a percent free shows
// 100. A capacity of 0 (or less) would divide by zero: such a volume holds
// nothing, so nothing of it is in use and its usage is 0.
int32 volumeUsage(off_t capacity, off_t freeBytes);

// Where a name goes on its row: a name of up to 7 bytes ends at column 7,
// a longer one shows its first 8 bytes from column 0.
struct NamePlacement {
    int column;
    int length;
};
NamePlacement placeName(const char* name);

// The usage of a volume whose file system does not answer: the page shows
// "??%" where the figure goes, or "??" over the bar's columns.
constexpr int32 kUsageNotReady = -1;
// The usage a page shows for a volume: volumeUsage, or kUsageNotReady.
int32 shownUsage(bool ready, off_t capacity, off_t freeBytes);

// One volume of the roster's walk, as the pages need it.
struct WalkedVolume {
    dev_t device = 0;
    off_t capacity = 0;
    off_t freeBytes = 0;
    std::string name;
    bool ready = true;
};

// The walk over the roster's volumes: every volume of capacity 0 and every
// one on the boot volume's device is skipped; the first two others are
// kept, all are counted. `count` is 1 + the number of further volumes. A
// volume that has not answered yet has no capacity to go by and is kept.
struct VolumeWalk {
    int32 count = 1;
    int found = 0;  // further volumes kept, 0 to 2
    std::string name[2];
    int32 usage[2] = {0, 0};
};
VolumeWalk walkVolumes(const std::vector<WalkedVolume>& volumes, dev_t bootDevice);

// A refresh redraws the whole page when its count of volumes differs from
// the one the last full draw took; otherwise it rewrites the figures only.
bool diskspaceNeedsRedraw(int32 count, int32 devs);

}  // namespace tezu::pages
