// The `menu` verb: clicks an item the way the user does and works the pop-up
// menu it opens, for a headless host.
//
//   tezu-deskbar menu ITEM        prints the menu, then dismisses it
//   tezu-deskbar menu ITEM PATH   chooses the entry at PATH ("Settings/Delay/10 sec")
//
// The verb runs on the host's application thread; the item's MouseDown runs
// on the shelf window's thread and blocks in Go until the verb answers. The
// verb returns as soon as it has answered: the chosen action may ask the
// host for things (Exit removes the item), so waiting for it here would
// wait for ourselves.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "deskbar/Host.h"
#include "deskbar/Verbs.h"
#include "platform/Headless.h"

namespace {

using tezu::display::MenuEntry;

// How long a click may take to open its menu (the item's thread may be busy
// writing to a slow line).
constexpr bigtime_t kOpenTimeout = 10000000;

void printEntries(const std::vector<MenuEntry>& entries, int depth, std::string* out) {
    std::string indent(size_t(2 * depth), ' ');
    for (const MenuEntry& e : entries) {
        if (e.separator) {
            *out += indent + "---\n";
            continue;
        }
        *out += indent + (e.marked ? "[x] " : "[ ] ") + e.label + (e.enabled ? "" : " (disabled)") +
                "\n";
        if (e.isSubmenu || !e.children.empty()) {
            printEntries(e.children, depth + 1, out);
        }
    }
}

// "a/b" and "a/b/" are both [a, b]; "a//b" keeps its empty level.
std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> parts;
    for (size_t from = 0; from < path.size();) {
        size_t slash = std::min(path.find('/', from), path.size());
        parts.push_back(path.substr(from, slash - from));
        from = slash + 1;
    }
    return parts;
}

struct Resolved {
    std::vector<int> indices;
    std::string error;  // empty when the entry can be chosen
};

// Finds the entry at PATH, level by level, and says why it cannot be
// chosen when it cannot.
Resolved resolve(const std::vector<MenuEntry>& top, const std::string& path) {
    Resolved r;
    std::vector<std::string> parts = splitPath(path);
    if (parts.empty()) {
        r.error = "an empty menu path";
        return r;
    }
    const std::vector<MenuEntry>* level = &top;
    std::string walked;
    for (size_t depth = 0; depth < parts.size(); ++depth) {
        walked += (depth ? "/" : "") + parts[depth];
        const MenuEntry* found = nullptr;
        for (size_t i = 0; i < level->size(); ++i) {
            const MenuEntry& e = (*level)[i];
            if (!e.separator && e.label == parts[depth]) {
                found = &e;
                r.indices.push_back(int(i));
                break;
            }
        }
        if (!found) {
            r.error = "no entry \"" + walked + "\" in the menu";
            return r;
        }
        if (!found->enabled) {
            r.error = "the entry \"" + walked + "\" is disabled";
            return r;
        }
        bool submenu = found->isSubmenu || !found->children.empty();
        if (depth + 1 < parts.size()) {
            if (!submenu) {
                r.error = "the entry \"" + walked + "\" has no submenu";
                return r;
            }
            level = &found->children;
        } else if (submenu) {
            r.error = "the entry \"" + walked + "\" is a submenu, not an entry to choose";
            return r;
        }
    }
    return r;
}

}  // namespace

VerbResult menuVerb(Host& host, const VerbArgs& args) {
    if (args.empty() || args.size() > 2) {
        return usageError("menu");
    }
    auto* backend = tezu::display::headless();
    if (!backend) {
        return needsHeadlessHost("menu");
    }
    const std::string& name = args[0];
    if (!host.item(name)) {
        return VerbResult{1, "", "no item named \"" + name + "\"\n"};
    }
    // A menu left open (nobody answered it) would be mistaken for ours.
    if (backend->waitForPopUp(0)) {
        backend->answerPopUp(std::nullopt);
    }
    if (!backend->click(name, BPoint(8, 8))) {
        return VerbResult{1, "", "no item named \"" + name + "\"\n"};
    }
    std::optional<tezu::display::MenuRequest> open = backend->waitForPopUp(kOpenTimeout);
    if (!open) {
        return VerbResult{1, "", "the item \"" + name + "\" opened no menu\n"};
    }
    if (args.size() == 1) {
        VerbResult r;
        printEntries(open->entries, 0, &r.out);
        backend->answerPopUp(std::nullopt);
        return r;
    }
    Resolved chosen = resolve(open->entries, args[1]);
    if (!chosen.error.empty()) {
        backend->answerPopUp(std::nullopt);
        return VerbResult{1, "", chosen.error + "; the menu was dismissed\n"};
    }
    if (!backend->answerPopUp(chosen.indices)) {
        return VerbResult{1, "", "the menu closed before the choice reached it\n"};
    }
    return VerbResult{};
}
