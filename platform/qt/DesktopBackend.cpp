// The library's entry point: the hosts dlopen libtezu-qt.so and call
// tezu_create_desktop_backend when a display is present.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/qt/QtBackend.h"

extern "C" __attribute__((visibility("default"))) tezu::display::Backend*
tezu_create_desktop_backend() {
    std::string platforms = tezu::qt::defaultPlatforms(
        std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
    auto backend = std::make_unique<tezu::qt::QtBackend>(platforms);
    if (!backend->ok()) {
        std::fprintf(stderr, "tezu-qt: %s\n", backend->error().c_str());
        return nullptr;
    }
    return backend.release();
}
