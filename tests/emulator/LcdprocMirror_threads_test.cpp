// The mirror's connection to an LCDproc server, against a small server in
// the test that speaks LCDd's side of the protocol on a free loopback port:
// the hello, the commands in order, huh? answers, lost connections, a server
// that is not there and one that stops reading.
#include "emulator/LcdprocMirror.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/testkit.h"

using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// What LCDd answers: its display to hello, success to everything else.
std::string lcddAnswer(const std::string& line) {
    return line == "hello" ? "connect LCDproc 0.5.9 protocol 0.3 lcd wid 20 hgt 4 cellwid 5 cellhgt 8"
                           : "success";
}

// LCDd's side: takes one client at a time, answers hello and every command,
// and records the lines it got. Bound from the start; listening only from
// listen() on, so until then a connection is refused.
class FakeLcdd {
public:
    // How the server answers a line: as lcddAnswer() does, "huh? ...", or
    // with nothing at all for a server that hangs up then.
    using Answer = std::function<std::string(const std::string&)>;

    FakeLcdd() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        socklen_t len = sizeof addr;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~FakeLcdd() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (client_ >= 0) {
            close(client_);
        }
        close(listener_);
    }

    uint16_t port() const { return port_; }
    emulator::ServerAddress address() const { return {"127.0.0.1", port_}; }

    void listen(int receiveBuffer = 0) {
        if (receiveBuffer > 0) {
            // Inherited by the accepted socket: a small window fills quickly.
            setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        ASSERT_EQ(::listen(listener_, 4), 0);
        thread_ = std::thread([this] { serve(); });
    }
    void setAnswer(Answer answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }
    // Closes the connection to the client now, as a restarted LCDd does.
    void hangUp() { hangUp_ = true; }
    void setReading(bool reading) { reading_ = reading; }

    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    int connections() const { return connections_; }
    // The lines of the latest connection.
    std::vector<std::string> linesSinceConnect() {
        std::lock_guard lock(mutex_);
        return std::vector<std::string>(lines_.begin() + long(connectedAt_), lines_.end());
    }
    bool has(const std::string& line) {
        auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }

private:
    void serve() {
        std::string input;
        while (!stop_) {
            if (client_ >= 0 && hangUp_.exchange(false)) {
                close(client_);
                client_ = -1;
            }
            pollfd fds[2] = {{listener_, POLLIN, 0},
                             {client_, short(reading_ ? POLLIN : 0), 0}};
            poll(fds, 2, 10);
            if (fds[0].revents & POLLIN) {
                const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client_ >= 0) {
                    close(client_);
                }
                client_ = fd;
                input.clear();
                std::lock_guard lock(mutex_);
                ++connections_;
                connectedAt_ = lines_.size();
                continue;
            }
            if (client_ < 0 || !(fds[1].revents & (POLLIN | POLLHUP))) {
                continue;
            }
            char buf[4096];
            const ssize_t n = read(client_, buf, sizeof buf);
            if (n <= 0) {
                close(client_);
                client_ = -1;
                continue;
            }
            input.append(buf, size_t(n));
            size_t end;
            while ((end = input.find('\n')) != std::string::npos) {
                const std::string line = input.substr(0, end);
                input.erase(0, end + 1);
                std::string reply;
                {
                    std::lock_guard lock(mutex_);
                    lines_.push_back(line);
                    reply = answer_(line) + "\n";
                }
                if (reply == "\n") {
                    close(client_);
                    client_ = -1;
                    break;
                }
                if (write(client_, reply.data(), reply.size()) < 0) {
                    break;
                }
            }
        }
    }

    int listener_ = -1;
    int client_ = -1;  // the serving thread's own
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> hangUp_{false};
    std::atomic<bool> reading_{true};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    Answer answer_ = lcddAnswer;
    std::vector<std::string> lines_;
    size_t connectedAt_ = 0;
};

// The mirror's log lines, as tezu-lcd would print them.
class Log {
public:
    emulator::LcdprocMirror::Log sink() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::string text() {
        std::string out;
        for (const auto& line : lines()) {
            out += line + "\n";
        }
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

const emulator::MirrorTiming QUICK{20ms, 100ms, 2000ms, 20ms};

const std::string STARTUP = "\x0f\x37\x0e\x32\x03\x04\x10\x14\x01\x16\xff\x01\x10"s +
                            " ================== " + "        Tezu        " +
                            "        V0.4        " + " ================== ";

emulator::ScreenState stateAfter(const std::string& bytes) {
    emulator::LcdModel model([] { return 0ms; });
    model.feed(bytes);
    return emulator::screenState(model);
}

// What a fresh connection gets for the start-up screen after the hello.
std::vector<std::string> startupConversation() {
    std::vector<std::string> out = {"hello"};
    for (const auto& c : emulator::setupCommands({})) {
        out.push_back(c);
    }
    emulator::ServerScreen shown;
    for (const auto& c : emulator::mirrorCommands(stateAfter(STARTUP), {}, shown)) {
        out.push_back(c);
    }
    return out;
}

std::string where(const FakeLcdd& server) {
    return "LCDd at 127.0.0.1:" + std::to_string(server.port());
}

TEST(LcdprocMirror, sendsTheWholeScreenAfterTheHello) {
    FakeLcdd server;
    server.listen();
    Log log;
    emulator::LcdprocMirror mirror(server.address(), log.sink(), QUICK);
    mirror.post(stateAfter(STARTUP));
    const auto expected = startupConversation();
    ASSERT_TRUE(testkit::waitFor([&] { return server.lines().size() >= expected.size(); }));
    EXPECT_EQ(server.lines(), expected);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"mirroring the screen to " + where(server) + " (20 x 4)"});

