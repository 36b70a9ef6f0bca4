// An object on the bus as peers expect one: methods by interface with the
// arguments they take, read-only properties behind
// org.freedesktop.DBus.Properties (Get, GetAll), and its description for
// org.freedesktop.DBus.Introspectable. Its handle() is what a connection's
// addObject takes for the object's path.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/DBusConnection.h"

namespace tezu::dbus {

class TEZU_EXPORT Object {
public:
    // A call of `name` in `interface` with arguments of signature `in`
    // goes to `handler`, which answers it (Connection::reply,
    // replyError); a call with other arguments gets InvalidArgs. `out` is
    // what the answer holds, for the description.
    using Handler = std::function<void(const Message& call)>;
    void method(std::string interface, std::string name, std::string in, std::string out,
                Handler handler);
    // A property of `type` whose value `write` puts down when asked.
    void property(std::string interface, std::string name, std::string type,
                  std::function<void(Writer&)> write);
    // A signal the object sends, for the description.
    void signal(std::string interface, std::string name, std::string signature);

    // Answers the call when it is for one of the object's methods, its
    // properties or its description; false when the object has no such
    // method (the connection then answers UnknownMethod).
    bool handle(Connection& connection, const Message& call) const;
    std::string introspection() const;

private:
    struct MethodEntry {
        std::string interface, name, in, out;
        Handler handler;
    };
    struct PropertyEntry {
        std::string interface, name, type;
        std::function<void(Writer&)> write;
    };
    struct SignalEntry {
        std::string interface, name, signature;
    };
    bool answerProperties(Connection& connection, const Message& call) const;
    std::vector<MethodEntry> methods_;
    std::vector<PropertyEntry> properties_;
    std::vector<SignalEntry> signals_;
};

}  // namespace tezu::dbus
