/*
 * Puts a tray icon and its menu on the user's D-Bus session as a StatusNotifierItem plus a
 * dbusmenu object, and turns what the panel does with them into handler calls. Construction goes
 * through create(), which checks for a tray host, then start(), which claims a bus name, exports
 * both objects and ties the connection to Qt's event loop. From then on pump() dispatches incoming
 * messages to the static callbacks, which answer from look_ and nodes_, while setLook() and
 * setMenu() replace that state and signal the change. Code that queues outgoing messages outside
 * pump() has to end in rearm(), or they may sit unsent. Menu ids are indexes into nodes_, with 0
 * as the root.
 */
#include "platform/qt/StatusNotifierItem.h"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace tezu::qt {

namespace {

// Serves as the watcher's bus name and as its interface name. The match rule in start() spells the
// same name out as a literal, so the two have to change together.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
// The panel learns this path from the item's "Menu" property, and start() exports the menu object
// there.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kCategory = "Hardware";
// The newest dbusmenu protocol, the one every panel of today speaks.
constexpr uint32 kMenuVersion = 3;
// A watcher that does not answer must not hold the GUI thread for long.
constexpr uint64_t kCallTimeout = 2000000;

// An empty list means the panel wants every property, so it accepts any name.
bool wanted(const std::vector<std::string>& names, const char* name) {
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

// Appends the next string array of the message to `out`; returns 0 or a negative errno. sd-bus
// hands over a malloc'ed vector of malloc'ed strings, so each string and then the vector itself is
// freed here. An empty array may come back as a null vector, which the loop condition allows for.
int readStrings(sd_bus_message* m, std::vector<std::string>* out) {
    char** strv = nullptr;
    int r = sd_bus_message_read_strv(m, &strv);
    if (r < 0) {
        return r;
    }
    for (char** s = strv; s && *s; ++s) {
        out->push_back(*s);
        std::free(*s);
    }
    std::free(strv);
    return 0;
}

// Writes an array of (width, height, bytes) structs. Once `r` is negative each later step is
// skipped, and the caller is expected to drop the half-built message. With no pixmaps the array is
// still opened and closed, because the reply's signature needs it there even when empty.
int appendPixmaps(sd_bus_message* m, const std::vector<NotifierPixmap>& pixmaps) {
    int r = sd_bus_message_open_container(m, 'a', "(iiay)");
    for (size_t i = 0; r >= 0 && i < pixmaps.size(); ++i) {
        const NotifierPixmap& p = pixmaps[i];
        r = sd_bus_message_open_container(m, 'r', "iiay");
        if (r >= 0) {
            r = sd_bus_message_append(m, "ii", p.width, p.height);
        }
        if (r >= 0) {
            r = sd_bus_message_append_array(m, 'y', p.bytes.data(), p.bytes.size());
        }
        if (r >= 0) {
            r = sd_bus_message_close_container(m);
        }
    }
    return r < 0 ? r : sd_bus_message_close_container(m);
}

// One "{sv}" entry of a property map; `value` is what the signature takes.
template <typename T>
int appendEntry(sd_bus_message* m, const char* name, const char* signature, T value) {
    // The value travels through C varargs, so its type has to fit the signature: a `const char*`
    // for "s", an int for "i" and also for "b", which sd-bus reads as an int.
    int r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) {
        r = sd_bus_message_append(m, "s", name);
    }
    if (r >= 0) {
        r = sd_bus_message_open_container(m, 'v', signature);
    }
    if (r >= 0) {
        r = sd_bus_message_append(m, signature, value);
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(m);
    }
    return r < 0 ? r : sd_bus_message_close_container(m);
}

// The node's properties that differ from dbusmenu's defaults, or those of
// them the panel asked for.
int appendProperties(sd_bus_message* m, const MenuNode& node,
                     const std::vector<std::string>& names) {
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    // `r` is captured by reference, so the first failed entry turns all the following add() calls
    // into no-ops, and the final return reports that error.
    auto add = [&](const char* name, const char* signature, auto value) {
        if (r >= 0 && wanted(names, name)) {
            r = appendEntry(m, name, signature, value);
        }
    };
    // A separator gets a type and no label, and the root (id 0) gets neither. A filter can leave
    // the map empty: a separator asked only for "label" yields no entries.
    if (node.separator) {
        add("type", "s", "separator");
    } else if (node.id != 0) {
        add("label", "s", node.label.c_str());
    }
    if (!node.enabled) {
        add("enabled", "b", 0);
    }
    // A node carries a toggle type only when it is marked, so the state sent along with it is 1;
    // unmarked entries send neither property.
    if (!node.toggleType.empty()) {
        add("toggle-type", "s", node.toggleType.c_str());
        add("toggle-state", "i", 1);
    }
    if (node.submenu) {
        add("children-display", "s", "submenu");
    }
    return r < 0 ? r : sd_bus_message_close_container(m);
}

// A node and, `depth` levels down (-1: all), its children: "(ia{sv}av)".
int appendLayout(sd_bus_message* m, const std::vector<MenuNode>& nodes, int32 id, int32 depth,
                 const std::vector<std::string>& names) {
    // The id is used as an index without a check: getLayout() has tested the top one, and the
    // others come from the tree's own child lists.
    const MenuNode& node = nodes[size_t(id)];
    int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
    if (r >= 0) {
        r = sd_bus_message_append(m, "i", node.id);
    }
    if (r >= 0) {
        r = appendProperties(m, node, names);
    }
    if (r >= 0) {
        r = sd_bus_message_open_container(m, 'a', "v");
    }
    // Each child is wrapped in a variant, as the "av" signature demands. With depth 1 from the
    // root, the children are written with depth 0, so their own child arrays are present but
    // empty; -1 is passed on unchanged and reaches every level.
    for (size_t i = 0; r >= 0 && depth != 0 && i < node.children.size(); ++i) {
        r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
        if (r >= 0) {
            r = appendLayout(m, nodes, node.children[i], depth < 0 ? -1 : depth - 1, names);
        }
        if (r >= 0) {
            r = sd_bus_message_close_container(m);
        }
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(m);
    }
    return r < 0 ? r : sd_bus_message_close_container(m);
}

// Tells whether a panel is there to show the icon: the watcher must own its name and report a
// registered host. Both calls block, each limited by the timeout create() sets on the connection.
// Any error counts as no host.
bool hostOnBus(sd_bus* bus) {
    int has = 0;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // Asking the bus daemon about the name first keeps the property call below from being sent to
    // a name nobody owns, which could make the bus try to start a service for it.
    int r =
        sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s", kWatcher);
    if (r >= 0) {
        r = sd_bus_message_read(reply, "b", &has);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    if (r < 0 || !has) {
        return false;
    }
    // The error can be used again here because sd_bus_error_free() resets it to its empty state.
    int registered = 0;
    r = sd_bus_get_property_trivial(bus, kWatcher, kWatcherPath, kWatcher,
                                    "IsStatusNotifierHostRegistered", &error, 'b', &registered);
    sd_bus_error_free(&error);
    return r >= 0 && registered;
}

}  // namespace

// Converts 32-bit ARGB pixels into the byte order the protocol wants, highest byte first whatever
// the host's order: 0xFF336699 becomes FF 33 66 99. The result holds four bytes for each pixel in
// `argb`; width and height are stored as given and not compared with that count.
NotifierPixmap notifierPixmap(const std::vector<uint32>& argb, int32 width, int32 height) {
    NotifierPixmap p;
    p.width = width;
    p.height = height;
    p.bytes.reserve(argb.size() * 4);
    for (uint32 v : argb) {
        p.bytes.push_back(uint8(v >> 24));
        p.bytes.push_back(uint8(v >> 16));
        p.bytes.push_back(uint8(v >> 8));
        p.bytes.push_back(uint8(v));
    }
    return p;
}

// The C callbacks sd-bus calls, nested in the class so they can reach its private members. `self`
// is the item pointer that start() registered with each vtable and match. In a method callback a
// negative return makes sd-bus answer the caller with an error, so arguments are read and checked
// before anything else happens.
struct StatusNotifierItem::Callbacks {
    static StatusNotifierItem* item(void* self) { return static_cast<StatusNotifierItem*>(self); }

