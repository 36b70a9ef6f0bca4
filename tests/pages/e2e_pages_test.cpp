// The pages on the module, end to end: the real tray host and launcher on
// a private bus with a scratch settings folder, and a pty as serial1 that
// stands in for the module. The figures are checked against what the
// machine itself says (/proc/uptime, /proc/meminfo, df).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "pages/DiskspacePage.h"
#include "pages/MemoryPage.h"
#include "pages/SystemPage.h"
#include "platform/OS.h"
#include "settings/SettingsFile.h"
#include "tests/support/desk_host.h"

using namespace std::chrono_literals;
using testkit::Bytes;
using tezu::pages::formatGroupedKB;
using tezu::pages::formatUptime;

namespace {

constexpr size_t kStartupBytes = 93;
const Bytes kMarqueeOff = {0x16, 0xFF, 0x01, 0x10};

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// A settings file with the given pages in the cycle and an interval of
// `seconds`, everything else as the default file has it.
void writeSettings(const std::filesystem::path& file, std::initializer_list<int> pages,
                   int seconds) {
    tezu::settings::Values values;
    values.toggletime = seconds;
    for (int page : pages) {
        values.pages[page - 1] = true;
    }
    auto image = tezu::settings::writeImage(values);
    testkit::writeFile(file, std::string(image.begin(), image.end()));
}

std::optional<size_t> find(const Bytes& haystack, const Bytes& needle, size_t from = 0) {
    if (from > haystack.size()) {
        return std::nullopt;
    }
    auto it =
        std::search(haystack.begin() + long(from), haystack.end(), needle.begin(), needle.end());
    if (it == haystack.end()) {
        return std::nullopt;
    }
    return size_t(it - haystack.begin());
}

// The figure that a drawString at (row, column) sent: the bytes between its
// cursor command and the 0x01 after them, from the first such write at or
// after `from`.
std::optional<std::string> figureAt(const Bytes& bytes, int row, int column, size_t from = 0) {
    auto at = find(bytes, {0x11, uint8_t(column), uint8_t(row)}, from);
    if (!at) {
        return std::nullopt;
    }
    size_t start = *at + 3;
    auto end = std::find(bytes.begin() + long(start), bytes.end(), 0x01);
    if (end == bytes.end()) {
        return std::nullopt;
    }
    return std::string(bytes.begin() + long(start), end);
}

double procUptime() {
    std::ifstream in("/proc/uptime");
    double seconds = 0;
    in >> seconds;
    return seconds;
}

int64 memTotalKB() {
    std::ifstream in("/proc/meminfo");
    std::string key, unit;
    int64 value = 0;
    in >> key >> value >> unit;
    EXPECT_EQ(key, "MemTotal:");
    return value;
}

// df's own Use% for the file system of `path`.
std::optional<int32> dfUsage(const std::string& path) {
    testkit::RunResult r = testkit::run({"df", "--output=pcent", path});
    if (r.code != 0) {
        return std::nullopt;
    }
    std::istringstream in(r.out);
    std::string header;
    int32 percent = 0;
    in >> header >> percent;
    if (!in) {
        return std::nullopt;
    }
    return percent;
}

class PagesOnTheModule : public ::testing::Test {
protected:
    // Starts the host (optionally through a wrapper such as unshare) and the
    // launcher, and waits for the start-up screen.
    void start(std::vector<std::string> wrapper = {}) {
        std::vector<std::string> argv = std::move(wrapper);
        argv.push_back(d.bin("tezu-deskbar"));
        argv.push_back("--headless");
        d.host.emplace(argv);
        ASSERT_TRUE(testkit::waitFor([&] { return d.verb({"items"}).code == 0; }, 10000ms))
            << d.hostErr();
        auto launched = d.launch();
        ASSERT_EQ(launched.code, 0) << launched.err;
        ASSERT_EQ(d.pty.readExactly(kStartupBytes, 5000ms).size(), kStartupBytes);
    }
    void TearDown() override { d.stopHost(); }

    // Reads until `header` arrives as a page's label line; returns the
    // bytes read, `header` last.
    std::optional<Bytes> untilPage(const std::string& header, std::chrono::milliseconds timeout) {
        return d.pty.readUntil(text(header), timeout);
    }

    testkit::DeskHost d;
};

}  // namespace

