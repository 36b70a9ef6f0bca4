/*
 * Makes blocking sd-bus calls to a tray item and its menu and turns the replies into plain
 * structs. A Client method makes one call on the shared connection, decodes the reply, directly or
 * through the reader helpers, copies what it needs and then releases the message and the error.
 * The helpers move the message's single read position, so they have to read fields in signature
 * order and leave each container they enter. A failed call comes back as an empty optional, as
 * false or, from names, as an empty vector.
 */
#include "tests/qt/PanelClient.h"

#include <sstream>

namespace panel {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

// An empty path gives no parts and a trailing slash adds none, but a leading or doubled slash
// gives an empty part: "a//b" becomes "a", "", "b".
std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::istringstream in(path);
    for (std::string part; std::getline(in, part, '/');) {
        parts.push_back(part);
    }
    return parts;
}

// A variant's value as text: strings as they are, booleans as
// "true"/"false", integers in decimal.
int readVariant(sd_bus_message* m, std::string* out) {
    // The inner signature is peeked first because entering the variant needs it, and it also picks
    // the branch below. At the end of the message the type stays 0, which gives -EINVAL.
    char type = 0;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(m, &type, &contents);
    if (r < 0 || type != 'v') {
        return r < 0 ? r : -EINVAL;
    }
    r = sd_bus_message_enter_container(m, 'v', contents);
    if (r < 0) {
        return r;
    }
    std::string sig = contents;
    if (sig == "s") {
        const char* s = nullptr;
        r = sd_bus_message_read(m, "s", &s);
        *out = s ? s : "";
    } else if (sig == "b") {
        int b = 0;
        r = sd_bus_message_read(m, "b", &b);
        *out = b ? "true" : "false";
    } else if (sig == "i") {
        int32_t i = 0;
        r = sd_bus_message_read(m, "i", &i);
        *out = std::to_string(i);
    } else {
        // The value has to be consumed even when it is not decoded, since a container cannot be
        // left before its end. The text is then the signature in brackets, so an unsigned integer
        // reads as "(u)".
        r = sd_bus_message_skip(m, sig.c_str());
        *out = "(" + sig + ")";
    }
    if (r < 0) {
        return r;
    }
    return sd_bus_message_exit_container(m);
}

