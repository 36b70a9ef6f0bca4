/*
 * Loads a plug-in's shared library, calls its factory symbol and keeps the library handle and the
 * made object together in one owner. Each load step hands what it gained to the host at once, so
 * an early return unwinds through the destructor.
 */
#include "vishost/PluginHost.h"

#include <dlfcn.h>

#include "platform/Roster.h"

namespace tezu::vishost {

std::unique_ptr<PluginHost> PluginHost::load(const std::string& path, std::string* error) {
    // dlopen looks a bare name up in the library path; a plug-in is a file.
    std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        *error = "cannot load the plug-in " + path + ": " + (why ? why : "unknown error");
        return nullptr;
    }
    std::unique_ptr<PluginHost> host(new PluginHost());
    host->library_ = library;
    auto entry = reinterpret_cast<NewPluginFunc>(dlsym(library, kNewPluginSymbol));
    if (entry == nullptr) {
        *error = path + " is no visualization plug-in: it has no NewPlugin";
        return nullptr;
    }
    host->plugin_.reset(entry(&host->version_));
    if (!host->plugin_) {
        *error = "the plug-in " + path + " made no plug-in object";
        return nullptr;
    }
    return host;
}

PluginHost::~PluginHost() {
    // Reset by hand because members are destroyed only after this body, when dlclose may already
    // have unmapped the plug-in's destructor.
    plugin_.reset();
    if (library_ != nullptr) {
        dlclose(library_);
    }
}

std::string defaultPluginPath() {
    return tezu::kit::findAddOn(kDefaultPlugin);
}

}  // namespace tezu::vishost