    // Activate, SecondaryActivate and ContextMenu: answered at once, the
    // menu opens afterwards, when the panel no longer waits for us.
    static int activate(sd_bus_message* m, void* self, sd_bus_error*) {
        int32 x = 0, y = 0;
        int r = sd_bus_message_read(m, "ii", &x, &y);
        if (r < 0) {
            return r;
        }
        r = sd_bus_reply_method_return(m, "");
        // The handler runs even if the reply could not be sent; the return value then still
        // carries the send error.
        if (item(self)->handlers_.activated) {
            item(self)->handlers_.activated(QPoint(x, y));
        }
        return r;
    }

    // Scrolling and activation tokens mean nothing to the item.
    static int ignore(sd_bus_message* m, void*, sd_bus_error*) {
        return sd_bus_reply_method_return(m, "");
    }

    // Answers all properties in the item's vtable, told apart by name. The type appended in each
    // branch must match the signature declared there. The last line serves whatever is left as an
    // empty string, so a new property of another type needs a branch of its own.
    static int property(sd_bus*, const char*, const char*, const char* name, sd_bus_message* reply,
                        void* self, sd_bus_error*) {
        const StatusNotifierItem* it = item(self);
        const NotifierLook& look = it->look_;
        std::string p = name;
        if (p == "Category") {
            return sd_bus_message_append(reply, "s", kCategory);
        }
        if (p == "Id") {
            return sd_bus_message_append(reply, "s", it->id_.c_str());
        }
        if (p == "Title") {
            return sd_bus_message_append(reply, "s", look.title.c_str());
        }
        if (p == "Status") {
            return sd_bus_message_append(reply, "s", "Active");
        }
        if (p == "WindowId") {
            return sd_bus_message_append(reply, "i", 0);
        }
        if (p == "IconName") {
            return sd_bus_message_append(reply, "s", look.iconName.c_str());
        }
        if (p == "IconThemePath") {
            return sd_bus_message_append(reply, "s", look.iconThemePath.c_str());
        }
        if (p == "IconPixmap") {
            return appendPixmaps(reply, look.pixmaps);
        }
        if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") {
            return appendPixmaps(reply, {});
        }
        // False tells the panel that the item has an action of its own, so a click arrives as
        // Activate and not just as a request for the menu.
        if (p == "ItemIsMenu") {
            return sd_bus_message_append(reply, "b", 0);
        }
        if (p == "Menu") {
            return sd_bus_message_append(reply, "o", kMenuPath);
        }
        if (p == "ToolTip") {
            // The struct is icon name, icon pixmaps, title and description; the text goes into the
            // title field. Without a tool tip the item's title stands in, which is why setLook()
            // also announces a new tool tip when the title changes.
            const std::string& text = look.toolTip.empty() ? look.title : look.toolTip;
            int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
            if (r >= 0) {
                r = sd_bus_message_append(reply, "s", "");
            }
            if (r >= 0) {
                r = appendPixmaps(reply, {});
            }
            if (r >= 0) {
                r = sd_bus_message_append(reply, "ss", text.c_str(), "");
            }
            return r < 0 ? r : sd_bus_message_close_container(reply);
        }
        // OverlayIconName, AttentionIconName, AttentionMovieName.
        return sd_bus_message_append(reply, "s", "");
    }