// "(ia{sv}av)", the children inside variants.
int readNode(sd_bus_message* m, MenuNode* node) {
    // r carries the outcome through the whole function: once it is negative the later steps are
    // skipped and that first error is returned.
    int r = sd_bus_message_enter_container(m, 'r', "ia{sv}av");
    if (r >= 0) {
        r = sd_bus_message_read(m, "i", &node->id);
    }
    if (r >= 0) {
        r = sd_bus_message_enter_container(m, 'a', "{sv}");
    }
    while (r >= 0) {
        // Entering an element gives 0 at the end of the array, which ends the loop without an
        // error. The exit after the loop then leaves the array itself.
        r = sd_bus_message_enter_container(m, 'e', "sv");
        if (r <= 0) {
            break;
        }
        const char* key = nullptr;
        std::string value;
        r = sd_bus_message_read(m, "s", &key);
        if (r >= 0) {
            r = readVariant(m, &value);
        }
        if (r >= 0) {
            // A key that comes twice keeps its last value.
            node->props[key ? key : ""] = value;
            r = sd_bus_message_exit_container(m);
        }
    }
    if (r >= 0) {
        r = sd_bus_message_exit_container(m);
    }
    if (r >= 0) {
        r = sd_bus_message_enter_container(m, 'a', "v");
    }
    while (r >= 0) {
        // A D-Bus signature cannot refer to itself, so each child struct travels inside a variant.
        // The recursive call reads the struct, and the exit below leaves the variant around it.
        r = sd_bus_message_enter_container(m, 'v', "(ia{sv}av)");
        if (r <= 0) {
            break;
        }
        MenuNode child;
        r = readNode(m, &child);
        if (r >= 0) {
            // A child is added only after its whole subtree was read. If a later sibling fails,
            // the earlier ones stay in the node, so the caller has to go by the return value.
            node->children.push_back(std::move(child));
            r = sd_bus_message_exit_container(m);
        }
    }
    if (r >= 0) {
        r = sd_bus_message_exit_container(m);
    }
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

// Appends to out in message order; an empty array succeeds and adds nothing. After a failure out
// may hold the images read so far.
int readPixmaps(sd_bus_message* m, std::vector<Pixmap>* out) {
    int r = sd_bus_message_enter_container(m, 'a', "(iiay)");
    while (r >= 0) {
        r = sd_bus_message_enter_container(m, 'r', "iiay");
        if (r <= 0) {
            break;
        }
        Pixmap p;
        const void* data = nullptr;
        size_t size = 0;
        r = sd_bus_message_read(m, "ii", &p.width, &p.height);
        if (r >= 0) {
            r = sd_bus_message_read_array(m, 'y', &data, &size);
        }
        if (r >= 0) {
            // The array pointer refers to memory owned by the message, so the bytes are copied to
            // outlive the reply.
            auto* bytes = static_cast<const uint8_t*>(data);
            p.argb.assign(bytes, bytes + size);
            out->push_back(std::move(p));
            r = sd_bus_message_exit_container(m);
        }
    }
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

}  // namespace

// Goes down one level for each label, so "Settings/Delay" looks for "Settings" among the children
// and then for "Delay" among that entry's children. An empty path gives the node itself. The
// result points into this tree and is valid only while the tree lives unchanged.
const MenuNode* MenuNode::find(const std::string& path) const {
    const MenuNode* at = this;
    for (const std::string& label : splitPath(path)) {
        const MenuNode* next = nullptr;
        for (const MenuNode& child : at->children) {
            // Among siblings with the same label the first one wins. An entry without a label has
            // an empty one here, so an empty path part matches it.
            if (child.prop("label") == label) {
                next = &child;
                break;
            }
        }
        if (!next) {
            return nullptr;
        }
        at = next;
    }
    return at;
}

Client::Client() {
    // ok() tests for null, so a failed open must leave exactly that.
    if (sd_bus_open_user(&bus_) < 0) {
        bus_ = nullptr;
    }
}

Client::~Client() {
    // Messages still queued are sent before the connection closes; sd-bus accepts a null bus here.
    sd_bus_flush_close_unref(bus_);
}

std::optional<std::string> Client::stringProperty(const std::string& service,
                                                  const std::string& path,
                                                  const std::string& interface,
                                                  const std::string& name, const char* type) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::optional<std::string> out;
    const char* value = nullptr;
    // sd-bus checks that the property has the requested type and enters its variant, so the read
    // that follows starts at the value itself.
    int r = sd_bus_get_property(bus_, service.c_str(), path.c_str(), interface.c_str(),
                                name.c_str(), &error, &reply, type);
    if (r >= 0 && sd_bus_message_read(reply, type, &value) >= 0) {
        // value points into the reply, so it is copied before the message is released.
        out = value ? value : "";
    }
    if (error.message) {
        // Replaced only when a call brings an error message and not cleared on success, so
        // lastError() may describe an earlier call.
        error_ = error.message;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return out;
}

std::optional<std::vector<Pixmap>> Client::pixmaps(const std::string& service,
                                                   const std::string& name) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::vector<Pixmap> out;
    int r = sd_bus_get_property(bus_, service.c_str(), kItemPath, kItemInterface, name.c_str(),
                                &error, &reply, "a(iiay)");
    if (r >= 0) {
        r = readPixmaps(reply, &out);
    }
    if (error.message) {
        error_ = error.message;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return r < 0 ? std::nullopt : std::optional(out);
}

std::optional<ToolTip> Client::toolTip(const std::string& service) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    ToolTip tip;
    const char *icon = nullptr, *title = nullptr, *text = nullptr;
    // The tooltip's images are not kept, but they lie between the icon name and the title and have
    // to be read to reach the two strings after them.
    std::vector<Pixmap> ignored;
    int r = sd_bus_get_property(bus_, service.c_str(), kItemPath, kItemInterface, "ToolTip", &error,
                                &reply, "(sa(iiay)ss)");
    if (r >= 0) {
        r = sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss");
    }
    if (r >= 0) {
        r = sd_bus_message_read(reply, "s", &icon);
    }
    if (r >= 0) {
        r = readPixmaps(reply, &ignored);
    }
    if (r >= 0) {
        r = sd_bus_message_read(reply, "ss", &title, &text);
    }
    if (r >= 0) {
        // All three pointers refer to the reply's memory, so the strings are built before the
        // unref below.
        tip = {icon ? icon : "", title ? title : "", text ? text : ""};
    }
    if (error.message) {
        error_ = error.message;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return r < 0 ? std::nullopt : std::optional(tip);
}

std::vector<std::string> Client::names(const std::string& prefix) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::vector<std::string> out;
    char** strv = nullptr;
    // The bus daemon itself answers this call, so it works with no item running. A failure here
    // leaves error_ as it was.
    int r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "ListNames", &error, &reply, "");
    if (r >= 0 && sd_bus_message_read_strv(reply, &strv) >= 0) {
        for (char** n = strv; n && *n; ++n) {
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test. An empty prefix accepts all names.
            if (std::string(*n).rfind(prefix, 0) == 0) {
                out.push_back(*n);
            }
            // The list and each string in it belong to the caller after read_strv, so every name
            // is freed, whether it matched or not, and then the array.
            free(*n);
        }
        free(strv);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return out;
}

