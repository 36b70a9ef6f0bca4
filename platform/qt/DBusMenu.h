// The pop-up menu as a com.canonical.dbusmenu tree, for panels that draw an
// item's menu themselves (xfce4-panel on a right click, GNOME's
// AppIndicator extension, KDE Plasma). The tree is the one the item's
// MouseDown builds; the panel's choice goes back to the item through a
// fresh click, whose menu is answered with the same entry (QtBackend).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Display.h"

namespace tezu::qt {

// One entry of the exported tree with the dbusmenu properties that differ
// from their defaults.
struct MenuNode {
    int32 id = 0;                 // 0 is the root
    std::vector<int> path;        // the entry's index path in the request
    std::vector<int32> children;  // ids, in order
    bool separator = false;       // "type": "separator"
    std::string label;            // "label", mnemonic underscores doubled
    bool enabled = true;          // "enabled"
    // "toggle-type" and "toggle-state" 1 for a marked entry: "radio" in a
    // menu in radio mode, else "checkmark". An entry without a mark has
    // neither, so it looks as in Tezu's own pop-up, with nothing beside it.
    std::string toggleType;
    bool submenu = false;  // "children-display": "submenu"
    bool operator==(const MenuNode&) const = default;
};

// The tree's nodes, the root first: node i has id i, numbered depth first,
// so a menu built again with the same entries keeps every id. Pure.
std::vector<MenuNode> menuNodes(const std::vector<display::MenuEntry>& entries);

// A label as dbusmenu wants it: '_' marks a mnemonic there, so a literal
// one is written twice.
std::string dbusMenuLabel(const std::string& label);

// The labels from the top level down to the entry at `path`; empty when
// the path leads nowhere.
std::vector<std::string> labelsAt(const std::vector<display::MenuEntry>& entries,
                                  const std::vector<int>& path);

// A panel's choice checked against the tree a new click has just built:
// the path when it still leads through the same labels to an entry that
// can be chosen (enabled, neither a separator nor a submenu), else nullopt.
display::MenuChoice matchChoice(const std::vector<display::MenuEntry>& entries,
                                const std::vector<int>& path,
                                const std::vector<std::string>& labels);

}  // namespace tezu::qt