    // Sends the subtree under `parent` together with the revision it belongs to, so the panel can
    // match it with the LayoutUpdated signal it received.
    static int getLayout(sd_bus_message* m, void* self, sd_bus_error* error) {
        const StatusNotifierItem* it = item(self);
        int32 parent = 0, depth = -1;
        std::vector<std::string> names;
        int r = sd_bus_message_read(m, "ii", &parent, &depth);
        if (r >= 0) {
            r = readStrings(m, &names);
        }
        if (r < 0) {
            return r;
        }
        // The panel may still hold ids of a larger, earlier tree. The check also guards
        // appendLayout(), which indexes with this id directly.
        if (parent < 0 || size_t(parent) >= it->nodes_.size()) {
            return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu entry %d", parent);
        }
        sd_bus_message* reply = nullptr;
        r = sd_bus_message_new_method_return(m, &reply);
        if (r >= 0) {
            r = sd_bus_message_append(reply, "u", it->revision_);
        }
        if (r >= 0) {
            r = appendLayout(reply, it->nodes_, parent, depth, names);
        }
        if (r >= 0) {
            // With a null bus, sd-bus sends the reply on the connection the message was created
            // for.
            r = sd_bus_send(nullptr, reply, nullptr);
        }
        sd_bus_message_unref(reply);
        return r;
    }