std::optional<Layout> Client::layout(const std::string& service, const std::string& menuPath) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    Layout layout;
    // The arguments are parent id 0, the root; depth -1, the whole tree; and an array of 0
    // property names, which asks for all properties. The reply holds the revision first and the
    // root node after it.
    int r = sd_bus_call_method(bus_, service.c_str(), menuPath.c_str(), kMenuInterface, "GetLayout",
                               &error, &reply, "iias", 0, -1, 0);
    if (r >= 0) {
        r = sd_bus_message_read(reply, "u", &layout.revision);
    }
    if (r >= 0) {
        r = readNode(reply, &layout.root);
    }
    if (error.message) {
        error_ = error.message;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return r < 0 ? std::nullopt : std::optional(layout);
}

bool Client::clickCall(const std::string& service, const std::string& method, int x, int y) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // No reply is asked for, yet the call still waits for the answer, so an error from the item
    // shows up in r.
    int r = sd_bus_call_method(bus_, service.c_str(), kItemPath, kItemInterface, method.c_str(),
                               &error, nullptr, "ii", x, y);
    if (error.message) {
        error_ = error.message;
    }
    sd_bus_error_free(&error);
    return r >= 0;
}

bool Client::menuEvent(const std::string& service, const std::string& menuPath, int id,
                       const std::string& name) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // The variant takes two arguments, its signature "s" and the empty string, before the
    // timestamp 0.
    int r = sd_bus_call_method(bus_, service.c_str(), menuPath.c_str(), kMenuInterface, "Event",
                               &error, nullptr, "isvu", id, name.c_str(), "s", "", 0u);
    if (error.message) {
        error_ = error.message;
    }
    sd_bus_error_free(&error);
    return r >= 0;
}

std::optional<bool> Client::aboutToShow(const std::string& service, const std::string& menuPath,
                                        int id) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // sd-bus stores a D-Bus boolean as an int, so a bool variable here would be too small. The
    // optional keeps a failed call apart from an answer of false.
    int needed = 0;
    int r = sd_bus_call_method(bus_, service.c_str(), menuPath.c_str(), kMenuInterface,
                               "AboutToShow", &error, &reply, "i", id);
    if (r >= 0) {
        r = sd_bus_message_read(reply, "b", &needed);
    }
    if (error.message) {
        error_ = error.message;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return r < 0 ? std::nullopt : std::optional(bool(needed));
}

}  // namespace panel