    // A change sends only what changed; the same state again sends nothing.
    mirror.post(stateAfter(STARTUP + "\x11\x08\x02V1.0"s));
    mirror.post(stateAfter(STARTUP + "\x11\x08\x02V1.0"s));
    ASSERT_TRUE(testkit::waitFor([&] { return server.lines().size() > expected.size(); }));
    mirror.post(stateAfter(STARTUP + "\x11\x08\x02V1.0\x11\x00\x00X"s));
    ASSERT_TRUE(testkit::waitFor([&] { return server.lines().size() > expected.size() + 1; }));
    const auto lines = server.lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + long(expected.size()), lines.end()),
              (std::vector<std::string>{"widget_set T r3 1 3 \"        V1.0\"",
                                        "widget_set T r1 1 1 \"X==================\""}));
}

TEST(LcdprocMirror, saysOnceThatTheServerIsNotThereHoweverOftenItTries) {
    FakeLcdd server;  // bound, not listening: connections are refused
    Log log;
    emulator::LcdprocMirror mirror(server.address(), log.sink(), QUICK);
    mirror.post(stateAfter(STARTUP));
    ASSERT_TRUE(testkit::waitFor([&] { return !log.lines().empty(); }));
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"no " + where(server) +
                                       " (Connection refused); trying again in the background"});

    // A server that takes the connection and hangs up before answering: each
    // try reaches it, none is said.
    server.setAnswer([](const std::string&) { return ""s; });
    server.listen();
    ASSERT_TRUE(testkit::waitFor([&] { return server.connections() >= 4; })) << log.text();
    EXPECT_EQ(log.lines().size(), 1u) << log.text();

    server.setAnswer(lcddAnswer);
    ASSERT_TRUE(testkit::waitFor([&] { return log.lines().size() >= 2; })) << log.text();
    EXPECT_EQ(log.lines()[1], "mirroring the screen to " + where(server) + " (20 x 4)");
    ASSERT_TRUE(testkit::waitFor(
        [&] { return server.linesSinceConnect() == startupConversation(); }))
        << "the screen posted while the server was away goes out when it comes";
}

TEST(LcdprocMirror, sendsTheWholeScreenAgainAfterALostConnection) {
    FakeLcdd server;
    server.listen();
    Log log;
    emulator::LcdprocMirror mirror(server.address(), log.sink(), QUICK);
    mirror.post(stateAfter(STARTUP));
    const auto expected = startupConversation();
    ASSERT_TRUE(testkit::waitFor([&] { return server.lines() == expected; }));

    server.hangUp();
    ASSERT_TRUE(testkit::waitFor(
        [&] { return server.connections() == 2 && server.linesSinceConnect() == expected; }))
        << log.text();
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "mirroring the screen to " + where(server) + " (20 x 4)",
                  "lost " + where(server) + " (the server closed the connection); trying again",
                  "mirroring the screen to " + where(server) + " (20 x 4)"}));
}

TEST(LcdprocMirror, namesTheCommandTheServerRefusedAndGoesOn) {
    FakeLcdd server;
    server.setAnswer([](const std::string& line) {
        return line.rfind("widget_set T r2 ", 0) == 0 ? "huh? Invalid widget id"s : lcddAnswer(line);
    });
    server.listen();
    Log log;
    emulator::LcdprocMirror mirror(server.address(), log.sink(), QUICK);
    mirror.post(stateAfter(STARTUP));
    const auto expected = startupConversation();
    ASSERT_TRUE(testkit::waitFor([&] { return log.lines().size() >= 2; })) << log.text();
    EXPECT_EQ(log.lines()[1],
              "LCDd answered \"huh? Invalid widget id\" to: widget_set T r2 1 2 \"        Tezu\"");
    EXPECT_EQ(server.lines(), expected) << "the rows after it went out as well";

    mirror.post(stateAfter(STARTUP + "\x11\x00\x03X"s));
    EXPECT_TRUE(testkit::waitFor(
        [&] { return server.has("widget_set T r4 1 4 \"X==================\""); }));
    EXPECT_EQ(log.lines().size(), 2u) << log.text();
}