    static int getGroupProperties(sd_bus_message* m, void* self, sd_bus_error*) {
        const StatusNotifierItem* it = item(self);
        const int32* ids = nullptr;
        size_t size = 0;
        std::vector<std::string> names;
        // sd-bus returns a pointer into the message and a size in bytes, not elements: 12 bytes
        // are three ids. The ids are not to be freed and are valid only as long as the message is.
        int r = sd_bus_message_read_array(m, 'i', reinterpret_cast<const void**>(&ids), &size);
        if (r >= 0) {
            r = readStrings(m, &names);
        }
        if (r < 0) {
            return r;
        }
        std::vector<int32> asked(ids, ids + size / sizeof(int32));
        // An empty id list asks for every node, the root included.
        if (asked.empty()) {
            for (const MenuNode& node : it->nodes_) {
                asked.push_back(node.id);
            }
        }
        sd_bus_message* reply = nullptr;
        r = sd_bus_message_new_method_return(m, &reply);
        if (r >= 0) {
            r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
        }
        for (size_t i = 0; r >= 0 && i < asked.size(); ++i) {
            if (asked[i] < 0 || size_t(asked[i]) >= it->nodes_.size()) {
                continue;  // an id of an older tree: nothing to say about it
            }
            r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
            if (r >= 0) {
                r = sd_bus_message_append(reply, "i", asked[i]);
            }
            if (r >= 0) {
                r = appendProperties(reply, it->nodes_[size_t(asked[i])], names);
            }
            if (r >= 0) {
                r = sd_bus_message_close_container(reply);
            }
        }
        if (r >= 0) {
            r = sd_bus_message_close_container(reply);
        }
        if (r >= 0) {
            r = sd_bus_send(nullptr, reply, nullptr);
        }
        sd_bus_message_unref(reply);
        return r;
    }

    static int getProperty(sd_bus_message* m, void* self, sd_bus_error* error) {
        const StatusNotifierItem* it = item(self);
        int32 id = 0;
        const char* name = nullptr;
        int r = sd_bus_message_read(m, "is", &id, &name);
        if (r < 0) {
            return r;
        }
        if (id < 0 || size_t(id) >= it->nodes_.size()) {
            return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu entry %d", id);
        }
        // The one property as a variant, or an empty string for one the
        // entry does not have.
        sd_bus_message* reply = nullptr;
        r = sd_bus_message_new_method_return(m, &reply);
        // Unlike appendProperties(), which leaves defaults out, this states them for "enabled" and
        // "toggle-state": an enabled entry answers true and an unmarked one 0.
        const MenuNode& node = it->nodes_[size_t(id)];
        std::string p = name ? name : "";
        if (r >= 0) {
            if (p == "label" && !node.separator) {
                r = sd_bus_message_append(reply, "v", "s", node.label.c_str());
            } else if (p == "type" && node.separator) {
                r = sd_bus_message_append(reply, "v", "s", "separator");
            } else if (p == "enabled") {
                r = sd_bus_message_append(reply, "v", "b", int(node.enabled));
            } else if (p == "toggle-type") {
                r = sd_bus_message_append(reply, "v", "s", node.toggleType.c_str());
            } else if (p == "toggle-state") {
                r = sd_bus_message_append(reply, "v", "i", node.toggleType.empty() ? 0 : 1);
            } else if (p == "children-display" && node.submenu) {
                r = sd_bus_message_append(reply, "v", "s", "submenu");
            } else {
                r = sd_bus_message_append(reply, "v", "s", "");
            }
        }
        if (r >= 0) {
            r = sd_bus_send(nullptr, reply, nullptr);
        }
        sd_bus_message_unref(reply);
        return r;
    }

    static int event(sd_bus_message* m, void* self, sd_bus_error*) {
        int32 id = 0;
        const char* name = nullptr;
        int r = sd_bus_message_read(m, "is", &id, &name);
        if (r >= 0) {
            // The event's data and timestamp are not used, but they are stepped over so that a
            // message of the wrong shape is refused.
            r = sd_bus_message_skip(m, "vu");
        }
        if (r < 0) {
            return r;
        }
        std::string what = name ? name : "";
        // The panel gets its reply before the handler runs, so it does not wait for what the
        // choice sets off.
        r = sd_bus_reply_method_return(m, "");
        item(self)->menuEvent(id, what);
        return r;
    }

