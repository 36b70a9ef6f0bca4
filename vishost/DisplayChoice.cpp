#include "vishost/DisplayChoice.h"

#include <dlfcn.h>

#include <cstdlib>
#include <memory>

#include "platform/Display.h"

namespace tezu::vishost {

namespace {

bool displayPresent() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string installDisplayBackend(const std::string& programDir) {
    if (!displayPresent()) {
        return tezu::display::backend().name();
    }
    std::string path = programDir + "/" + kDesktopBackendLibrary;
    // The library stays loaded for the life of the process: the backend's
    // code is in it.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (library == nullptr) {
        return tezu::display::backend().name();
    }
    using Factory = tezu::display::Backend* (*)();
    auto make = reinterpret_cast<Factory>(dlsym(library, kDesktopBackendFactory));
    std::unique_ptr<tezu::display::Backend> desktop(make ? make() : nullptr);
    if (desktop) {
        tezu::display::setBackend(std::move(desktop));
    }
    return tezu::display::backend().name();
}

}  // namespace tezu::vishost
