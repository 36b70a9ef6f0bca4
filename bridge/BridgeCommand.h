// The player commands 800 to 810 as the bridge carries them out on an
// MPRIS player, and the file:// URI that command 800 opens.
#pragma once

#include <string>

#include "platform/SupportDefs.h"

class BMessage;

namespace tezu::bridge {

enum class CommandKind {
    None,       // nothing to do: unknown, malformed, or panning (810), which MPRIS lacks
    OpenUri,    // 800: OpenUri(uri)
    Previous,   // 801
    Play,       // 802
    Pause,      // 803
    Stop,       // 804
    Next,       // 805
    Quit,       // 807: org.mpris.MediaPlayer2.Quit
    SetVolume,  // 808: the Volume property
    SetRate,    // 809: the Rate property
};

struct BridgeCommand {
    CommandKind kind = CommandKind::None;
    std::string uri;     // OpenUri
    double value = 0.0;  // SetVolume (1.0 is full), SetRate (1.0 is normal)
};

// The command a message asks for. "Fade" has no MPRIS match and is not
// looked at. 808's "Slider" is the volume in percent (the bridge's records
// give it so); 809's is the speed on the player's raw scale. A message
// without the fields its command needs is no command.
BridgeCommand commandFromMessage(const BMessage& message);

// "file://" and the absolute path with every byte other than a letter, a
// digit, "-", ".", "_", "~" and "/" percent-encoded, so no name can smuggle
// in a query, a fragment or another scheme. Empty for a name that is empty
// or not absolute: the bridge does not know the sender's working folder.
std::string fileUri(const std::string& path);

}  // namespace tezu::bridge
