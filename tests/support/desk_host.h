// An end-to-end setting for the tray host: a private bus and settings
// folder (testkit::Desk), a pty on serial1, and helpers to start the
// headless host and the launcher and to run tezu-deskbar verbs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/support/testkit.h"

namespace testkit {

class DeskHost {
public:
    DeskHost() { pty.link(desk.portsDir() / "serial1"); }

    std::string bin(const std::string& program) const { return (binDir() / program).string(); }

    // Starts `tezu-deskbar --headless` and waits until it answers.
    void startHost() {
        host.emplace(std::vector<std::string>{bin("tezu-deskbar"), "--headless"});
        bool up = waitFor([&] { return verb({"items"}).code == 0; }, std::chrono::milliseconds(10000));
        if (!up) {
            throw std::runtime_error("the tray host did not come up: " + host->err());
        }
    }
    void stopHost() {
        if (host) {
            host->terminate();
            host->wait(std::chrono::milliseconds(5000));
            host.reset();
        }
    }
    RunResult launch() { return run({bin("tezu")}); }
    RunResult verb(std::vector<std::string> args) {
        args.insert(args.begin(), bin("tezu-deskbar"));
        return run(args);
    }
    std::string hostErr() { return host ? host->err() : std::string(); }

    Desk desk;
    Pty pty;
    std::optional<Process> host;
};

}  // namespace testkit
