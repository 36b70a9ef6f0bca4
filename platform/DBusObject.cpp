/*
 * Answers method calls addressed to one bus object from tables filled beforehand by method(),
 * property() and signal(). handle() tries the Properties interface first, then the introspection
 * request, then the registered methods in the order they were added. Its result tells the
 * connection whether the call was dealt with, so a call refused with an error reply still counts
 * as true. Property values are not stored: their callbacks write them into the reply each time a
 * peer asks. The same tables yield the introspection XML, so what peers read about methods follows
 * what handle() compares calls with.
 */
#include "platform/DBusObject.h"

namespace tezu::dbus {

namespace {

constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kIntrospectable = "org.freedesktop.DBus.Introspectable";
constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";

// The standard interfaces every object answers, as introspection shows them.
constexpr const char* kStandardInterfaces =
    " <interface name=\"org.freedesktop.DBus.Peer\">\n"
    "  <method name=\"Ping\"/>\n"
    " </interface>\n"
    " <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
    "  <method name=\"Introspect\">\n"
    "   <arg name=\"data\" type=\"s\" direction=\"out\"/>\n"
    "  </method>\n"
    " </interface>\n"
    " <interface name=\"org.freedesktop.DBus.Properties\">\n"
    "  <method name=\"Get\">\n"
    "   <arg name=\"interface\" direction=\"in\" type=\"s\"/>\n"
    "   <arg name=\"property\" direction=\"in\" type=\"s\"/>\n"
    "   <arg name=\"value\" direction=\"out\" type=\"v\"/>\n"
    "  </method>\n"
    "  <method name=\"GetAll\">\n"
    "   <arg name=\"interface\" direction=\"in\" type=\"s\"/>\n"
    "   <arg name=\"properties\" direction=\"out\" type=\"a{sv}\"/>\n"
    "  </method>\n"
    "  <method name=\"Set\">\n"
    "   <arg name=\"interface\" direction=\"in\" type=\"s\"/>\n"
    "   <arg name=\"property\" direction=\"in\" type=\"s\"/>\n"
    "   <arg name=\"value\" direction=\"in\" type=\"v\"/>\n"
    "  </method>\n"
    "  <signal name=\"PropertiesChanged\">\n"
    "   <arg type=\"s\" name=\"interface_name\"/>\n"
    "   <arg type=\"a{sv}\" name=\"changed_properties\"/>\n"
    "   <arg type=\"as\" name=\"invalidated_properties\"/>\n"
    "  </signal>\n"
    " </interface>\n";

// Turns a signature into one arg element per complete type: "sa{sv}" with "in" gives an arg of
// type s and one of type a{sv}, both marked in. An empty or invalid signature gives no elements,
// since completeTypes() then returns nothing.
std::string args(const std::string& signature, const char* direction) {
    std::string out;
    for (const std::string& type : completeTypes(signature)) {
        out += "   <arg type=\"" + type + "\"";
        // Signals pass nullptr here, because their arguments have no direction to state.
        if (direction) {
            out += std::string(" direction=\"") + direction + "\"";
        }
        out += "/>\n";
    }
    return out;
}

}  // namespace

void Object::method(std::string interface, std::string name, std::string in, std::string out,
                    Handler handler) {
    methods_.push_back(
        {std::move(interface), std::move(name), std::move(in), std::move(out), std::move(handler)});
}

void Object::property(std::string interface, std::string name, std::string type,
                      std::function<void(Writer&)> write) {
    properties_.push_back(
        {std::move(interface), std::move(name), std::move(type), std::move(write)});
}

void Object::signal(std::string interface, std::string name, std::string signature) {
    signals_.push_back({std::move(interface), std::move(name), std::move(signature)});
}

// Returns false only for a member other than Get, GetAll and Set; bad arguments and unknown
// properties are answered with an error here and return true, or the connection would answer the
// call again.
bool Object::answerProperties(Connection& connection, const Message& call) const {
    Reader r = call.reader();
    std::string interface, name;
    if (call.member == "Get") {
        // The reads run in the order of the body, interface before property, and the signature
        // test ahead of them also turns away calls with surplus arguments.
        if (call.signature != "ss" || !r.string(interface) || !r.string(name)) {
            connection.replyError(call, kInvalidArgs, "expected an interface and a property");
            return true;
        }
        for (const PropertyEntry& p : properties_) {
            // An empty interface matches every interface, so when two of them share a property
            // name, the one registered first is returned.
            if (p.name == name && (interface.empty() || p.interface == interface)) {
                Writer w;
                w.beginVariant(p.type);
                // The callback has to write exactly one value of p.type, as it fills a variant
                // already declared with that type; anything else leaves the writer not ok().
                p.write(w);
                w.endVariant();
                connection.reply(call, &w);
                return true;
            }
        }
        connection.replyError(call, "org.freedesktop.DBus.Error.UnknownProperty",
                              "Unknown property or interface.");
        return true;
    }
    if (call.member == "GetAll") {
        if (call.signature != "s" || !r.string(interface)) {
            connection.replyError(call, kInvalidArgs, "expected an interface");
            return true;
        }
        Writer w;
        // The element type is given up front, so an interface without properties still yields a
        // well-formed empty a{sv} rather than an error.
        w.beginArray("{sv}");
        for (const PropertyEntry& p : properties_) {
            if (interface.empty() || p.interface == interface) {
                w.beginDictEntry();
                w.string(p.name);
                w.beginVariant(p.type);
                p.write(w);
                w.endVariant();
                w.endDictEntry();
            }
        }
        w.endArray();
        connection.reply(call, &w);
        return true;
    }
    if (call.member == "Set") {
        connection.replyError(call, "org.freedesktop.DBus.Error.PropertyReadOnly",
                              "Property is read-only.");
        return true;
    }
    return false;
}

bool Object::handle(Connection& connection, const Message& call) const {
    if (call.interface == kProperties) {
        return answerProperties(connection, call);
    }
    // A call may leave out its interface. Introspect is then answered here, ahead of any
    // registered method of that name.
    if (call.interface == kIntrospectable ||
        (call.interface.empty() && call.member == "Introspect")) {
        if (call.member != "Introspect") {
            return false;
        }
        Writer w;
        w.string(introspection());
        connection.reply(call, &w);
        return true;
    }
    for (const MethodEntry& m : methods_) {
        // Without an interface in the call, the member name alone decides and the earliest
        // registration wins.
        if (m.name != call.member || (!call.interface.empty() && m.interface != call.interface)) {
            continue;
        }
        // Signatures are compared as whole strings, and the search ends at this entry either way,
        // so a second registration of the same interface and name with other arguments is never
        // reached.
        if (call.signature != m.in) {
            connection.replyError(call, kInvalidArgs,
                                  "Invalid arguments '" + call.signature + "' to call " +
                                      m.interface + "." + m.name + "(), expecting '" + m.in + "'.");
        } else {
            // The handler sends the reply itself. It must not register methods on this object,
            // since growing methods_ could move the function while it runs.
            m.handler(call);
        }
        return true;
    }
    return false;
}

std::string Object::introspection() const {
    std::string xml =
        "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
        "\"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>\n";
    xml += kStandardInterfaces;
    std::vector<std::string> interfaces;
    // Keeps each interface once, in order of first appearance; one that has only signals or
    // properties is thus described too.
    auto note = [&](const std::string& name) {
        for (const std::string& known : interfaces) {
            if (known == name) {
                return;
            }
        }
        interfaces.push_back(name);
    };
    for (const MethodEntry& m : methods_) {
        note(m.interface);
    }
    for (const PropertyEntry& p : properties_) {
        note(p.interface);
    }
    for (const SignalEntry& s : signals_) {
        note(s.interface);
    }
    for (const std::string& interface : interfaces) {
        xml += " <interface name=\"" + interface + "\">\n";
        for (const MethodEntry& m : methods_) {
            if (m.interface == interface) {
                xml += "  <method name=\"" + m.name + "\">\n" + args(m.in, "in") +
                       args(m.out, "out") + "  </method>\n";
            }
        }
        for (const SignalEntry& s : signals_) {
            if (s.interface == interface) {
                xml += "  <signal name=\"" + s.name + "\">\n" + args(s.signature, nullptr) +
                       "  </signal>\n";
            }
        }
        for (const PropertyEntry& p : properties_) {
            if (p.interface == interface) {
                xml += "  <property name=\"" + p.name + "\" type=\"" + p.type +
                       "\" access=\"read\"/>\n";
            }
        }
        xml += " </interface>\n";
    }
    return xml + "</node>\n";
}

}  // namespace tezu::dbus
