// The visualization plug-in interface between a media player (the host) and
// the plug-ins it loads. The host side (tezu-vishost) and every plug-in
// include this one header, so both agree on the slot order of the virtual
// operations and on the byte layout of the records.
//
// The records are byte layouts, not C structs with natural alignment: the
// sample pointer sits at byte offset 28, which is not a multiple of 8 on a
// 64-bit machine. Every multi-byte field is therefore kept as bytes and read
// or written through memcpy, so no access is ever unaligned.
#pragma once

#include <cstddef>
#include <cstring>

#include "platform/SupportDefs.h"

// One audio buffer handed to Render: interleaved signed 16-bit samples,
// left then right. Bytes 0 to 27 are the host's own header fields, which no
// plug-in of ours reads; the host leaves them zero.
struct VisAudioInfoStruct {
    uint8 hostFields[28];
    uint8 sampleBytes[sizeof(const int16*)];  // const int16*: the sample buffer
    uint8 sampleCountBytes[sizeof(int32)];    // int32: samples (not frames) supplied

    const int16* samples() const {
        const int16* p = nullptr;
        std::memcpy(&p, sampleBytes, sizeof p);
        return p;
    }
    void setSamples(const int16* p) { std::memcpy(sampleBytes, &p, sizeof p); }
    // How many int16 values the buffer holds; a plug-in never reads past them.
    int32 sampleCount() const {
        int32 n = 0;
        std::memcpy(&n, sampleCountBytes, sizeof n);
        return n;
    }
    void setSampleCount(int32 n) { std::memcpy(sampleCountBytes, &n, sizeof n); }
};

// What the host says about the song. Only the byte at offset 127 has a
// meaning for our plug-in: nonzero while sound plays, zero when it stopped.
struct SongInfoStruct {
    uint8 hostFields[127];
    uint8 playing;
};

// Drawing into a host window. Our host never calls Draw; the record exists
// so the slot has its argument type.
struct VisGUIInfoStruct {
    uint8 hostFields[32];
};

static_assert(offsetof(VisAudioInfoStruct, sampleBytes) == 28);
static_assert(offsetof(VisAudioInfoStruct, sampleCountBytes) == 28 + sizeof(const int16*));
static_assert(offsetof(SongInfoStruct, playing) == 127);
static_assert(sizeof(SongInfoStruct) == 128);
static_assert(alignof(VisAudioInfoStruct) == 1 && alignof(SongInfoStruct) == 1);

class VisualizationPlugin {
public:
    virtual ~VisualizationPlugin() {}
    virtual bool Init() = 0;
    virtual void Cleanup() = 0;
    virtual bool About(bool) = 0;
    virtual bool Prefs(bool) = 0;
    virtual uint32 GetFlags() = 0;
    virtual void SongInfo(SongInfoStruct* info) = 0;
    virtual bool Render(const VisAudioInfoStruct* info) = 0;
    virtual bool Draw(VisGUIInfoStruct* info) { return false; }

    // Filled in by the plug-in's constructor; the host only shows the names.
    const char* shortName = nullptr;
    const char* longName = nullptr;
    uint32 hostValue = 0;
    uint8 hostByte = 0;
};

// The one function a plug-in file exports, with C linkage. It stores the
// interface version (1) in *version and returns a new plug-in object, which
// the host owns and destroys through the virtual destructor.
using NewPluginFunc = VisualizationPlugin* (*)(uint32* version);
constexpr const char* kNewPluginSymbol = "NewPlugin";
