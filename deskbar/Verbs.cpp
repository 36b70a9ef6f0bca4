/*
 * Holds the table that maps each verb name to its usage text and handler, the lookups and error
 * answers built on it, and the handlers that only read the host's state. A handler checks its
 * argument count first, then asks for the headless backend if it needs one, and returns its text
 * in a VerbResult instead of printing it. The icon and tooltip handlers share one lookup that
 * yields either the item or the finished failure answer.
 */
#include "deskbar/Verbs.h"

#include <cstdio>

#include "deskbar/ExitStatus.h"
#include "deskbar/Host.h"
#include "platform/Headless.h"
#include "platform/View.h"

namespace {

// Every verb of the host. A new verb is one row here and one entry in the
// man page (man/tezu-deskbar.1), which a test compares with this table.
constexpr VerbInfo kVerbs[] = {
    {"items", "", "list the items the host holds, one name a line", itemsVerb},
    {"icon", "ITEM", "print the item's 16 x 16 icon as colour indices, .. where transparent",
     iconVerb},
    {"tooltip", "ITEM", "print the item's tool tip, which tells the link's state", toolTipVerb},
    {"menu", "ITEM [PATH]",
     "click the item and print its menu, or choose the entry at PATH (Settings/Delay/10 sec)",
     menuVerb},
    {"alerts", "", "print every alert shown since the host started: title, a tab, text",
     alertsVerb},
    {"windows", "", "list the open windows by title, oldest first", windowsVerb},
    {"window", "TITLE[#N]", "print the window's views: name, kind, text", windowVerb},
    {"type", "TITLE[#N] VIEW TEXT", "type TEXT into a text control and commit it, as Enter does",
     typeVerb},
    {"press", "TITLE[#N] VIEW", "press a button", pressVerb},
    {"close", "TITLE[#N]", "close the window as its close box does", closeVerb},
};

}  // namespace

std::span<const VerbInfo> verbs() {
    // The span views a constexpr array of static lifetime, so it and the pointers findVerb returns
    // stay valid for the whole run.
    return kVerbs;
}

// Scans the table for an exact, case-sensitive match; null means the name is unknown, so callers
// must test it before use.
const VerbInfo* findVerb(std::string_view name) {
    for (const VerbInfo& v : kVerbs) {
        if (name == v.name) {
            return &v;
        }
    }
    return nullptr;
}

std::string verbUsage(const VerbInfo& verb) {
    std::string usage = std::string("tezu-deskbar ") + verb.name;
    // Tests the first character, not the pointer: "items" has empty arguments and gives
    // "tezu-deskbar items" with no trailing space. A row's arguments must therefore never be null.
    if (*verb.arguments) {
        usage += std::string(" ") + verb.arguments;
    }
    return usage;
}

VerbResult usageError(std::string_view verbName) {
    const VerbInfo* verb = findVerb(verbName);
    if (!verb) {
        return VerbResult{kExitUsage, "", "unknown verb \"" + std::string(verbName) + "\"\n"};
    }
    return VerbResult{kExitUsage, "", "usage: " + verbUsage(*verb) + "\n"};
}

VerbResult needsHeadlessHost(std::string_view verbName) {
    return VerbResult{
        1, "",
        "the " + std::string(verbName) + " verb needs a headless host (tezu-deskbar --headless)\n"};
}

namespace {

// The item's icon as drawn now: 16 rows of colour indices, ".." where transparent.
std::string formatIcon(const std::vector<uint8>& pixels, int32 width, int32 height) {
    // Pixels are read row by row with no padding, so the vector must hold at least width * height
    // bytes; at width 16, x = 3, y = 2 is element 35.
    std::string out;
    char cell[4];
    for (int32 y = 0; y < height; ++y) {
        for (int32 x = 0; x < width; ++x) {
            uint8 index = pixels[size_t(y * width + x)];
            if (index == B_TRANSPARENT_MAGIC_CMAP8) {
                std::snprintf(cell, sizeof cell, "..");
            } else {
                // A uint8 takes at most two hex digits, so with the terminator it fits the
                // four-byte cell, and columns line up with the two-dot transparent mark.
                std::snprintf(cell, sizeof cell, "%02x", index);
            }
            if (x) {
                out += ' ';
            }
            out += cell;
        }
        out += '\n';
    }
    return out;
}

}  // namespace

VerbResult itemsVerb(Host& host, const VerbArgs& args) {
    if (!args.empty()) {
        return usageError("items");
    }
    VerbResult r;
    // Reads the host itself, not the backend, so this verb also answers on a desktop host. No
    // items gives empty output and code 0.
    for (auto& item : host.items()) {
        r.out += item.name + "\n";
    }
    return r;
}

namespace {

// The item named `args[0]` as the headless backend shows it, or the
// verb's answer when there is none.
std::optional<tezu::display::TrayItem> shownItem(Host& host, const VerbArgs& args, const char* verb,
                                                 VerbResult* failure) {
    // This check must come first, since args[0] is read below.
    if (args.size() != 1) {
        *failure = usageError(verb);
        return std::nullopt;
    }
    auto* backend = tezu::display::headless();
    if (!backend) {
        *failure = needsHeadlessHost(verb);
        return std::nullopt;
    }
    std::optional<tezu::display::TrayItem> item = backend->item(args[0]);
    // The item must be known to both the host and the backend; missing from either gives the same
    // answer.
    if (!host.item(args[0]) || !item) {
        *failure = VerbResult{1, "", "no item named \"" + args[0] + "\"\n"};
        return std::nullopt;
    }
    return item;
}

}  // namespace

VerbResult iconVerb(Host& host, const VerbArgs& args) {
    VerbResult failure;
    auto item = shownItem(host, args, "icon", &failure);
    // The failure is filled in whenever the item is empty, so exactly one of the two is
    // meaningful.
    return item ? VerbResult{0, formatIcon(item->pixels, item->width, item->height), ""} : failure;
}

VerbResult toolTipVerb(Host& host, const VerbArgs& args) {
    VerbResult failure;
    auto item = shownItem(host, args, "tooltip", &failure);
    return item ? VerbResult{0, item->toolTip + "\n", ""} : failure;
}

VerbResult alertsVerb(Host&, const VerbArgs& args) {
    if (!args.empty()) {
        return usageError("alerts");
    }
    auto* backend = tezu::display::headless();
    if (!backend) {
        return needsHeadlessHost("alerts");
    }
    VerbResult r;
    for (auto& a : backend->alerts()) {
        r.out += a.title + "\t" + tezu::display::oneLine(a.text) + "\n";
    }
    return r;
}
