// How a player's properties come off the bus: the readers of one variant
// at a reader's position, and of the property maps of the Player
// interface (the reply to GetAll, the body of PropertiesChanged) into what
// the bridge knows of the player.
#pragma once

#include "bridge/PlayerState.h"
#include "platform/DBusMessage.h"

namespace tezu::bridge {

// Reads a variant holding any D-Bus number into `out`. The variant is
// consumed whatever it holds; a value that is not a number, or not finite,
// is reported as absent.
bool readNumber(dbus::Reader& r, double* out);

// A position in microseconds from a player's number: never below 0, and
// never past what 64 bits hold.
int64 positionFromNumber(double us);

// Reads an a{sv} of Player properties into `p` at `now`. True when they
// bear on where the position stands (the playback status, a new song), so
// that it is read again. `sawPosition`, when given, is set when the map
// carried the position itself.
bool applyProperties(dbus::Reader& r, PlayerState* p, bigtime_t now, bool* sawPosition);

}  // namespace tezu::bridge
