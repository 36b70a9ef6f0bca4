/*
 * Flattens a menu into a list of nodes numbered by position, and resolves an index path back to an
 * entry of a menu. labelsAt collects the labels along such a path; matchChoice accepts the path
 * only if it still passes through the same labels, so a menu that changed in between gives no
 * choice instead of a wrong entry. The functions work on their arguments alone and keep no state.
 */
#include "platform/qt/DBusMenu.h"

namespace tezu::qt {

namespace {

void addNodes(const std::vector<display::MenuEntry>& entries, const std::vector<int>& prefix,
              int32 parent, std::vector<MenuNode>& nodes) {
    for (size_t i = 0; i < entries.size(); ++i) {
        const display::MenuEntry& entry = entries[i];
        MenuNode node;
        // The id is the index this node is about to get, so nodes[id] finds it. It must be stored
        // before the recursion below, which writes to nodes[parent].
        node.id = int32(nodes.size());
        node.path = prefix;
        node.path.push_back(int(i));
        node.separator = entry.separator;
        if (!entry.separator) {
            node.label = dbusMenuLabel(entry.label);
            node.enabled = entry.enabled;
            node.submenu = entry.isSubmenu || !entry.children.empty();
            if (entry.marked && !node.submenu) {
                node.toggleType = entry.radio ? "radio" : "checkmark";
            }
        }
        // The parent is looked up by index each time, because push_back may move the storage and
        // would leave a kept reference dangling.
        nodes[size_t(parent)].children.push_back(node.id);
        nodes.push_back(node);
        if (node.submenu) {
            addNodes(entry.children, node.path, node.id, nodes);
        }
    }
}

const display::MenuEntry* entryAt(const std::vector<display::MenuEntry>& entries,
                                  const std::vector<int>& path, std::vector<std::string>* labels) {
    const std::vector<display::MenuEntry>* level = &entries;
    const display::MenuEntry* entry = nullptr;
    for (int index : path) {
        if (!level || index < 0 || size_t(index) >= level->size()) {
            return nullptr;
        }
        entry = &(*level)[size_t(index)];
        if (labels) {
            labels->push_back(entry->label);
        }
        level = &entry->children;
    }
    // The path {1, 0} ends at the first child of the second top-level entry; an empty path never
    // enters the loop and gives null.
    return entry;
}

}  // namespace

std::vector<MenuNode> menuNodes(const std::vector<display::MenuEntry>& entries) {
    std::vector<MenuNode> nodes(1);
    nodes[0].submenu = true;
    addNodes(entries, {}, 0, nodes);
    return nodes;
}

std::string dbusMenuLabel(const std::string& label) {
    std::string out;
    for (char c : label) {
        out += c;
        if (c == '_') {
            out += '_';
        }
    }
    return out;
}

std::vector<std::string> labelsAt(const std::vector<display::MenuEntry>& entries,
                                  const std::vector<int>& path) {
    std::vector<std::string> labels;
    if (!entryAt(entries, path, &labels)) {
        // The walk may have collected labels before it failed, and a partial list would look like
        // a valid one.
        labels.clear();
    }
    return labels;
}

display::MenuChoice matchChoice(const std::vector<display::MenuEntry>& entries,
                                const std::vector<int>& path,
                                const std::vector<std::string>& labels) {
    std::vector<std::string> seen;
    const display::MenuEntry* entry = entryAt(entries, path, &seen);
    if (!entry || path.empty() || seen != labels || entry->separator || !entry->enabled ||
        entry->isSubmenu || !entry->children.empty()) {
        return std::nullopt;
    }
    return path;
}

}  // namespace tezu::qt
