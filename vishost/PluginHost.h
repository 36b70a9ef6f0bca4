// A loaded plug-in file and the plug-in object it made. The object is
// destroyed before the file is unloaded, since its code lives there.
#pragma once

#include <memory>
#include <string>

#include "plugin/VisualizationPlugin.h"

namespace tezu::vishost {

class PluginHost {
public:
    // Loads the file and calls NewPlugin; on failure returns null and sets *error.
    static std::unique_ptr<PluginHost> load(const std::string& path, std::string* error);
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    VisualizationPlugin& plugin() { return *plugin_; }
    // What NewPlugin stored in the host's value.
    uint32 version() const { return version_; }

private:
    PluginHost() = default;
    void* library_ = nullptr;
    std::unique_ptr<VisualizationPlugin> plugin_;
    uint32 version_ = 0;
};

// The plug-in loaded when none is named, found with the kit's add-on
// finder; empty when it is nowhere.
constexpr const char* kDefaultPlugin = "vis_TezuPlugin.so";
std::string defaultPluginPath();

}  // namespace tezu::vishost
