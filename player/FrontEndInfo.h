// FrontEndInfo: the player's 116-byte state record, little-endian, no
// header. One pure piece of code reads and writes it.
#pragma once

#include <array>
#include <cstddef>

#include "platform/SupportDefs.h"

struct FrontEndInfo {
    int32 spare0 = 0;
    int32 currTime = 0;  // elapsed time of the song, ms
    int32 totTime = 0;   // length of the song, ms
    char title[80] = {};
    bool isPlaying = false;  // also while paused
    bool isPaused = false;
    uint8 spare94[2] = {};
    int32 position = 0;
    int32 frequency = 0;
    int32 bitRate = 0;  // kbit/s
    int16 volume = 0;
    int16 speed = 0;  // the player's raw scale
    int16 panning = 0;
    bool stereo = false;
    bool fading = false;
};

constexpr size_t kFrontEndInfoSize = 116;

// Reads the first 116 bytes of `data`; false (and `info` untouched) when
// fewer than 116 bytes are given.
bool parseFrontEndInfo(const void* data, size_t size, FrontEndInfo* info);
// The record's 116 bytes.
std::array<uint8, kFrontEndInfoSize> flattenFrontEndInfo(const FrontEndInfo& info);
