// The side of a status tray panel that talks to an item: reads its
// StatusNotifierItem properties and its com.canonical.dbusmenu tree, and
// calls what a panel calls on a click, over a connection of its own to the
// session bus. Every call has the bus's own time limit.
#pragma once

#include <systemd/sd-bus.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace panel {

struct Pixmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> argb;  // network byte order, as on the bus
};

struct ToolTip {
    std::string iconName;
    std::string title;
    std::string text;
};

// One entry of an exported menu: its id, its properties as text ("label":
// "LCD on", "enabled": "false", "toggle-state": "1") and its children.
struct MenuNode {
    int id = 0;
    std::map<std::string, std::string> props;
    std::vector<MenuNode> children;
    std::string prop(const std::string& name) const {
        auto it = props.find(name);
        return it == props.end() ? std::string() : it->second;
    }
    // The entry at a path of labels ("Settings/Delay/10 sec"), or null.
    const MenuNode* find(const std::string& path) const;
};

struct Layout {
    uint32_t revision = 0;
    MenuNode root;
};

class Client {
public:
    Client();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    bool ok() const { return bus_ != nullptr; }

    // A property of type "s" or "o" (`type`).
    std::optional<std::string> stringProperty(const std::string& service, const std::string& path,
                                              const std::string& interface, const std::string& name,
                                              const char* type = "s");
    std::optional<std::vector<Pixmap>> pixmaps(const std::string& service,
                                               const std::string& name = "IconPixmap");
    std::optional<ToolTip> toolTip(const std::string& service);
    // The bus names that begin with `prefix` (ListNames).
    std::vector<std::string> names(const std::string& prefix);
    std::optional<Layout> layout(const std::string& service, const std::string& menuPath);
    // Calls a method of the item whose arguments are two ints (Activate,
    // SecondaryActivate, ContextMenu); true when it was answered.
    bool clickCall(const std::string& service, const std::string& method, int x, int y);
    // The menu's Event(id, name, "", 0) and AboutToShow(id).
    bool menuEvent(const std::string& service, const std::string& menuPath, int id,
                   const std::string& name);
    std::optional<bool> aboutToShow(const std::string& service, const std::string& menuPath,
                                    int id);
    const std::string& lastError() const { return error_; }

private:
    sd_bus* bus_ = nullptr;
    std::string error_;
};

}  // namespace panel