    static int eventGroup(sd_bus_message* m, void* self, sd_bus_error*) {
        std::vector<std::pair<int32, std::string>> events;
        int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
        // Entering a container gives a positive value on success and 0 at the end of the array,
        // which ends the loop without an error. The other calls may succeed with 0, so `r` is put
        // back to 1 after each complete event to go on to the next. No event is acted on until the
        // whole array has been read.
        while (r > 0) {
            r = sd_bus_message_enter_container(m, 'r', "isvu");
            if (r <= 0) {
                break;
            }
            int32 id = 0;
            const char* name = nullptr;
            r = sd_bus_message_read(m, "is", &id, &name);
            if (r >= 0) {
                r = sd_bus_message_skip(m, "vu");
            }
            if (r >= 0) {
                events.emplace_back(id, name ? name : "");
                r = sd_bus_message_exit_container(m);
            }
            if (r >= 0) {
                r = 1;
            }
        }
        if (r < 0) {
            return r;
        }
        sd_bus_message_exit_container(m);
        StatusNotifierItem* it = item(self);
        std::vector<int32> unknown;
        // The reply lists the ids that match no entry: in a tree of four nodes, events for 2 and 7
        // return just 7.
        for (auto& [id, name] : events) {
            if (id < 0 || size_t(id) >= it->nodes_.size()) {
                unknown.push_back(id);
            }
        }
        sd_bus_message* reply = nullptr;
        r = sd_bus_message_new_method_return(m, &reply);
        if (r >= 0) {
            r = sd_bus_message_append_array(reply, 'i', unknown.data(),
                                            unknown.size() * sizeof(int32));
        }
        if (r >= 0) {
            r = sd_bus_send(nullptr, reply, nullptr);
        }
        sd_bus_message_unref(reply);
        // Unknown ids are passed on as well; menuEvent() checks each id against the tree as it is
        // at that moment, which matters because an earlier event's handler may have changed it.
        for (auto& [id, name] : events) {
            it->menuEvent(id, name);
        }
        return r;
    }

    // The panel is about to show a menu. For the whole menu the item is
    // asked for its tree as it would build it now; the answer comes as a
    // LayoutUpdated when it differs, so nothing needs updating here.
    static int aboutToShow(sd_bus_message* m, void* self, sd_bus_error*) {
        int32 id = 0;
        int r = sd_bus_message_read(m, "i", &id);
        if (r < 0) {
            return r;
        }
        r = sd_bus_reply_method_return(m, "b", 0);
        // Submenus are part of the one tree, so only the root asks for a refresh. A panel that
        // also sends an "opened" event triggers the handler twice for one opening.
        if (id == 0) {
            item(self)->menuEvent(0, "opened");
        }
        return r;
    }

    static int aboutToShowGroup(sd_bus_message* m, void* self, sd_bus_error*) {
        const int32* ids = nullptr;
        size_t size = 0;
        int r = sd_bus_message_read_array(m, 'i', reinterpret_cast<const void**>(&ids), &size);
        if (r < 0) {
            return r;
        }
        // However often the root appears in the list, the handler is called once.
        bool root = std::find(ids, ids + size / sizeof(int32), 0) != ids + size / sizeof(int32);
        // For an array sd-bus takes the element count first, so the two zeros are two empty lists:
        // no menus needing an update and no unknown ids.
        r = sd_bus_reply_method_return(m, "aiai", 0, 0);
        if (root) {
            item(self)->menuEvent(0, "opened");
        }
        return r;
    }

    static int menuProperty(sd_bus*, const char*, const char*, const char* name,
                            sd_bus_message* reply, void*, sd_bus_error*) {
        std::string p = name;
        if (p == "Version") {
            return sd_bus_message_append(reply, "u", kMenuVersion);
        }
        if (p == "TextDirection") {
            return sd_bus_message_append(reply, "s", "ltr");
        }
        if (p == "Status") {
            return sd_bus_message_append(reply, "s", "normal");
        }
        // The zero is the element count of an empty string array.
        return sd_bus_message_append(reply, "as", 0);  // IconThemePath
    }

