// tezu-qt-probe: loads libtezu-qt.so as the hosts do and reports what the
// factory gave, for tests that need a process of their own (Qt allows one
// application object per process).
//
//   tezu-qt-probe LIBRARY create     prints the backend's name or "none"
//   tezu-qt-probe LIBRARY teardown   opens an alert and a menu from two
//                                    threads, destroys the backend while
//                                    they wait, prints what they got back
//   tezu-qt-probe LIBRARY threads    destroys the backend, prints whether
//                                    its GUI thread is still there and how
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/Display.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tezu-qt-probe LIBRARY create|teardown|threads\n");
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "tezu-qt-probe: %s\n", dlerror());
        return 3;
    }
    using Factory = tezu::display::Backend* (*)();
    auto factory = reinterpret_cast<Factory>(dlsym(library, "tezu_create_desktop_backend"));
    if (!factory) {
        std::fprintf(stderr, "tezu-qt-probe: no tezu_create_desktop_backend\n");
        return 3;
    }
    std::unique_ptr<tezu::display::Backend> backend(factory());
    std::string mode = argv[2];
    if (mode == "create") {
        std::printf("%s\n", backend ? backend->name() : "none");
        return 0;
    }
    if (mode == "teardown" && backend) {
        int32 pressed = -1;
        bool menuAnswered = false, menuChosen = true;
        std::thread alert([&] {
            pressed = backend->showAlert({"Tezu", "Can't open comport!", {"OK"}, 1});
        });
        // The menu waits behind the alert: both are pending when the backend goes.
        std::thread menu([&] {
            tezu::display::MenuRequest request;
            request.entries.push_back({"About..."});
            auto choice = backend->runPopUp(request);
            menuAnswered = true;
            menuChosen = choice.has_value();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        backend.reset();
        alert.join();
        menu.join();
        std::printf("alert %d menu %s\n", pressed,
                    menuAnswered ? (menuChosen ? "chosen" : "dismissed") : "waiting");
        return 0;
    }
    if (mode == "threads" && backend) {
        backend.reset();
        // The thread's name and its state letter (S: asleep, R: running),
        // looked at until it sleeps or a deadline passes: it may still be
        // on its way to sleep when the backend is gone.
        auto look = [] {
            for (auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
                std::ifstream stat(task.path() / "stat");
                std::string line;
                std::getline(stat, line);
                auto open = line.find('('), close = line.rfind(')');
                if (open != std::string::npos && close != std::string::npos &&
                    close + 2 < line.size() &&
                    line.substr(open + 1, close - open - 1) == "Tezu GUI") {
                    return std::string("there, state ") + line[close + 2];
                }
            }
            return std::string("gone");
        };
        std::string gui = look();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (gui != "there, state S" && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            gui = look();
        }
        std::printf("gui thread %s\n", gui.c_str());
        return 0;
    }
    std::fprintf(stderr, "tezu-qt-probe: unknown mode or no backend\n");
    return 4;
}
