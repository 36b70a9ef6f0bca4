// Kit internals: the process's connection to the session bus. One thread
// owns the connection (DBusConnection.h); every other thread hands it work
// and waits for the answer, so the connection is never used from two
// threads.
//
// Messages travel as a method call "Deliver" (token, flattened message) to
// the object /org/tezu/Kit of the destination, interface org.tezu.Kit1.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/SupportDefs.h"

namespace tezu::dbus {
class Connection;
}

namespace tezu::kit {

constexpr const char* kKitObjectPath = "/org/tezu/Kit";
constexpr const char* kKitInterface = "org.tezu.Kit1";

// The bus name an application with this signature owns:
// "org.tezu.app." followed by the lower-cased signature in which every byte
// other than a letter or digit is written as "_" and two hex digits.
// Empty when the signature is empty or the name would be too long.
TEZU_EXPORT std::string busNameForSignature(const std::string& signature);

// What a program says when it finds no session bus: one line, without the
// line feed, that names the program and what to do. `address` is
// DBUS_SESSION_BUS_ADDRESS (null or empty when not set), `runtimeBusExists`
// whether $XDG_RUNTIME_DIR/bus is there, `why` the connection's error.
TEZU_EXPORT std::string noSessionBusMessage(const std::string& program, const char* address,
                                            bool runtimeBusExists, const std::string& why);
// The same, from this process's environment and name.
TEZU_EXPORT std::string noSessionBusMessage(const std::string& why);

class Bus {
public:
    // The connection, made on first use; null when there is no session bus
    // (the reason goes to standard error once).
    TEZU_EXPORT static Bus* get();

    const std::string& uniqueName() const { return uniqueName_; }
    bool onBusThread() const;

    // Called once, on the bus thread, when the connection is lost (the
    // session ended, the bus daemon went away); it must neither wait for
    // nor use the bus. A program that lives only for its session ends
    // itself here. Setting another handler (or none) waits for a handler
    // that runs now.
    TEZU_EXPORT void setLostHandler(std::function<void()> handler);

    // Hands `flat` to handler `token` of `destination`. Waits for the
    // receiver to take it (B_WOULD_BLOCK when its queue is full,
    // B_BAD_HANDLER when the handler is gone, B_BAD_PORT_ID when nobody
    // owns the name), for at most `timeout` (but at least 50 ms, at most
    // 5 s): B_TIMED_OUT when the receiver did not answer by then.
    status_t deliver(const std::string& destination, uint64 token, const std::vector<uint8>& flat,
                     bigtime_t timeout);

    // B_OK when the name is now ours, B_ALREADY_RUNNING when another owns it.
    status_t requestName(const std::string& name);
    void releaseName(const std::string& name);
    bool nameHasOwner(const std::string& name);

    // Runs `work` on the bus thread and waits for it.
    void run(const std::function<void(dbus::Connection&)>& work);

    ~Bus();

private:
    Bus() = default;
    bool start();
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string uniqueName_;
};

}  // namespace tezu::kit
