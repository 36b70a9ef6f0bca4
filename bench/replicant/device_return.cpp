// The module pulled and plugged back, 20 times each way: how long from the
// device's return to the first byte of the start-up screen on its line,
// median and worst; and what the host costs while it waits for the device
// (CPU and wake-ups over 5 s), beside a host whose link is down after a
// failed start (nothing watched) and one whose link runs.
//   bench_device_return [PULLS]   (TEZU_BIN: the folder of the programs)
//
// Two modules: a pty of the benchmark's own (the return is its link made
// anew; the time runs to the first byte), and tezu-lcd, plugged back with
// SIGUSR2 (the time runs to its screen file showing the start-up screen,
// looked at every millisecond).
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "settings/SettingsFile.h"
#include "tests/support/desk_host.h"
#include "tests/support/module_bytes.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kStartupScreen =
    " ================== \n        Tezu        \n        V0.4        \n ================== \n";

size_t count(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

// Voluntary and involuntary context switches of all the process's threads:
// how often it woke up.
long long wakeUps(pid_t pid) {
    long long total = 0;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir) {
        return -1;
    }
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        std::ifstream in(tasks + "/" + e->d_name + "/status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.starts_with("voluntary_ctxt_switches:") ||
                line.starts_with("nonvoluntary_ctxt_switches:")) {
                total += std::stoll(line.substr(line.find(':') + 1));
            }
        }
    }
    ::closedir(dir);
    return total;
}

struct Cost {
    double cpuMsPerSecond;
    double wakeUpsPerSecond;
};
Cost costOver(pid_t pid, std::chrono::seconds span) {
    long long cpu0 = testkit::cpuNanoseconds(pid);
    long long w0 = wakeUps(pid);
    auto t0 = Clock::now();
    std::this_thread::sleep_for(span);
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    return {double(testkit::cpuNanoseconds(pid) - cpu0) / 1e6 / wall,
            double(wakeUps(pid) - w0) / wall};
}

void printTimes(const char* what, std::vector<double> ms) {
    if (ms.empty()) {
        std::printf("%s: no return measured\n", what);
        return;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%s, %zu pulls: median %.1f ms, worst %.1f ms, best %.1f ms\n", what, ms.size(),
                ms[ms.size() / 2], ms.back(), ms.front());
}

void writeSettings(const testkit::DeskHost& d, std::initializer_list<int> pages) {
    tezu::settings::Values values;
    values.toggletime = 5;
    for (int page : pages) {
        values.pages[size_t(page - 1)] = true;
    }
    auto image = tezu::settings::writeImage(values);
    testkit::writeFile(d.desk.settingsFile(), std::string(image.begin(), image.end()));
}

// Pulls by closing the benchmark's own pty; returns by a new pty linked
// where the entry is.
std::vector<double> ptyPulls(int pulls, Cost* waiting, Cost* running) {
    testkit::DeskHost d;
    writeSettings(d, {3});
    fs::path entry = d.desk.portsDir() / "serial1";
    auto module = std::make_unique<testkit::Pty>();
    fs::remove(entry);
    module->link(entry);
    d.startHost();
    d.launch();
    if (module->readExactly(93, 5000ms).size() != 93) {
        std::fprintf(stderr, "the link did not come up: %s\n", d.hostErr().c_str());
        return {};
    }
    module->readFor(1000ms);
    *running = costOver(d.host->pid(), 5s);  // page 3 on show, refreshed four times a second
    std::vector<double> times;
    for (int i = 1; i <= pulls; ++i) {
        module.reset();
        fs::remove(entry);
        if (!testkit::waitFor([&] { return count(d.hostErr(), "went away") >= size_t(i); },
                              5000ms)) {
            std::fprintf(stderr, "pull %d not noticed\n", i);
            break;
        }
        if (i == 1) {
            std::this_thread::sleep_for(500ms);
            *waiting = costOver(d.host->pid(), 5s);
        } else {
            std::this_thread::sleep_for(100ms);
        }
        module = std::make_unique<testkit::Pty>();
        auto back = Clock::now();
        module->link(entry);
        testkit::Bytes first = module->readExactly(1, 5000ms);
        if (first.empty()) {
            std::fprintf(stderr, "return %d not noticed: %s\n", i, d.hostErr().c_str());
            break;
        }
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - back).count());
        module->readExactly(3 + 93 - 1, 5000ms);
    }
    return times;
}

