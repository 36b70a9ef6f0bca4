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

// The plug-in loaded when none is named: vis_TezuPlugin.so beside the
// program (found through /proc/self/exe), else in the installed plug-in folder.
std::string defaultPluginPath();
// The folder of the running program.
std::string programDirectory();

}  // namespace tezu::vishost
