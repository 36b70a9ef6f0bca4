#include "vishost/DisplayChoice.h"

#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/Display.h"
#include "platform/Roster.h"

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
    std::vector<std::string> folders = {programDir};
    for (auto& folder : tezu::kit::applicationSearchPath()) {
        folders.push_back(folder);
    }
    for (auto& folder : folders) {
        // The library stays loaded for the life of the process: the
        // backend's code is in it.
        void* library =
            dlopen((folder + "/" + kDesktopBackendLibrary).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            continue;
        }
        using Factory = tezu::display::Backend* (*)();
        auto make = reinterpret_cast<Factory>(dlsym(library, kDesktopBackendFactory));
        std::unique_ptr<tezu::display::Backend> desktop(make ? make() : nullptr);
        if (desktop) {
            tezu::display::setBackend(std::move(desktop));
            break;
        }
    }
    return tezu::display::backend().name();
}

}  // namespace tezu::vishost