// Pulls and plugs tezu-lcd back with SIGUSR2.
std::vector<double> lcdPulls(int pulls) {
    testkit::DeskHost d;
    writeSettings(d, {3});
    fs::path entry = d.desk.portsDir() / "serial1";
    fs::path screen = d.desk.home.path() / "screen";
    fs::remove(entry);
    testkit::Process lcd({d.bin("tezu-lcd"), "--link", entry.string(), "--screen", screen.string(),
                          "--no-view"});
    testkit::waitFor([&] { return lcd.err().find("module on") != std::string::npos; });
    d.startHost();
    d.launch();
    auto screenIs = [&](const std::string& text) {
        std::error_code ec;
        return fs::exists(screen, ec) && testkit::readFile(screen) == text;
    };
    if (!testkit::waitFor([&] { return screenIs(kStartupScreen); }, 5000ms)) {
        std::fprintf(stderr, "tezu-lcd did not get the start-up screen: %s\n", d.hostErr().c_str());
        return {};
    }
    std::vector<double> times;
    for (int i = 1; i <= pulls; ++i) {
        // A page first, so that the start-up screen to wait for is the return's.
        if (!testkit::waitFor([&] { return !screenIs(kStartupScreen); }, 10000ms)) {
            break;
        }
        ::kill(lcd.pid(), SIGUSR2);
        if (!testkit::waitFor([&] { return count(d.hostErr(), "went away") >= size_t(i); },
                              5000ms)) {
            std::fprintf(stderr, "pull %d not noticed\n", i);
            break;
        }
        std::this_thread::sleep_for(100ms);
        auto back = Clock::now();
        ::kill(lcd.pid(), SIGUSR2);
        bool ok = false;
        while (Clock::now() - back < 5s) {
            if (screenIs(kStartupScreen)) {
                ok = true;
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
        if (!ok) {
            std::fprintf(stderr, "return %d not seen\n", i);
            break;
        }
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - back).count());
    }
    return times;
}

// A host whose port never opened: the link is down and nothing is watched.
Cost linkDownCost() {
    testkit::DeskHost d;
    writeSettings(d, {3});
    fs::remove(d.desk.portsDir() / "serial1");
    d.startHost();
    d.launch();
    testkit::waitFor([&] { return !d.verb({"alerts"}).out.empty(); }, 5000ms);
    std::this_thread::sleep_for(500ms);
    return costOver(d.host->pid(), 5s);
}

}  // namespace

int main(int argc, char** argv) {
    int pulls = argc > 1 ? std::atoi(argv[1]) : 20;
    Cost waiting{}, running{};
    printTimes("return to the first byte (pty, link made anew)", ptyPulls(pulls, &waiting, &running));
    printTimes("return to the start-up screen (tezu-lcd, SIGUSR2)", lcdPulls(pulls));
    Cost down = linkDownCost();
    std::printf("host while it waits for the device: %.3f ms CPU/s, %.1f wake-ups/s\n",
                waiting.cpuMsPerSecond, waiting.wakeUpsPerSecond);
    std::printf("host with the link down after a failed start: %.3f ms CPU/s, %.1f wake-ups/s\n",
                down.cpuMsPerSecond, down.wakeUpsPerSecond);
    std::printf("host with the link up, page 3 on show: %.3f ms CPU/s, %.1f wake-ups/s\n",
                running.cpuMsPerSecond, running.wakeUpsPerSecond);
    return 0;
}
