#include "deskbar/Verbs.h"

#include <cstdio>

#include "deskbar/Host.h"
#include "platform/Headless.h"
#include "platform/View.h"

namespace {
std::vector<VerbInfo>& registry() {
    static std::vector<VerbInfo> r;
    return r;
}

}  // namespace

VerbRegistration::VerbRegistration(const char* name, const char* usage, VerbHandler handler) {
    registry().push_back({name, usage, std::move(handler)});
}

const std::vector<VerbInfo>& verbs() { return registry(); }

const VerbInfo* findVerb(const std::string& name) {
    for (auto& v : registry()) {
        if (v.name == name) {
            return &v;
        }
    }
    return nullptr;
}

VerbResult usageError(const std::string& message) { return VerbResult{2, "", message + "\n"}; }

// The item's icon as drawn now: 16 rows of colour indices, ".." where transparent.
std::string formatIcon(const std::vector<uint8>& pixels, int32 width, int32 height) {
    std::string out;
    char cell[4];
    for (int32 y = 0; y < height; ++y) {
        for (int32 x = 0; x < width; ++x) {
            uint8 index = pixels[size_t(y * width + x)];
            if (index == B_TRANSPARENT_MAGIC_CMAP8) {
                std::snprintf(cell, sizeof cell, "..");
            } else {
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

namespace {

VerbRegistration itemsVerb("items", "items", [](Host& host, const std::vector<std::string>&) {
    VerbResult r;
    for (auto& item : host.items()) {
        r.out += item.name + "\n";
    }
    return r;
});

VerbRegistration iconVerb("icon", "icon ITEM", [](Host& host, const std::vector<std::string>& args) {
    if (args.size() != 1) {
        return usageError("usage: tezu-deskbar icon ITEM");
    }
    auto* backend = tezu::display::headless();
    std::optional<tezu::display::TrayItem> item;
    if (backend) {
        item = backend->item(args[0]);
    }
    if (!host.item(args[0]) || !item) {
        return VerbResult{1, "", "no item named \"" + args[0] + "\"\n"};
    }
    return VerbResult{0, formatIcon(item->pixels, item->width, item->height), ""};
});

VerbRegistration alertsVerb("alerts", "alerts", [](Host&, const std::vector<std::string>&) {
    VerbResult r;
    if (auto* backend = tezu::display::headless()) {
        for (auto& a : backend->alerts()) {
            r.out += a.title + "\t" + tezu::display::oneLine(a.text) + "\n";
        }
    }
    return r;
});

}  // namespace