// The server is a peer on the network, and what it says goes to the
// terminal: its words come with their control bytes escaped, cut after
// 100 bytes, so that an answer can neither set the terminal's title or
// colours nor fill the screen.
TEST(LcdprocMirror, saysTheServersWordsWithoutTheirControlBytes) {
    const std::string tricks = "\x1b]0;owned\x07\x1b[31m\r";
    const std::string shownTricks = "\\x1b]0;owned\\x07\\x1b[31m\\x0d";
    {
        FakeLcdd server;
        server.setAnswer([&](const std::string& line) {
            return line.rfind("widget_set T r2 ", 0) == 0
                       ? "huh? " + tricks + std::string(3000, 'A')
                       : lcddAnswer(line);
        });
        server.listen();
        Log log;
        emulator::LcdprocMirror mirror(server.address(), log.sink(), QUICK);
        mirror.post(stateAfter(STARTUP));
        ASSERT_TRUE(testkit::waitFor([&] { return log.lines().size() >= 2; })) << log.text();
        EXPECT_EQ(log.lines()[1], "LCDd answered \"huh? " + shownTricks + std::string(79, 'A') +
                                      "...\" to: widget_set T r2 1 2 \"        Tezu\"");
    }
    {
        FakeLcdd server;
        server.setAnswer([&](const std::string&) { return tricks + "connect"; });
        server.listen();
        Log log;
        emulator::LcdprocMirror mirror(server.address(), log.sink(), QUICK);
        ASSERT_TRUE(testkit::waitFor([&] { return !log.lines().empty(); })) << log.text();
        EXPECT_EQ(log.lines()[0], "no " + where(server) +
                                      " (it does not answer as LCDproc does: \"" + shownTricks +
                                      "connect\"); trying again in the background");
    }
}

// Row 0 showing `n`.
emulator::ScreenState counter(int n) {
    return stateAfter(STARTUP + "\x01" + std::to_string(n));
}

// All four rows showing `n`, filled out with dashes.
std::string fullRow(int n) {
    std::string row = std::to_string(n);
    return row + std::string(20 - row.size(), '-');
}
emulator::ScreenState fullScreen(int n) {
    return stateAfter(STARTUP + "\x01" + fullRow(n) + fullRow(n) + fullRow(n) + fullRow(n));
}

TEST(LcdprocMirror, keepsOnlyTheNewestStateWhileTheServerIsStalled) {
    FakeLcdd server;
    server.listen(4096);
    Log log;
    // Batches as fast as the socket takes them, so the buffers fill.
    emulator::LcdprocMirror mirror(server.address(), log.sink(), {20ms, 100ms, 2000ms, 0ms});
    mirror.post(fullScreen(0));
    ASSERT_TRUE(
        testkit::waitFor([&] { return server.lines().size() >= startupConversation().size(); }));

    server.setReading(false);
    // Four rows of some 44 bytes each a state: about 9 MB in all, more than
    // the kernel buffers between the two (4 MB at most to send, the
    // server's 4 KiB to receive), so the mirror has to stall and skip states.
    constexpr int POSTS = 50000;
    // Each post replaces the one before; none waits for the stalled server.
    for (int i = 1; i <= POSTS; ++i) {
        mirror.post(fullScreen(i));
    }
    server.setReading(true);
    const std::string last = "widget_set T r4 1 4 \"" + fullRow(POSTS) + "\"";
    ASSERT_TRUE(testkit::waitFor([&] { return server.has(last); }, 30000ms));
    EXPECT_LT(server.lines().size(), size_t(4 * POSTS)) << "states were skipped";
    const auto lines = server.lines();
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
              (std::vector<std::string>{"widget_set T r1 1 1 \"" + fullRow(POSTS) + "\"",
                                        "widget_set T r2 1 2 \"" + fullRow(POSTS) + "\"",
                                        "widget_set T r3 1 3 \"" + fullRow(POSTS) + "\"", last}))
        << "the newest state is the last one sent";
}

TEST(LcdprocMirror, sendsAtMostOneBatchAFrame) {
    FakeLcdd server;
    server.listen();
    Log log;
    emulator::LcdprocMirror mirror(server.address(), log.sink(), {20ms, 100ms, 2000ms, 500ms});
    mirror.post(counter(0));
    const size_t first = startupConversation().size();
    ASSERT_TRUE(testkit::waitFor([&] { return server.lines().size() >= first; }));

    // Within one frame of the last batch: only the newest state goes, when
    // the frame is over.
    for (int i = 1; i <= 30; ++i) {
        mirror.post(counter(i));
    }
    ASSERT_TRUE(testkit::waitFor([&] { return server.lines().size() > first; }));
    const auto lines = server.lines();
    const std::vector<std::string> after(lines.begin() + long(first), lines.end());
    EXPECT_EQ(after,
              std::vector<std::string>{"widget_set T r1 1 1 \"30=================\""});
}

TEST(LcdprocMirror, retriesAfterHalfASecondDoublingToTenSeconds) {
    const emulator::MirrorTiming timing;
    std::vector<long> delays;
    for (int attempt = 0; attempt < 8; ++attempt) {
        delays.push_back(long(emulator::retryDelay(attempt, timing).count()));
    }
    EXPECT_EQ(delays, (std::vector<long>{500, 1000, 2000, 4000, 8000, 10000, 10000, 10000}));
    EXPECT_EQ(emulator::retryDelay(1000, timing).count(), 10000);
}

}  // namespace
