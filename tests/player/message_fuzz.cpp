// Fuzz target over what a peer can send the player link: the raw record,
// and a flattened message as the mailbox and the bridge take it in (the
// mailbox's own MessageReceived, and the bridge's reading of commands 800
// to 810 with the file URI it builds).
#include <cstddef>
#include <cstdint>

#include "bridge/BridgeCommand.h"
#include "platform/Message.h"
#include "player/CLAFE_Receiver.h"
#include "player/FrontEndInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FrontEndInfo info;
    if (parseFrontEndInfo(data, size, &info)) {
        auto flat = flattenFrontEndInfo(info);
        FrontEndInfo again;
        if (!parseFrontEndInfo(flat.data(), flat.size(), &again) || again.totTime != info.totTime) {
            __builtin_trap();  // what was written must read back
        }
    }

    BMessage message;
    if (message.Unflatten(data, size, ":1.99") != B_OK) {
        return 0;
    }
    // The mailbox is never run here: its handler is called directly, on
    // this thread, as its looper would.
    // Other codes go to the looper's default handling, which may answer a
    // waiting sender: that needs a running looper, and is the kit's part.
    static CLAFE_Receiver* mailbox = new CLAFE_Receiver;
    if (message.what == kCLAmpInfo || message.what == kCLAmpHello) {
        mailbox->MessageReceived(&message);
    }
    if (mailbox->NewInfoAvailable()) {
        mailbox->GetInfo(&info);
    }
    tezu::bridge::BridgeCommand command = tezu::bridge::commandFromMessage(message);
    if (command.kind == tezu::bridge::CommandKind::OpenUri &&
        command.uri.rfind("file:///", 0) != 0) {
        __builtin_trap();  // only absolute file URIs leave the bridge
    }
    return 0;
}