TEST_F(PagesOnTheModule, SystemAndPerformanceAlternateEveryThreeSeconds) {
    writeSettings(d.desk.settingsFile(), {3, 5}, 3);
    start();
    const std::string system = "     ::system::     ";
    const std::string performance = "   ::performance::  ";

    auto first = untilPage(system, 5000ms);
    ASSERT_TRUE(first) << "page 3 never came";
    bigtime_t shownAt = system_time();
    std::vector<std::pair<std::string, bigtime_t>> shown;
    for (const std::string* header : {&performance, &system, &performance}) {
        auto got = untilPage(*header, 5000ms);
        ASSERT_TRUE(got) << "expected " << *header;
        bigtime_t at = system_time();
        shown.emplace_back(*header, at - shownAt);
        shownAt = at;
        // Between two pages only the refresh of the page before and the
        // step's marquee-off: no other page.
        Bytes between = *got;
        EXPECT_FALSE(find(between, text(*header == system ? performance : system)))
            << "a page in between";
    }
    for (const auto& [header, interval] : shown) {
        EXPECT_GT(interval, 2500000) << header;
        EXPECT_LT(interval, 3600000) << header;
    }
}

TEST_F(PagesOnTheModule, UptimeAgreesWithProcUptime) {
    writeSettings(d.desk.settingsFile(), {3}, 3);
    start();
    ASSERT_TRUE(untilPage("     ::system::     ", 5000ms));
    // The next refreshes of the time figure, four a second.
    Bytes refresh = d.pty.readFor(600ms);
    double after = procUptime();
    size_t from = 0;
    std::optional<std::string> figure, last;
    while ((figure = figureAt(refresh, 3, 8, from))) {
        last = figure;
        from = *find(refresh, {0x11, 8, 3}, from) + 3;
    }
    ASSERT_TRUE(last) << testkit::hex(refresh);
    // The last figure was sent at most 600 ms before `after` and is truncated
    // to the second.
    bool agrees = false;
    for (double back = 0; back <= 1.7; back += 0.1) {
        if (*last == formatUptime(bigtime_t((after - back) * 1e6))) {
            agrees = true;
        }
    }
    EXPECT_TRUE(agrees) << "module " << *last << ", /proc/uptime " << after;
}

TEST_F(PagesOnTheModule, MemoryTotalIsMemTotal) {
    writeSettings(d.desk.settingsFile(), {4}, 3);
    start();
    auto page = untilPage("  free:             ", 5000ms);
    ASSERT_TRUE(page);
    Bytes figures = d.pty.readFor(300ms);
    auto total = figureAt(figures, 1, 8);
    ASSERT_TRUE(total) << testkit::hex(figures);
    EXPECT_EQ(*total, formatGroupedKB(memTotalKB() / 4 * 4));
}

TEST_F(PagesOnTheModule, BootVolumeUsageAsDfGivesIt) {
    writeSettings(d.desk.settingsFile(), {7}, 3);
    start();
    ASSERT_TRUE(untilPage("   ::diskspace::    ", 5000ms));
    Bytes drawn = d.pty.readFor(300ms);
    auto usage = dfUsage("/");
    ASSERT_TRUE(usage);
    auto name = figureAt(drawn, 1, 8 - 4);  // "root" ends at column 7
    auto cells = figureAt(drawn, 1, 10);
    ASSERT_TRUE(cells) << testkit::hex(drawn);
    ASSERT_EQ(cells->size(), 4u);
    int32 shown = std::atoi(cells->c_str());
    // df and the page read the same statvfs figures; others write to the
    // disk between the two readings, which may move it by a percent.
    EXPECT_LE(std::abs(shown - *usage), 1) << "module " << *cells << ", df " << *usage;
    if (name) {
        EXPECT_EQ(*name, "root");
    }
}

