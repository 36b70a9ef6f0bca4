#include "bridge/MprisCall.h"

namespace tezu::bridge {

namespace {

constexpr MprisCall kCalls[] = {
    {CommandKind::OpenUri, kMprisPlayer, "OpenUri", nullptr},
    {CommandKind::Previous, kMprisPlayer, "Previous", nullptr},
    {CommandKind::Play, kMprisPlayer, "Play", nullptr},
    {CommandKind::Pause, kMprisPlayer, "Pause", nullptr},
    {CommandKind::Stop, kMprisPlayer, "Stop", nullptr},
    {CommandKind::Next, kMprisPlayer, "Next", nullptr},
    {CommandKind::Quit, kMprisRoot, "Quit", nullptr},
    {CommandKind::SetVolume, kPropertiesInterface, "Set", "Volume"},
    {CommandKind::SetRate, kPropertiesInterface, "Set", "Rate"},
};

}  // namespace

const MprisCall* mprisCallFor(CommandKind kind) {
    for (const MprisCall& call : kCalls) {
        if (call.kind == kind) {
            return &call;
        }
    }
    return nullptr;
}

void sendCommand(sd_bus* bus, const std::string& destination, const BridgeCommand& command) {
    const MprisCall* call = mprisCallFor(command.kind);
    if (call == nullptr) {
        return;
    }
    sd_bus_message* message = nullptr;
    int r = sd_bus_message_new_method_call(bus, &message, destination.c_str(), kMprisPath,
                                           call->interface, call->method);
    if (r >= 0 && command.kind == CommandKind::OpenUri) {
        r = sd_bus_message_append(message, "s", command.uri.c_str());
    } else if (r >= 0 && call->property != nullptr) {
        r = sd_bus_message_append(message, "ssv", kMprisPlayer, call->property, "d", command.value);
    }
    if (r >= 0) {
        sd_bus_message_set_expect_reply(message, 0);
        sd_bus_send(bus, message, nullptr);
    }
    sd_bus_message_unref(message);
}

}  // namespace tezu::bridge