    // A new watcher (the panel came back): the item registers again.
    static int watcherChanged(sd_bus_message* m, void* self, sd_bus_error*) {
        const char *name = nullptr, *before = nullptr, *after = nullptr;
        // The signal carries the name, its old owner and its new one. An empty new owner means the
        // watcher went away, and there is nobody to register with until the next such signal.
        if (sd_bus_message_read(m, "sss", &name, &before, &after) >= 0 && name &&
            std::strcmp(name, kWatcher) == 0 && after && *after) {
            item(self)->registerWithWatcher();
        }
        return 0;
    }

    static int registered(sd_bus_message* m, void*, sd_bus_error*) {
        // A refusal is only logged. The item stays on the bus and tries again when a new watcher
        // appears.
        if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
            std::fprintf(stderr, "tezu-qt: the status tray did not take the icon: %s\n",
                         e->message ? e->message : e->name);
        }
        return 0;
    }

    // Maps the item's D-Bus interface to the callbacks. The table is static because sd-bus keeps
    // pointing to it while the object is exported. Properties marked CONST keep their value for
    // the item's life; for those setLook() can change, the panel hears of it through the New...
    // signals.
    static const sd_bus_vtable* itemVtable() {
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("ContextMenu", "ii", "", activate, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("Activate", "ii", "", activate, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("SecondaryActivate", "ii", "", activate, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("Scroll", "is", "", ignore, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("ProvideXdgActivationToken", "s", "", ignore, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_PROPERTY("Category", "s", property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("Id", "s", property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("Title", "s", property, 0, 0),
            SD_BUS_PROPERTY("Status", "s", property, 0, 0),
            SD_BUS_PROPERTY("WindowId", "i", property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("IconName", "s", property, 0, 0),
            SD_BUS_PROPERTY("IconThemePath", "s", property, 0, 0),
            SD_BUS_PROPERTY("IconPixmap", "a(iiay)", property, 0, 0),
            SD_BUS_PROPERTY("OverlayIconName", "s", property, 0, 0),
            SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", property, 0, 0),
            SD_BUS_PROPERTY("AttentionIconName", "s", property, 0, 0),
            SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", property, 0, 0),
            SD_BUS_PROPERTY("AttentionMovieName", "s", property, 0, 0),
            SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", property, 0, 0),
            SD_BUS_PROPERTY("ItemIsMenu", "b", property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("Menu", "o", property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_SIGNAL("NewTitle", "", 0),
            SD_BUS_SIGNAL("NewIcon", "", 0),
            SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
            SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
            SD_BUS_SIGNAL("NewToolTip", "", 0),
            SD_BUS_SIGNAL("NewStatus", "s", 0),
            SD_BUS_SIGNAL("NewIconThemePath", "s", 0),
            SD_BUS_VTABLE_END,
        };
        return vtable;
    }

    // The same for the menu object. setMenu() reports every change as a new layout, so panels
    // learn of changed labels or marks through LayoutUpdated too.
    static const sd_bus_vtable* menuVtable() {
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", getLayout,
                          SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", getGroupProperties,
                          SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("GetProperty", "is", "v", getProperty, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("Event", "isvu", "", event, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", eventGroup, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("AboutToShow", "i", "b", aboutToShow, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", aboutToShowGroup,
                          SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_PROPERTY("Version", "u", menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("TextDirection", "s", menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("Status", "s", menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("IconThemePath", "as", menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
            SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
            SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
            SD_BUS_VTABLE_END,
        };
        return vtable;
    }
};

// Returns null when there is no user bus, no tray host, or the item cannot be exported, which lets
// the caller show the icon some other way. The bus is closed here only until the item exists;
// after that the item owns it, and a failed start() is cleaned up by its destructor.
std::unique_ptr<StatusNotifierItem> StatusNotifierItem::create(int32 number, const std::string& id,
                                                               const NotifierLook& look,
                                                               Handlers handlers) {
    sd_bus* bus = nullptr;
    // This opens a connection of the item's own, not the shared default one, so several items can
    // each export the same fixed object paths.
    if (sd_bus_open_user(&bus) < 0) {
        return nullptr;
    }
    sd_bus_set_method_call_timeout(bus, kCallTimeout);
    if (!hostOnBus(bus)) {
        sd_bus_flush_close_unref(bus);
        return nullptr;
    }
    // The constructor is private: the item exists only once it is on the bus.
    std::unique_ptr<StatusNotifierItem> item(
        new StatusNotifierItem(bus, id, look, std::move(handlers)));
    // The number keeps several items of one process apart: process 4321 with number 2 gives
    // "org.kde.StatusNotifierItem-4321-2".
    std::string service =
        "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(number);
    if (!item->start(service)) {
        return nullptr;
    }
    return item;
}

// Takes over `bus`, which the destructor closes. The menu starts as the tree of an empty entry
// list, so it can be queried before the first setMenu().
StatusNotifierItem::StatusNotifierItem(sd_bus* bus, std::string id, NotifierLook look,
                                       Handlers handlers)
    : bus_(bus),
      id_(std::move(id)),
      look_(std::move(look)),
      handlers_(std::move(handlers)),
      nodes_(menuNodes({})) {}

StatusNotifierItem::~StatusNotifierItem() {
    // Dropping the slots first unregisters the callbacks, so none of them can be called with this
    // item while the connection is flushed and closed.
    for (sd_bus_slot* slot : slots_) {
        sd_bus_slot_unref(slot);
    }
    // The notifiers watch the connection's descriptor: they go before it.
    reader_.reset();
    writer_.reset();
    sd_bus_flush_close_unref(bus_);
}

// Runs once, from create(). Messages that arrive during the setup wait in the connection until the
// pump() at the end, when both objects are in place to answer them. On failure it returns false
// and the item is not usable.
bool StatusNotifierItem::start(const std::string& service) {
    service_ = service;
    sd_bus_slot* slot = nullptr;
    // Without flags the request fails if another connection already owns the name; it is neither
    // queued for nor taken over.
    int r = sd_bus_request_name(bus_, service_.c_str(), 0);
    if (r >= 0) {
        r = sd_bus_add_object_vtable(bus_, &slot, kItemPath, kItemInterface,
                                     Callbacks::itemVtable(), this);
        slots_.push_back(slot);
    }
    if (r >= 0) {
        r = sd_bus_add_object_vtable(bus_, &slot, kMenuPath, kMenuInterface,
                                     Callbacks::menuVtable(), this);
        slots_.push_back(slot);
    }
    if (r >= 0) {
        r = sd_bus_add_match(
            bus_, &slot,
            "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
            "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
            "arg0='org.kde.StatusNotifierWatcher'",
            Callbacks::watcherChanged, this);
        slots_.push_back(slot);
    }
    if (r < 0) {
        std::fprintf(stderr, "tezu-qt: cannot put the icon on the status tray's bus: %s\n",
                     std::strerror(-r));
        return false;
    }
    int fd = sd_bus_get_fd(bus_);
    reader_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    writer_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    // A socket can nearly always be written to, so an enabled write notifier would fire without
    // end. rearm() turns it on only while sd-bus has output waiting.
    writer_->setEnabled(false);
    QObject::connect(reader_.get(), &QSocketNotifier::activated, reader_.get(), [this] { pump(); });
    QObject::connect(writer_.get(), &QSocketNotifier::activated, writer_.get(), [this] { pump(); });
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { pump(); });
    // The notifiers must exist by now, since rearm() does nothing without them.
    registerWithWatcher();
    // The blocking calls so far may have read other messages into sd-bus's own queue. The
    // descriptor does not signal for those again, so they are processed here.
    pump();
    return true;
}

// Called at the start and again for each new watcher. The call is asynchronous, so a slow watcher
// does not hold up the GUI thread; its answer arrives in registered() through pump().
void StatusNotifierItem::registerWithWatcher() {
    sd_bus_slot* slot = nullptr;
    int r = sd_bus_call_method_async(bus_, &slot, kWatcher, kWatcherPath, kWatcher,
                                     "RegisterStatusNotifierItem", Callbacks::registered, this, "s",
                                     service_.c_str());
    if (r >= 0) {
        slots_.push_back(slot);  // released with the item, so no answer comes after it
    }
    rearm();
}

// Entered from both notifiers, the timer and start(). One sd_bus_process() call does a single
// step, so it repeats until nothing is left: messages already buffered would not wake the read
// notifier again.
void StatusNotifierItem::pump() {
    if (lost_) {
        return;
    }
    int r;
    do {
        r = sd_bus_process(bus_, nullptr);
    } while (r > 0);
    if (r < 0) {
        std::fprintf(stderr, "tezu-qt: the status tray's bus connection is lost: %s\n",
                     std::strerror(-r));
        // The loss is final for this item. The notifiers are switched off because a closed
        // descriptor stays readable and would keep waking the loop.
        lost_ = true;
        reader_->setEnabled(false);
        writer_->setEnabled(false);
        timer_.stop();
        return;
    }
    rearm();
}

// Brings the notifiers and the timer in line with what sd-bus is waiting for now. That changes
// with each message sent or processed, so it follows both. Before start() has made the notifiers,
// and after the connection is lost, it does nothing.
void StatusNotifierItem::rearm() {
    if (lost_ || !reader_) {
        return;
    }
    int events = sd_bus_get_events(bus_);
    writer_->setEnabled(events > 0 && (events & POLLOUT));
    uint64_t until = 0;
    // The deadline is an absolute time on the monotonic clock in microseconds, and UINT64_MAX
    // means there is none. The rest is rounded up to whole milliseconds, so the timer does not
    // fire too early and find nothing due: 1500 µs left gives 2 ms. A deadline already past gives
    // 0, the next turn of the loop.
    if (sd_bus_get_timeout(bus_, &until) > 0 && until != UINT64_MAX) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        uint64_t nowUs = uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
        timer_.start(int(until > nowUs ? (until - nowUs + 999) / 1000 : 0));
    } else {
        timer_.stop();
    }
}

// For signals without arguments. It only queues the signal; the caller has to follow with rearm().
void StatusNotifierItem::announce(const char* member) {
    sd_bus_emit_signal(bus_, kItemPath, kItemInterface, member, "");
}

void StatusNotifierItem::setLook(const NotifierLook& look) {
    NotifierLook before = look_;
    // The new look is in place before any signal goes out, because the signals carry almost no
    // data and the panel answers them by reading the properties again.
    look_ = look;
    if (look.title != before.title) {
        announce("NewTitle");
    }
    if (look.pixmaps != before.pixmaps || look.iconName != before.iconName) {
        announce("NewIcon");
    }
    if (look.iconThemePath != before.iconThemePath) {
        // This signal carries the new path itself, so it cannot go through announce().
        sd_bus_emit_signal(bus_, kItemPath, kItemInterface, "NewIconThemePath", "s",
                           look.iconThemePath.c_str());
    }
    if (look.toolTip != before.toolTip || look.title != before.title) {
        announce("NewToolTip");
    }
    rearm();
}

void StatusNotifierItem::setMenu(const std::vector<display::MenuEntry>& entries) {
    entries_ = entries;
    std::vector<MenuNode> nodes = menuNodes(entries);
    // Opening the menu asks for a fresh tree each time, and often it is the same one. Then the
    // revision stays and nothing is sent, so the panel need not rebuild the menu it is showing.
    if (nodes == nodes_) {
        return;
    }
    nodes_ = std::move(nodes);
    ++revision_;
    // The 0 is the parent whose layout changed: the root, so the panel fetches the whole tree.
    sd_bus_emit_signal(bus_, kMenuPath, kMenuInterface, "LayoutUpdated", "ui", revision_, 0);
    rearm();
}

// The common end of Event, EventGroup and both AboutToShow calls. It acts on the root being opened
// and on an entry being clicked; other events, such as a submenu opening, are dropped without an
// error.
void StatusNotifierItem::menuEvent(int32 id, const std::string& event) {
    if (event == "opened" && id == 0) {
        if (handlers_.menuOpening) {
            handlers_.menuOpening();
        }
        return;
    }
    // The root cannot be chosen, hence `id <= 0`. The upper bound catches clicks on entries of an
    // older, longer tree.
    if (event != "clicked" || id <= 0 || size_t(id) >= nodes_.size()) {
        return;
    }
    const MenuNode& node = nodes_[size_t(id)];
    // Checked here and not left to the panel: separators, submenu headings and disabled entries do
    // not count as a choice. The handler gets the entry's index path, since ids mean something
    // only within this tree.
    if (!node.separator && !node.submenu && node.enabled && handlers_.menuChosen) {
        handlers_.menuChosen(node.path);
    }
}

}  // namespace tezu::qt