// A network mount whose server went away (here a file system that never
// answers, in the host's own mount namespace) neither stops the tray nor
// hides the volumes that answer: page 7 shows the boot volume as df does
// and the hung one, by name, as not ready.
TEST_F(PagesOnTheModule, AHungMountLeavesTheBootVolumeAsDfGivesIt) {
    testkit::TempDir scratch;
    std::string mountPoint = (scratch.path() / "hung").string();
    std::filesystem::create_directories(mountPoint);
    std::vector<std::string> hung = {
        "unshare",
        "-m",
        "--propagation",
        "private",
        (testkit::binDir().parent_path() / "tests" / "tezu-hung-mount").string(),
        mountPoint};
    std::vector<std::string> probe = hung;
    probe.push_back("true");
    if (testkit::RunResult r = testkit::run(probe); r.code != 0) {
        GTEST_SKIP() << "no FUSE mount in a mount namespace of our own here: " << r.err;
    }

    writeSettings(d.desk.settingsFile(), {7}, 3);
    start(hung);
    ASSERT_TRUE(untilPage("   ::diskspace::    ", 10000ms)) << d.hostErr();
    // The draw, and the refreshes after it: the boot volume's figure may
    // come only with a refresh when the machine is slow.
    Bytes shown = d.pty.readFor(2500ms);
    auto usage = dfUsage("/");
    ASSERT_TRUE(usage);
    EXPECT_EQ(figureAt(shown, 1, 8 - 4), "root") << testkit::hex(shown);
    std::optional<std::string> cells;  // the last figure written there
    for (auto at = find(shown, {0x11, 10, 1}); at; at = find(shown, {0x11, 10, 1}, *at + 1)) {
        cells = figureAt(shown, 1, 10, *at);
    }
    ASSERT_TRUE(cells) << testkit::hex(shown);
    EXPECT_LE(std::abs(std::atoi(cells->c_str()) - *usage), 1)
        << "module " << *cells << ", df " << *usage;
    EXPECT_EQ(figureAt(shown, 2, 8 - 4), "hung") << testkit::hex(shown);
    EXPECT_EQ(figureAt(shown, 2, 10), "??% ") << testkit::hex(shown);
    EXPECT_EQ(d.verb({"menu", "Tezu"}).code, 0) << "the tray answers";
}

// A volume mounted while page 7 is shown makes the next refresh draw the
// page anew. The host runs in a mount namespace of its own, so the image is
// mounted there only and vanishes with it.
TEST_F(PagesOnTheModule, AMountedVolumeRedrawsThePage) {
    if (testkit::run({"unshare", "-m", "--propagation", "private", "true"}).code != 0) {
        GTEST_SKIP() << "this machine does not allow a mount namespace of our own";
    }
    testkit::TempDir scratch;
    std::string image = (scratch.path() / "volume.img").string();
    std::string mountPoint = (scratch.path() / "tezuvol").string();
    std::filesystem::create_directories(mountPoint);
    if (testkit::run({"truncate", "-s", "8M", image}).code != 0 ||
        testkit::run({"mkfs.ext2", "-q", "-L", "TEZUVOL", image}).code != 0) {
        GTEST_SKIP() << "no mkfs.ext2 to make an image with";
    }

    writeSettings(d.desk.settingsFile(), {7}, 3);
    start({"unshare", "-m", "--propagation", "private"});
    const std::string header = "   ::diskspace::    ";
    auto drawn = untilPage(header, 5000ms);
    ASSERT_TRUE(drawn);
    // A refresh with the count unchanged rewrites the figure only.
    Bytes quiet = d.pty.readFor(1100ms);
    EXPECT_FALSE(find(quiet, text(header))) << testkit::hex(quiet);

    std::string pid = std::to_string(d.host->pid());
    auto mounted =
        testkit::run({"nsenter", "-t", pid, "-m", "--", "mount", "-o", "loop", image, mountPoint});
    if (mounted.code != 0) {
        GTEST_SKIP() << "no loop mount here: " << mounted.err;
    }
    // The next refresh comes within a second, well before the next step.
    Bytes after = d.pty.readFor(1200ms);
    testkit::run({"nsenter", "-t", pid, "-m", "--", "umount", mountPoint});
    auto at = find(after, text(header));
    ASSERT_TRUE(at) << "the page was not drawn anew: " << testkit::hex(after);
    ASSERT_GE(*at, 1u);
    EXPECT_EQ(after[*at - 1], 0x01);  // the cursor-home of the full draw
    // Drawn by the refresh, not by a page step: no marquee-off before it.
    EXPECT_FALSE(find(Bytes(after.begin(), after.begin() + long(*at)), kMarqueeOff))
        << testkit::hex(after);
    // The new volume on row 2: its label where udev gives one, else the
    // mount point's name; seven bytes either way, ending at column 7.
    auto name = figureAt(after, 2, 1, *at);
    ASSERT_TRUE(name) << testkit::hex(after);
    EXPECT_TRUE(*name == "TEZUVOL" || *name == "tezuvol") << *name;
    auto cells = figureAt(after, 2, 10, *at);
    ASSERT_TRUE(cells);
    EXPECT_EQ(cells->size(), 4u);
}
