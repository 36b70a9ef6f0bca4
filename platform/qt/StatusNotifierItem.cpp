/*
 * Shows one tray icon to desktop panels over the D-Bus session bus: a StatusNotifierItem for look
 * and clicks, and a dbusmenu object for its menu. create() checks that a panel is present, and
 * start() claims a bus name, publishes both objects and registers them. From then on the socket
 * notifiers and the timer call pump(), which processes the connection and lets rearm() set up the
 * next wake-up. Panel calls are answered from look_ and nodes_, and user actions leave through
 * handlers_. setLook() and setMenu() replace that state before they signal the change. Menu ids
 * are indexes into nodes_, 0 being the root.
 */
#include "platform/qt/StatusNotifierItem.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace tezu::qt {

namespace {

using dbus::Message;
using dbus::Reader;
using dbus::Writer;

// Serves both as the watcher's bus name and as its interface name. The match rule in start()
// spells the same name out as a literal, so the two must stay equal.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
// Panels learn this path from the item's Menu property, so the property and the addObject call in
// start() must both use it.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr const char* kCategory = "Hardware";
// The newest dbusmenu protocol, the one every panel of today speaks.
constexpr uint32 kMenuVersion = 3;
// A watcher that does not answer must not hold the GUI thread for long.
constexpr bigtime_t kCallTimeout = 2000000;
// RequestName without a queue; its answer when the name is ours.
constexpr uint32 kDoNotQueue = 4;
constexpr uint32 kPrimaryOwner = 1;

// An empty list means that the panel wants every property, as dbusmenu defines it for GetLayout
// and GetGroupProperties.
bool wanted(const std::vector<std::string>& names, const char* name) {
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

// An empty vector still writes a valid, empty array, which is how the overlay, attention and tool
// tip pictures are reported as absent.
void writePixmaps(Writer& w, const std::vector<NotifierPixmap>& pixmaps) {
    w.beginArray("(iiay)");
    for (const NotifierPixmap& p : pixmaps) {
        w.beginStruct();
        w.int32(p.width);
        w.int32(p.height);
        w.bytes(p.bytes.data(), p.bytes.size());
        w.endStruct();
    }
    w.endArray();
}

// One "{sv}" entry of a property map.
void writeEntry(Writer& w, const char* name, const char* type,
                const std::function<void(Writer&)>& value) {
    // The variant's signature goes out before its content, so the callback must write exactly one
    // value of the given type.
    w.beginDictEntry();
    w.string(name);
    w.beginVariant(type);
    value(w);
    w.endVariant();
    w.endDictEntry();
}

// The node's properties that differ from dbusmenu's defaults, or those of
// them the panel asked for.
void writeProperties(Writer& w, const MenuNode& node, const std::vector<std::string>& names) {
    w.beginArray("{sv}");
    auto text = [&](const char* name, const std::string& value) {
        if (wanted(names, name)) {
            writeEntry(w, name, "s", [&](Writer& v) { v.string(value); });
        }
    };
    // A separator carries its type instead of a label. The root, id 0, gets neither, as it stands
    // for the menu itself.
    if (node.separator) {
        text("type", "separator");
    } else if (node.id != 0) {
        text("label", node.label);
    }
    // dbusmenu takes a missing "enabled" as true, so only disabled entries need the property.
    if (!node.enabled && wanted(names, "enabled")) {
        writeEntry(w, "enabled", "b", [](Writer& v) { v.boolean(false); });
    }
    // The state is 1 whenever there is a toggle type. An entry without one sends neither property,
    // and the panel draws it as a plain entry.
    if (!node.toggleType.empty()) {
        text("toggle-type", node.toggleType);
        if (wanted(names, "toggle-state")) {
            writeEntry(w, "toggle-state", "i", [](Writer& v) { v.int32(1); });
        }
    }
    if (node.submenu) {
        text("children-display", "submenu");
    }
    w.endArray();
}

// A node and, `depth` levels down (-1: all), its children: "(ia{sv}av)".
void writeLayout(Writer& w, const std::vector<MenuNode>& nodes, int32 id, int32 depth,
                 const std::vector<std::string>& names) {
    // Indexes without a check: callers must have tested id against nodes_.size(), and the child
    // ids must belong to the same vector.
    const MenuNode& node = nodes[size_t(id)];
    w.beginStruct();
    w.int32(node.id);
    writeProperties(w, node, names);
    w.beginArray("v");
    // Depth 0 ends the descent but still writes the empty child array that the signature demands.
    // With depth 1 from the root, the root's children are written with depth 0 and so without
    // children of their own; a negative depth stays at -1 and reaches the leaves.
    for (size_t i = 0; depth != 0 && i < node.children.size(); ++i) {
        w.beginVariant("(ia{sv}av)");
        writeLayout(w, nodes, node.children[i], depth < 0 ? -1 : depth - 1, names);
        w.endVariant();
    }
    w.endArray();
    w.endStruct();
}

// True only when a watcher runs and reports a registered host, that is, a panel that really draws
// icons. Asking for the name's owner first avoids waiting on a watcher that isn't there. The Get
// call blocks the calling thread for at most kCallTimeout, and an error or a missing answer counts
// as no host.
bool hostOnBus(dbus::Connection& bus) {
    if (!bus.nameHasOwner(kWatcher)) {
        return false;
    }
    Message get =
        Message::methodCall(kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get");
    Writer w;
    w.string(kWatcher);
    w.string("IsStatusNotifierHostRegistered");
    get.setBody(w);
    auto answer = bus.callAndWait(std::move(get), kCallTimeout);
    bool registered = false;
    if (!answer || answer->type != dbus::MessageType::methodReturn) {
        return false;
    }
    Reader r = answer->reader();
    // Properties.Get wraps its result in a variant, which has to be entered before the boolean can
    // be read.
    return r.enterVariant() && r.boolean(registered) && registered;
}

}  // namespace

// Turns 0xAARRGGBB values into the byte order A, R, G, B that the protocol wants, whatever the
// host's own order: 0x80FF4020 becomes 80 FF 40 20. The shifts do this without a byte swap. Width
// and height are stored as given, so the caller must keep them in step with argb.size().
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

// Returns null when there is no session bus, no panel to show the icon, or when start() fails; the
// half-built item is then destroyed with its connection. The number must differ between the live
// items of a process, because it makes the bus name unique: process 4321 and number 2 give
// "org.kde.StatusNotifierItem-4321-2", and a name already taken makes start() fail.
std::unique_ptr<StatusNotifierItem> StatusNotifierItem::create(int32 number, const std::string& id,
                                                               const NotifierLook& look,
                                                               Handlers handlers) {
    std::string why;
    auto bus = dbus::Connection::openSession(&why);
    if (!bus || !hostOnBus(*bus)) {
        return nullptr;
    }
    // The constructor is private: the item exists only once it is on the bus.
    std::unique_ptr<StatusNotifierItem> item(
        new StatusNotifierItem(std::move(bus), id, look, std::move(handlers)));
    std::string service =
        "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(number);
    if (!item->start(service)) {
        return nullptr;
    }
    return item;
}

// nodes_ begins as the tree of an empty menu, so a panel that asks before the first setMenu() is
// answered from a tree built the same way.
StatusNotifierItem::StatusNotifierItem(std::unique_ptr<dbus::Connection> bus, std::string id,
                                       NotifierLook look, Handlers handlers)
    : bus_(std::move(bus)),
      id_(std::move(id)),
      look_(std::move(look)),
      handlers_(std::move(handlers)),
      nodes_(menuNodes({})) {}

StatusNotifierItem::~StatusNotifierItem() {
    // The notifiers watch the connection's descriptor: they go before it,
    // and with the connection every call's answer still to come.
    reader_.reset();
    writer_.reset();
    bus_.reset();
}

// org.kde.StatusNotifierItem: the clicks, and what the panel shows.
void StatusNotifierItem::describeItem() {
    dbus::Object& o = itemObject_;
    // Activate, SecondaryActivate and ContextMenu: answered at once, the
    // menu opens afterwards, when the panel no longer waits for us.
    auto activate = [this](const Message& call) {
        int32_t x = 0, y = 0;
        Reader r = call.reader();
        r.int32(x);
        r.int32(y);
        bus_->reply(call);
        if (handlers_.activated) {
            handlers_.activated(QPoint(x, y));
        }
    };
    // The three kinds of click share one handler, which gets the panel's coordinates but not which
    // button was used.
    o.method(kItemInterface, "ContextMenu", "ii", "", activate);
    o.method(kItemInterface, "Activate", "ii", "", activate);
    o.method(kItemInterface, "SecondaryActivate", "ii", "", activate);
    // Scrolling and activation tokens mean nothing to the item.
    auto ignore = [this](const Message& call) { bus_->reply(call); };
    o.method(kItemInterface, "Scroll", "is", "", ignore);
    o.method(kItemInterface, "ProvideXdgActivationToken", "s", "", ignore);
    // The getter is copied into the property because it runs long after describeItem() has
    // returned. It reads look_ at the moment the panel asks, so setLook() doesn't have to touch
    // the object's description.
    auto text = [&](const char* name, std::function<std::string()> value) {
        o.property(kItemInterface, name, "s", [value](Writer& w) { w.string(value()); });
    };
    text("Category", [] { return kCategory; });
    text("Id", [this] { return id_; });
    text("Title", [this] { return look_.title; });
    text("Status", [] { return "Active"; });
    o.property(kItemInterface, "WindowId", "i", [](Writer& w) { w.int32(0); });
    text("IconName", [this] { return look_.iconName; });
    text("IconThemePath", [this] { return look_.iconThemePath; });
    o.property(kItemInterface, "IconPixmap", "a(iiay)",
               [this](Writer& w) { writePixmaps(w, look_.pixmaps); });
    text("OverlayIconName", [] { return ""; });
    o.property(kItemInterface, "OverlayIconPixmap", "a(iiay)",
               [](Writer& w) { writePixmaps(w, {}); });
    text("AttentionIconName", [] { return ""; });
    o.property(kItemInterface, "AttentionIconPixmap", "a(iiay)",
               [](Writer& w) { writePixmaps(w, {}); });
    text("AttentionMovieName", [] { return ""; });
    // The structure holds an icon name, pictures, a title and a text. Only the title is filled:
    // with the title "Volume" and an empty toolTip it is "Volume". This fallback is why setLook()
    // announces a new tool tip when just the title changes.
    o.property(kItemInterface, "ToolTip", "(sa(iiay)ss)", [this](Writer& w) {
        const std::string& tip = look_.toolTip.empty() ? look_.title : look_.toolTip;
        w.beginStruct();
        w.string("");
        writePixmaps(w, {});
        w.string(tip);
        w.string("");
        w.endStruct();
    });
    // False tells the panel that the item handles Activate itself, so a plain click is sent here
    // rather than only opening the panel's copy of the menu.
    o.property(kItemInterface, "ItemIsMenu", "b", [](Writer& w) { w.boolean(false); });
    o.property(kItemInterface, "Menu", "o", [](Writer& w) { w.objectPath(kMenuPath); });
    for (const char* name :
         {"NewTitle", "NewIcon", "NewAttentionIcon", "NewOverlayIcon", "NewToolTip"}) {
        o.signal(kItemInterface, name, "");
    }
    o.signal(kItemInterface, "NewStatus", "s");
    o.signal(kItemInterface, "NewIconThemePath", "s");
}

// com.canonical.dbusmenu: the tree, its entries' properties and the
// panel's events.
void StatusNotifierItem::describeMenu() {
    dbus::Object& o = menuObject_;
    o.method(kMenuInterface, "GetLayout", "iias", "u(ia{sv}av)",
             [this](const Message& call) { getLayout(call); });
    o.method(kMenuInterface, "GetGroupProperties", "aias", "a(ia{sv})",
             [this](const Message& call) { getGroupProperties(call); });
    o.method(kMenuInterface, "GetProperty", "is", "v",
             [this](const Message& call) { getProperty(call); });
    // The event's data and timestamp are left unread, as menuEvent() needs only the id and the
    // name. The reply goes first so that the panel isn't kept waiting while the handler runs.
    o.method(kMenuInterface, "Event", "isvu", "", [this](const Message& call) {
        int32_t id = 0;
        std::string what;
        Reader r = call.reader();
        r.int32(id);
        r.string(what);
        bus_->reply(call);
        menuEvent(id, what);
    });
    o.method(kMenuInterface, "EventGroup", "a(isvu)", "ai",
             [this](const Message& call) { eventGroup(call); });
    // The panel is about to show a menu. For the whole menu the item is
    // asked for its tree as it would build it now; the answer comes as a
    // LayoutUpdated when it differs, so nothing needs updating here.
    o.method(kMenuInterface, "AboutToShow", "i", "b", [this](const Message& call) {
        int32_t id = 0;
        call.reader().int32(id);
        Writer w;
        w.boolean(false);
        bus_->reply(call, &w);
        if (id == 0) {
            menuEvent(0, "opened");
        }
    });
    // The two arrays in the reply are the ids whose menus need an update and the ids not found.
    // Both stay empty, for the same reason as in AboutToShow. However often id 0 occurs in the
    // group, the root is reported as opened once.
    o.method(kMenuInterface, "AboutToShowGroup", "ai", "aiai", [this](const Message& call) {
        bool root = false;
        Reader r = call.reader();
        if (r.enterArray()) {
            while (!r.atEnd()) {
                int32_t id = -1;
                if (!r.int32(id)) {
                    break;
                }
                root = root || id == 0;
            }
            r.exit();
        }
        Writer w;
        w.beginArray("i");
        w.endArray();
        w.beginArray("i");
        w.endArray();
        bus_->reply(call, &w);
        if (root) {
            menuEvent(0, "opened");
        }
    });
    o.property(kMenuInterface, "Version", "u", [](Writer& w) { w.uint32(kMenuVersion); });
    o.property(kMenuInterface, "TextDirection", "s", [](Writer& w) { w.string("ltr"); });
    o.property(kMenuInterface, "Status", "s", [](Writer& w) { w.string("normal"); });
    o.property(kMenuInterface, "IconThemePath", "as", [](Writer& w) {
        w.beginArray("s");
        w.endArray();
    });
    o.signal(kMenuInterface, "ItemsPropertiesUpdated", "a(ia{sv})a(ias)");
    o.signal(kMenuInterface, "LayoutUpdated", "ui");
    o.signal(kMenuInterface, "ItemActivationRequested", "iu");
}

// Sends the revision along with the tree, so the panel can match this layout to the LayoutUpdated
// signal that announced it. A parent outside the present tree is answered with an error, since the
// panel may still hold ids of a larger, older one.
void StatusNotifierItem::getLayout(const Message& call) {
    int32_t parent = 0, depth = -1;
    std::vector<std::string> names;
    Reader r = call.reader();
    r.int32(parent);
    r.int32(depth);
    r.strings(names);
    if (parent < 0 || size_t(parent) >= nodes_.size()) {
        bus_->replyError(call, kInvalidArgs, "no menu entry " + std::to_string(parent));
        return;
    }
    Writer w;
    w.uint32(revision_);
    writeLayout(w, nodes_, parent, depth, names);
    bus_->reply(call, &w);
}

void StatusNotifierItem::getGroupProperties(const Message& call) {
    std::vector<int32> asked;
    std::vector<std::string> names;
    Reader r = call.reader();
    if (r.enterArray()) {
        int32_t id = 0;
        while (!r.atEnd() && r.int32(id)) {
            asked.push_back(id);
        }
        r.exit();
    }
    r.strings(names);
    // In dbusmenu an empty id list asks for all entries, so the list is filled from the whole
    // tree.
    if (asked.empty()) {
        for (const MenuNode& node : nodes_) {
            asked.push_back(node.id);
        }
    }
    Writer w;
    w.beginArray("(ia{sv})");
    for (int32 id : asked) {
        if (id < 0 || size_t(id) >= nodes_.size()) {
            continue;  // an id of an older tree: nothing to say about it
        }
        w.beginStruct();
        w.int32(id);
        writeProperties(w, nodes_[size_t(id)], names);
        w.endStruct();
    }
    w.endArray();
    bus_->reply(call, &w);
}

// Unlike writeProperties(), this also answers with default values, because the panel asked for one
// property by name: an enabled entry gives true here, and an entry without a toggle type gives the
// state 0.
void StatusNotifierItem::getProperty(const Message& call) {
    int32_t id = 0;
    std::string p;
    Reader r = call.reader();
    r.int32(id);
    r.string(p);
    if (id < 0 || size_t(id) >= nodes_.size()) {
        bus_->replyError(call, kInvalidArgs, "no menu entry " + std::to_string(id));
        return;
    }
    // The one property as a variant, or an empty string for one the
    // entry does not have.
    const MenuNode& node = nodes_[size_t(id)];
    Writer w;
    auto text = [&](const std::string& value) {
        w.beginVariant("s");
        w.string(value);
        w.endVariant();
    };
    if (p == "label" && !node.separator) {
        text(node.label);
    } else if (p == "type" && node.separator) {
        text("separator");
    } else if (p == "enabled") {
        w.beginVariant("b");
        w.boolean(node.enabled);
        w.endVariant();
    } else if (p == "toggle-type") {
        text(node.toggleType);
    } else if (p == "toggle-state") {
        w.beginVariant("i");
        w.int32(node.toggleType.empty() ? 0 : 1);
        w.endVariant();
    } else if (p == "children-display" && node.submenu) {
        text("submenu");
    } else {
        text("");
    }
    bus_->reply(call, &w);
}

// Works in three steps: read all events, reply with the ids that aren't in the tree, then act. The
// ids are checked before any handler runs, since a handler may lead to setMenu() and another tree.
// With four nodes and events for 2 and 9, the reply lists 9; both events then go to menuEvent(),
// which drops 9 by its own range check.
void StatusNotifierItem::eventGroup(const Message& call) {
    std::vector<std::pair<int32, std::string>> events;
    Reader r = call.reader();
    if (r.enterArray()) {
        while (!r.atEnd() && r.enterStruct()) {
            int32_t id = 0;
            std::string name;
            if (!r.int32(id) || !r.string(name) || !r.exit()) {
                break;
            }
            events.emplace_back(id, name);
        }
        r.exit();
    }
    std::vector<int32> unknown;
    for (auto& [id, name] : events) {
        if (id < 0 || size_t(id) >= nodes_.size()) {
            unknown.push_back(id);
        }
    }
    Writer w;
    w.beginArray("i");
    for (int32 id : unknown) {
        w.int32(id);
    }
    w.endArray();
    bus_->reply(call, &w);
    for (auto& [id, name] : events) {
        menuEvent(id, name);
    }
}

// Publishes the item in a fixed order: descriptions, bus name, objects, watcher match, notifiers
// and, last, the registration, because a panel may start calling as soon as it hears of the item.
// On false the caller must discard the item, as the notifiers don't exist yet.
bool StatusNotifierItem::start(const std::string& service) {
    service_ = service;
    describeItem();
    describeMenu();
    std::optional<uint32> owned = bus_->requestName(service_, kDoNotQueue);
    uint64 watching = 0;
    // A failed request leaves the optional empty, which compares unequal to kPrimaryOwner, so it
    // takes the same path as a name owned by someone else.
    if (owned == kPrimaryOwner) {
        dbus::Connection* bus = bus_.get();
        bus_->addObject(
            kItemPath, [this, bus](const Message& call) { return itemObject_.handle(*bus, call); });
        bus_->addObject(
            kMenuPath, [this, bus](const Message& call) { return menuObject_.handle(*bus, call); });
        // A new watcher (the panel came back): the item registers again.
        watching = bus_->addMatch(
            "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
            "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
            "arg0='org.kde.StatusNotifierWatcher'",
            [this](const Message& m) {
                std::string name, before, after;
                Reader r = m.reader();
                // The signal carries the name, its old owner and its new one. An empty new owner
                // means the watcher went away, and there is nobody to register with until the next
                // signal.
                if (r.string(name) && r.string(before) && r.string(after) && name == kWatcher &&
                    !after.empty()) {
                    registerWithWatcher();
                }
            });
    }
    if (owned != kPrimaryOwner || watching == 0) {
        std::fprintf(
            stderr, "tezu-qt: cannot put the icon on the status tray's bus: %s\n",
            bus_->connected() ? "the bus refused the item's name or signals" : bus_->why().c_str());
        return false;
    }
    int fd = bus_->fd();
    reader_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    writer_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    // A socket is writable nearly all the time, so a write notifier left on would wake the event
    // loop without pause. rearm() turns it on only while output is waiting.
    writer_->setEnabled(false);
    // Each notifier is also the context of its own connection, so the lambda is disconnected when
    // the destructor resets the notifier.
    QObject::connect(reader_.get(), &QSocketNotifier::activated, reader_.get(), [this] { pump(); });
    QObject::connect(writer_.get(), &QSocketNotifier::activated, writer_.get(), [this] { pump(); });
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { pump(); });
    // Has to come after the notifiers are made: rearm() does nothing without reader_, and the
    // queued call would get no write wake-up.
    registerWithWatcher();
    // Handles at once what may have arrived during the blocking calls above; bytes already taken
    // off the socket would not trigger the read notifier.
    pump();
    return true;
}

// Doesn't wait for the watcher. A refusal or a timeout is only printed, and the item stays on the
// bus, so it can register again when a new watcher appears.
void StatusNotifierItem::registerWithWatcher() {
    Message call =
        Message::methodCall(kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem");
    Writer w;
    w.string(service_);
    call.setBody(w);
    bus_->call(
        std::move(call),
        [](const Message& reply) {
            if (reply.type == dbus::MessageType::error) {
                std::string text = reply.errorText();
                std::fprintf(stderr, "tezu-qt: the status tray did not take the icon: %s\n",
                             text.empty() ? reply.errorName.c_str() : text.c_str());
            }
        },
        kCallTimeout);
    rearm();
}

// The one place where the event loop enters the connection. Handlers called during process()
// return into this method, which goes on to use the members, so they must not destroy the item
// directly.
void StatusNotifierItem::pump() {
    if (lost_) {
        return;
    }
    if (!bus_->process()) {
        std::fprintf(stderr, "tezu-qt: the status tray's bus connection is lost: %s\n",
                     bus_->why().c_str());
        // The loss is final for this item. The notifiers must be switched off, because a closed
        // socket keeps reporting itself readable and would call pump() over and over.
        lost_ = true;
        reader_->setEnabled(false);
        writer_->setEnabled(false);
        timer_.stop();
        return;
    }
    rearm();
}

// Brings the write notifier and the timer in line with what the connection needs next. It must
// follow every queued message, or the message may wait until something else wakes the connection.
// A timeout of 0 fires on the next pass of the event loop, and a negative one means that no call
// is waiting for its deadline.
void StatusNotifierItem::rearm() {
    if (lost_ || !reader_) {
        return;
    }
    writer_->setEnabled(bus_->events() & POLLOUT);
    int timeout = bus_->timeoutMs();
    if (timeout >= 0) {
        timer_.start(timeout);
    } else {
        timer_.stop();
    }
}

// Only queues the signal; the caller runs rearm() once after its last one.
void StatusNotifierItem::announce(const char* member) {
    bus_->send(Message::signal(kItemPath, kItemInterface, member));
}

// look_ is replaced before any signal goes out, because the signals mostly carry no values and the
// panel answers them by reading the properties again. Only real differences are announced: a
// changed title alone gives NewTitle and NewToolTip, and an equal look sends nothing.
void StatusNotifierItem::setLook(const NotifierLook& look) {
    NotifierLook before = look_;
    look_ = look;
    if (look.title != before.title) {
        announce("NewTitle");
    }
    if (look.pixmaps != before.pixmaps || look.iconName != before.iconName) {
        announce("NewIcon");
    }
    if (look.iconThemePath != before.iconThemePath) {
        Message m = Message::signal(kItemPath, kItemInterface, "NewIconThemePath");
        Writer w;
        w.string(look.iconThemePath);
        if (m.setBody(w)) {
            bus_->send(std::move(m));
        }
    }
    if (look.toolTip != before.toolTip || look.title != before.title) {
        announce("NewToolTip");
    }
    rearm();
}

// An unchanged tree sends nothing, which spares the panel a reload each time the item rebuilds the
// same menu. Otherwise the revision grows by one and LayoutUpdated names parent 0, so the panel
// fetches the whole tree again even if a single label changed.
void StatusNotifierItem::setMenu(const std::vector<display::MenuEntry>& entries) {
    entries_ = entries;
    std::vector<MenuNode> nodes = menuNodes(entries);
    if (nodes == nodes_) {
        return;
    }
    nodes_ = std::move(nodes);
    ++revision_;
    Message m = Message::signal(kMenuPath, kMenuInterface, "LayoutUpdated");
    Writer w;
    w.uint32(revision_);
    w.int32(0);
    if (m.setBody(w)) {
        bus_->send(std::move(m));
    }
    rearm();
}

// Lets two events through: "opened" for the root, which asks for a fresh tree, and "clicked" for
// an entry that can be chosen. Other names, the root, ids out of range, separators, submenus and
// disabled entries are dropped, whatever the panel sends. The handler receives the entry's path
// rather than its id, since ids hold only for the present tree.
void StatusNotifierItem::menuEvent(int32 id, const std::string& event) {
    if (event == "opened" && id == 0) {
        if (handlers_.menuOpening) {
            handlers_.menuOpening();
        }
        return;
    }
    if (event != "clicked" || id <= 0 || size_t(id) >= nodes_.size()) {
        return;
    }
    const MenuNode& node = nodes_[size_t(id)];
    if (!node.separator && !node.submenu && node.enabled && handlers_.menuChosen) {
        handlers_.menuChosen(node.path);
    }
}

}  // namespace tezu::qt
