// The LCDproc mirror in the loop of its end-to-end test: module A
// (tezu-lcd --lcdd) mirrors to a real LCDd through a counting TCP relay, and
// LCDd's CFontz driver draws on module B, a second tezu-lcd.
//
// 1. Latency: a change written to A's pty (row 0 gets a new number) until B's
//    screen shows it, over N samples at phases spread across LCDd's frame;
//    prints the median and the worst.
// 2. LCDd restarted by hand R times: stopped, down for 3 s, started again;
//    prints the time from when it takes connections until B shows A's
//    screen again.
// 3. Bytes on the TCP link: the real tray host and launcher cycle every page
//    (3 s each; the title page is skipped without a player) for S seconds;
//    prints bytes a second each way, overall and for each page, the time
//    from a page's arrival on A to B showing it (as LCDd draws it), and A's
//    and B's screens side by side for each page.
//
//   lcdd_mirror_bench [--samples N] [--seconds S] [--restarts R] [--pictures DIR]
//
// (default 100 samples, 60 s and 3 restarts); --pictures writes A's and
// B's screens of each page as PNG files into DIR.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "settings/SettingsFile.h"
#include "tests/emulator/LcddServer.h"
#include "tests/support/testkit.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using testkit::Process;

namespace {

// Passes one client's bytes to the server at `upstream` and back, counting
// both ways. A client that reconnects is passed on again.
class CountingRelay {
public:
    // The port is read back with getsockname, so port() is valid as soon as the constructor
    // returns. The thread starts last, when the listener is open and every member, also those
    // declared after thread_, has been initialised; run() reads them at once.
    explicit CountingRelay(int upstream) : upstream_(upstream) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = lcdd::loopback();
        bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // From here a client can connect even before the thread polls; the kernel queues it.
        listen(listener_, 4);
        thread_ = std::thread([this] { run(); });
    }
    // run() sees stop_ after at most one poll timeout when the link is quiet. The join comes
    // before the close, so the thread never polls a closed listener.
    ~CountingRelay() {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    int port() const { return port_; }
    // Totals since the relay was built, over all its connections. For a rate, take the difference
    // of two readings, as part 3 of main does with up0 and down0.
    long long toServer() const { return toServer_; }
    long long toClient() const { return toClient_; }

private:
    // One thread accepts and passes both directions, holding at most one client and its server
    // connection. While there is no pair both descriptors are -1, which poll skips, leaving their
    // revents at 0.
    void run() {
        int client = -1, server = -1;
        // Both ends always go together, so that each side learns that the other is gone. Setting
        // them to -1 makes a second call harmless.
        auto drop = [&] {
            if (client >= 0) {
                close(client);
            }
            if (server >= 0) {
                close(server);
            }
            client = server = -1;
        };
        while (!stop_) {
            pollfd fds[3] = {{listener_, POLLIN, 0}, {client, POLLIN, 0}, {server, POLLIN, 0}};
            // The 20 ms timeout is what lets the loop look at stop_ when no bytes arrive.
            poll(fds, 3, 20);
            if (fds[0].revents & POLLIN) {
                // A new connection replaces the old pair, which is closed before its descriptors
                // are overwritten.
                drop();
                client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const sockaddr_in addr = lcdd::loopback(upstream_);
                // While LCDd is down the connect fails and the client is closed again at once, so
                // module A sees a lost connection rather than a silent one.
                if (connect(server, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
                    drop();
                }
                // fds still holds the descriptors from before the change, so they must not be
                // passed on; the next round polls the new pair.
                continue;
            }
            if (!pass(fds[1], client, server, toServer_) ||
                !pass(fds[2], server, client, toClient_)) {
                drop();
            }
        }
        drop();
    }
    // Moves one buffer of at most 64 KiB. True also means there was nothing to do; false means the
    // pair has to be dropped. A hang-up or error goes to read as well, which first returns bytes
    // still queued and then 0 or -1.
    static bool pass(const pollfd& p, int from, int to, std::atomic<long long>& count) {
        if (from < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) {
            return true;
        }
        char buf[65536];
        const ssize_t n = read(from, buf, sizeof buf);
        if (n <= 0) {
            return false;
        }
        // Counted before the write, so bytes read from a peer count even when the other end no
        // longer takes them.
        count += n;
        // The sockets block, so a write normally takes the whole buffer; anything less ends the
        // pair.
        return write(to, buf, size_t(n)) == n;
    }

    int upstream_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<long long> toServer_{0};
    std::atomic<long long> toClient_{0};
};

using lcdd::row;

// Opens the port anew for each message. The bytes sit in stdio's buffer until fclose, so a failed
// write may show only there; fclose therefore runs, and counts, even when fwrite fell short.
bool writeTo(const fs::path& port, const std::string& bytes) {
    FILE* f = std::fopen(port.c_str(), "wb");
    if (!f) {
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Asks a module for its picture (SIGUSR1) and keeps it as DIR/N-WHICH.png.
void picture(Process& module, const fs::path& png, const fs::path& dir, size_t n,
             const char* which) {
    std::error_code ec;
    // With the old file gone, its reappearance shows that the module has answered this signal and
    // not an earlier one.
    fs::remove(png, ec);
    kill(module.pid(), SIGUSR1);
    // Pictures are an extra: when none comes in time, or the copy fails, the bench goes on without
    // it.
    if (testkit::waitFor([&] { return fs::exists(png); })) {
        fs::create_directories(dir, ec);
        fs::copy_file(png, dir / (std::to_string(n) + "-" + which + ".png"),
                      fs::copy_options::overwrite_existing, ec);
    }
}

}  // namespace

// The start order follows the chain backwards: module B, LCDd which opens B's link, the relay to
// LCDd, and module A which connects through the relay. All three parts then use the same
// processes. Returns 2 for bad arguments and 1 when something does not start or a screen never
// arrives.
int main(int argc, char** argv) {
    int samples = 100, seconds = 60, restarts = 3;
    std::optional<fs::path> pictures;
    // Options come in pairs, so with the program's name argc is odd: "--samples 50" gives 3, while
    // "--samples" alone gives 2 and shows the usage.
    bool usage = argc % 2 == 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--samples") == 0) {
            samples = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--seconds") == 0) {
            seconds = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--restarts") == 0) {
            restarts = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--pictures") == 0) {
            pictures = argv[i + 1];
        } else {
            usage = true;
        }
    }
    // At least one sample is needed, since the median and the extremes index into the results.
    // Zero restarts is allowed and skips part 2.
    if (usage || samples <= 0 || seconds <= 0 || restarts < 0) {
        std::fprintf(stderr,
                     "usage: lcdd_mirror_bench [--samples N] [--seconds S] [--restarts R] "
                     "[--pictures DIR]\n");
        return 2;
    }
    const auto drivers = lcdd::driverPath();
    if (!drivers) {
        std::fprintf(stderr, "lcdd_mirror_bench: LCDd and its CFontz driver are not installed "
                             "(apt-get install lcdproc)\n");
        return 1;
    }
    try {
        testkit::Desk desk;
        testkit::TempDir dir;
        const fs::path lcd = testkit::binDir() / "tezu-lcd";
        const fs::path linkA = desk.portsDir() / "serial1";
        Process moduleB({lcd.string(), "--link", (dir.path() / "b").string(), "--screen",
                         (dir.path() / "b.txt").string(), "--png", (dir.path() / "b.png").string(),
                         "--quiet"});
        // LCDd's configuration names this link as its display, so it has to exist before LCDd
        // starts.
        if (!testkit::waitFor([&] { return fs::is_symlink(dir.path() / "b"); })) {
            throw std::runtime_error("module B did not start: " + moduleB.err());
        }
        const int port = lcdd::freePort();
        testkit::writeFile(
            dir.path() / "LCDd.conf",
            lcdd::config(*drivers, dir.path() / "b", port,
                         "ServerScreen=no\nWaitTime=30\nGoodBye=\"LCDd stopped\"\n", false));
        // Optional, so that a restart can put a new process in the place of the stopped one.
        std::optional<Process> server;
        const auto startServer = [&] {
            server.emplace(std::vector<std::string>{lcdd::PROGRAM.string(), "-f", "-c",
                                                    (dir.path() / "LCDd.conf").string()});
            // Returns only once the port takes connections; part 2 starts its clock at that
            // moment.
            if (!testkit::waitFor([&] { return lcdd::listening(port); }, 10000ms)) {
                throw std::runtime_error("LCDd did not start: " + server->err());
            }
        };
        startServer();
        CountingRelay relay(port);
        Process moduleA({lcd.string(), "--link", linkA.string(), "--screen",
                         (dir.path() / "a.txt").string(), "--png", (dir.path() / "a.png").string(),
                         "--quiet", "--lcdd",
                         "127.0.0.1:" + std::to_string(relay.port())});
        // Module A's own message on stderr is the sign that it has reached LCDd; samples taken
        // earlier would include the connecting.
        if (!testkit::waitFor([&] { return moduleA.err().find("mirroring") != std::string::npos; },
                              10000ms)) {
            throw std::runtime_error("module A did not reach LCDd: " + moduleA.err());
        }
        const fs::path screenB = dir.path() / "b.txt";

        // 1. Latency of single changes, from the write on A's pty to B's screen.
        std::vector<double> latencies;
        for (int i = 0; i < samples; ++i) {
            // Spread the samples over LCDd's 125 ms frame.
            std::this_thread::sleep_for(milliseconds(300 + (i * 37) % 125));
            char mark[32];
            // Six digits keep the text at 13 characters, so each mark covers the one before it
            // completely and differs from it.
            std::snprintf(mark, sizeof mark, "change %06d", i);
            const auto start = Clock::now();
            // The s suffix keeps the two zero bytes, column and row; as a plain C string the
            // message would end after its first byte.
            if (!writeTo(linkA, "\x11\x00\x00"s + mark)) {
                throw std::runtime_error("cannot write to module A");
            }
            // rfind with position 0 tests whether the row begins with the mark; the rest of the
            // row does not matter.
            if (!testkit::waitFor(
                    [&] { return row(testkit::readFile(screenB), 0).rfind(mark, 0) == 0; },
                    5000ms)) {
                throw std::runtime_error("B never showed " + std::string(mark));
            }
            latencies.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        // Once sorted, the median is the element at n/2: with 100 samples index 50, the upper of
        // the two middle ones.
        std::sort(latencies.begin(), latencies.end());
        std::printf("latency from a change on A to the same change on B, %d samples:\n", samples);
        std::printf("  median %.0f ms, worst %.0f ms (best %.0f ms)\n",
                    latencies[latencies.size() / 2], latencies.back(), latencies.front());

        // 2. LCDd restarted by hand, while A's screen stays as it is.
        const fs::path screenA = dir.path() / "a.txt";
        // A's screen goes through serverCells before the comparison, because B shows it as LCDd
        // draws it and not cell for cell as A does.
        const auto mirrored = [&] {
            return lcdd::serverCells(testkit::readFile(screenA)) ==
                   lcdd::cells(testkit::readFile(screenB));
        };
        std::vector<double> comebacks;
        for (int i = 0; i < restarts; ++i) {
            // Waiting for the goodbye text proves that A's screen has left B. Otherwise the check
            // after the restart could match the old picture and report a time near zero.
            server->terminate(SIGTERM);
            if (!server->wait(5000ms) ||
                !testkit::waitFor(
                    [&] {
                        return row(testkit::readFile(screenB), 0).rfind("LCDd stopped", 0) == 0;
                    },
                    5000ms)) {
                throw std::runtime_error("LCDd did not stop: " + server->err());
            }
            std::this_thread::sleep_for(3s);
            startServer();
            // LCDd's own start-up is not part of the figure, as startServer has already waited for
            // the port.
            const auto up = Clock::now();
            if (!testkit::waitFor(mirrored, 30000ms)) {
                throw std::runtime_error("B did not show A's screen again: " + moduleA.err());
            }
            comebacks.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - up).count());
        }
        // With --restarts 0 the list is empty, and there is no median or last element to print.
        if (!comebacks.empty()) {
            std::sort(comebacks.begin(), comebacks.end());
            std::printf(
                "\nLCDd restarted after 3 s down, %d times: B shows A's screen again "
                "%.0f ms (median) to %.0f ms after it takes connections (goal: under 5 s)\n",
                restarts, comebacks[comebacks.size() / 2], comebacks.back());
        }

        // 3. Tezu's page cycle through the relay.
        tezu::settings::Values values;
        // Every page is switched on and shown for 3 s, so a run of S seconds sees about S / 3 page
        // changes.
        values.toggletime = 3;
        for (bool& page : values.pages) {
            page = true;
        }
        // Quotes, braces and a backslash are special in LCDd's command syntax; having them on a
        // page sends them through the mirror too.
        const char* const lines[8] = {
            "  Tezu on LCDproc   ", "  user page one     ", "  \"quotes\" {braces} ",
            "  and a \\ too      ", "  user page two     ", "                    ",
            "                    ", "               bye  "};
        for (int i = 0; i < 8; ++i) {
            std::memcpy(values.lines[i], lines[i], tezu::settings::kCustomLength);
        }
        const auto image = tezu::settings::writeImage(values);
        // Written before the host starts, so that it finds these settings from the beginning.
        testkit::writeFile(desk.settingsFile(), std::string(image.begin(), image.end()));
        Process host({(testkit::binDir() / "tezu-deskbar").string(), "--headless"});
        const fs::path deskbar = testkit::binDir() / "tezu-deskbar";
        // A working "items" command shows that the tray host answers. Only then does the launcher
        // run, since || stops at the first failure.
        if (!testkit::waitFor([&] { return testkit::run({deskbar.string(), "items"}).code == 0; },
                              10000ms) ||
            testkit::run({(testkit::binDir() / "tezu").string()}).code != 0) {
            throw std::runtime_error("Tezu did not start: " + host.err());
        }
        std::this_thread::sleep_for(3500ms);  // past the start-up screen
        // Sums over all visits to one page, while a and b are a single snapshot of both screens.
        // "up" is towards LCDd.
        struct PageBytes {
            long long up = 0, down = 0;
            double seconds = 0;
            std::string a, b;
            std::vector<double> arrivals;  // ms from the page on A to the page on B
        };
        std::map<std::string, PageBytes> pages;
        // Taken here so that the traffic of parts 1 and 2 stays out of the rates.
        const long long up0 = relay.toServer(), down0 = relay.toClient();
        const auto start = Clock::now();
        auto lastAt = start;
        long long lastUp = up0, lastDown = down0;
        // The page A shows now, since when, and its screens since, until B
        // shows one of them.
        std::string shown;
        Clock::time_point shownAt;
        std::vector<std::string> pending;
        bool arrived = false;
        while (Clock::now() - start < std::chrono::seconds(seconds)) {
            // The sampling step, and with it the resolution of the arrival times. It also means
            // that each page entry gets some time, so the later divisions by page.seconds never
            // divide by zero.
            std::this_thread::sleep_for(5ms);
            const std::string a = testkit::readFile(dir.path() / "a.txt");
            // The two performance pages share their header; bars tell them apart.
            const bool bars = a.find("\xe2\x96") != std::string::npos;
            // \xe2\x96 begins the UTF-8 form of the block characters, so a header seen together
            // with bars gets its own entry in the map.
            const std::string name = row(a, 0) + (bars ? " (bars)" : "");
            // Creates the entry at the first sight of a name. Whatever row 0 reads at a sample
            // counts as a name, so a screen caught between two pages can add one.
            PageBytes& page = pages[name];
            const auto now = Clock::now();
            if (name != shown) {
                shown = name;
                shownAt = now;
                pending.clear();
                arrived = false;
            }
            // Only a full screen of 4 x 20 = 80 cells may be matched; a partly read file is left
            // out. A screen equal to the last one kept is not stored twice.
            if (!arrived && lcdd::cells(a).size() == 80 &&
                (pending.empty() || pending.back() != a)) {
                pending.push_back(a);
            }
            const auto b = lcdd::cells(testkit::readFile(screenB));
            // A may have changed again by the time LCDd has drawn, so B is compared with each
            // screen A has shown since the page came up, not just with the newest. Only the first
            // match of a visit counts.
            for (size_t i = 0; !arrived && i < pending.size(); ++i) {
                if (lcdd::serverCells(pending[i]) == b) {
                    page.arrivals.push_back(
                        std::chrono::duration<double, std::milli>(now - shownAt).count());
                    arrived = true;
                }
            }
            const long long up = relay.toServer(), down = relay.toClient();
            // Bytes since the last sample go to the page A shows now, so traffic right at a page
            // change may be charged to its neighbour, but none is lost or counted twice.
            page.up += up - lastUp;
            page.down += down - lastDown;
            page.seconds += std::chrono::duration<double>(now - lastAt).count();
            lastUp = up;
            lastDown = down;
            lastAt = now;
            // One snapshot for each page, after more than a second on it, which gives B time to
            // follow.
            if (page.a.empty() && page.seconds > 1.0) {
                page.a = a;
                page.b = testkit::readFile(screenB);
                if (pictures) {
                    // The number is the count of entries so far, so pictures sort in the order the
                    // pages first appeared, possibly with gaps. The time spent here goes to the
                    // page seen at the next sample, because lastAt is already set.
                    picture(moduleA, dir.path() / "a.png", *pictures, pages.size(), "a");
                    picture(moduleB, dir.path() / "b.png", *pictures, pages.size(), "b");
                }
            }
        }
        // The real length, as the last round can run past S seconds.
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("\nbytes on the TCP link over %.0f s of the page cycle: %.0f B/s to LCDd, "
                    "%.0f B/s back (goal: under 300 B/s)\n",
                    wall, double(relay.toServer() - up0) / wall,
                    double(relay.toClient() - down0) / wall);
        for (const auto& [header, page] : pages) {
            std::printf("  %-22s %6.0f B/s to LCDd, %5.0f back, over %4.1f s\n",
                        ("\"" + header + "\"").c_str(), double(page.up) / page.seconds,
                        double(page.down) / page.seconds, page.seconds);
        }
        std::printf("\ntime from a page on A to the same page on B (goal: under 1 s):\n");
        double worst = 0;
        // Not const, because the arrivals are sorted in place. A page that B never matched has
        // none and is skipped.
        for (auto& [header, page] : pages) {
            if (page.arrivals.empty()) {
                continue;
            }
            std::sort(page.arrivals.begin(), page.arrivals.end());
            worst = std::max(worst, page.arrivals.back());
            std::printf("  %-22s median %4.0f ms, worst %4.0f ms (%zu arrivals)\n",
                        ("\"" + header + "\"").c_str(), page.arrivals[page.arrivals.size() / 2],
                        page.arrivals.back(), page.arrivals.size());
        }
        std::printf("  worst of all pages: %.0f ms\n", worst);
        std::printf("\nA (the module Tezu drives)    B (LCDd's CFontz display)\n");
        for (const auto& [header, page] : pages) {
            // Names seen for a second or less in total have no snapshot to print.
            if (page.a.empty()) {
                continue;
            }
            for (int r = 0; r < 4; ++r) {
                std::printf("|%s|      |%s|\n", row(page.a, r).c_str(), row(page.b, r).c_str());
            }
            std::printf("\n");
        }
        host.terminate();
        host.wait(5000ms);
    } catch (const std::exception& e) {
        // By now unwinding has destroyed everything made inside the try block, the relay and its
        // thread included.
        std::fprintf(stderr, "lcdd_mirror_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
