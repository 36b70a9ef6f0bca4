#pragma once

#include "platform/SupportDefs.h"

// Two images of 256 colour-map indices each: image 0 for a module that is
// off, image 1 for one that is on.
extern const uint8 dispIcon[512];
