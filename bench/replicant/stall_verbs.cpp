// How fast the tray host answers its verbs while the module's line does not
// drain: a pty whose buffers are kept full for 30 s and never read. The
// verbs go to the host from this process over the bus (no program to
// start), "menu Tezu" through the replicant's own thread, "icon Tezu" and
// "items" through the host's. Before the stall, the same verbs on a line
// that drains, for comparison.
//   bench_stall_verbs [SECONDS]   (TEZU_BIN: the folder of the programs)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "deskbar/Verbs.h"
#include "platform/Deskbar.h"
#include "platform/Message.h"
#include "platform/Messenger.h"
#include "settings/SettingsFile.h"
#include "tests/support/desk_host.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// One verb's answer time in milliseconds, or -1 when it did not answer.
double ask(const std::vector<std::string>& verb) {
    BMessenger host(kDeskbarSignature);
    BMessage request(kVerbRequest), reply;
    request.AddString("verb", verb[0]);
    for (size_t i = 1; i < verb.size(); ++i) {
        request.AddString("arg", verb[i]);
    }
    auto start = Clock::now();
    status_t s = host.SendMessage(&request, &reply, 10000000, 60000000);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return s == B_OK && reply.GetInt32("code", 1) == 0 ? ms : -1;
}

void topUp(int fd) {
    std::vector<uint8_t> junk(4096, 'x');
    while (::write(fd, junk.data(), junk.size()) > 0) {
    }
}

using Times = std::map<std::string, std::vector<double>>;

// Asks each verb every 100 ms for `span`, calling `between` in the pauses.
Times measure(std::chrono::seconds span, const std::function<void()>& between) {
    const std::vector<std::vector<std::string>> verbs = {
        {"menu", "Tezu"}, {"icon", "Tezu"}, {"items"}};
    Times times;
    auto until = Clock::now() + span;
    while (Clock::now() < until) {
        for (const auto& verb : verbs) {
            times[verb[0]].push_back(ask(verb));
        }
        between();
        std::this_thread::sleep_for(100ms);
    }
    return times;
}

void print(const char* when, Times& times) {
    for (auto& [verb, ms] : times) {
        std::sort(ms.begin(), ms.end());
        long failed = std::count(ms.begin(), ms.end(), -1.0);
        std::printf("%s, %-5s: %zu answers, median %.1f ms, 95th %.1f ms, worst %.1f ms%s\n", when,
                    verb.c_str(), ms.size(), ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back(),
                    failed ? (", " + std::to_string(failed) + " unanswered").c_str() : "");
    }
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    testkit::DeskHost d;
    // System and Memory, a step every 3 seconds: steps and both refresh
    // timers keep writing through the stall.
    tezu::settings::Values values;
    values.toggletime = 3;
    values.pages[2] = values.pages[3] = true;
    auto image = tezu::settings::writeImage(values);
    testkit::writeFile(d.desk.settingsFile(), std::string(image.begin(), image.end()));
    d.startHost();
    d.launch();
    if (d.pty.readExactly(93, 5000ms).size() != 93) {
        std::fprintf(stderr, "the link did not come up: %s\n", d.hostErr().c_str());
        return 1;
    }
    Times before = measure(5s, [&] { d.pty.drain(); });
    print("line draining", before);

    int junk = ::open(d.pty.followerPath().c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    topUp(junk);
    Times stalled = measure(std::chrono::seconds(seconds), [&] { topUp(junk); });
    print("line stalled", stalled);
    ::close(junk);
    d.pty.drain();
    return 0;
}
