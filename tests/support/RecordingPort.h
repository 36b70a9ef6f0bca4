// A serial port that keeps every write, so tests see exactly which bytes
// went out in which write call.
#pragma once

#include <vector>

#include "platform/SerialPort.h"

class RecordingPort : public BSerialPort {
public:
    ssize_t Write(const void* data, size_t size) override {
        auto* p = static_cast<const uint8*>(data);
        writes.emplace_back(p, p + size);
        return static_cast<ssize_t>(size);
    }
    std::vector<uint8> all() const {
        std::vector<uint8> out;
        for (auto& w : writes) {
            out.insert(out.end(), w.begin(), w.end());
        }
        return out;
    }
    void clear() { writes.clear(); }
    std::vector<std::vector<uint8>> writes;
};
