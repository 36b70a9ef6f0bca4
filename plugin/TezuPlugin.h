// TezuPlugin: the visualization plug-in that draws a two-channel VU meter
// on the module while the host plays. It opens the serial port on its own,
// with the port and rate of the settings file's "ser:" and "baud:" lines.
//
//   +--------------------+
//   |    ::vu-meter::    |
//   |L ################  |   left bar, columns 2 to 19
//   |R ##########        |   right bar
//   |                    |
//   +--------------------+
#pragma once

#include <memory>

#include "platform/SerialPort.h"
#include "plugin/VisualizationPlugin.h"

class TezuPlugin : public VisualizationPlugin {
public:
    TezuPlugin();
    ~TezuPlugin() override;

    bool Init() override;
    void Cleanup() override;
    bool About(bool) override;
    bool Prefs(bool) override;
    uint32 GetFlags() override;
    void SongInfo(SongInfoStruct* info) override;
    bool Render(const VisAudioInfoStruct* info) override;

    bool readConfig();
    bool openCom(int number);
    bool setBaudRate(int rate);

    // One buffer's levels and bars; `count` values are read from `samples`.
    void drawVUMeter(const short* samples, long count);
    // Runs both bars down to zero, one level every 10 ms.
    void drawVUMeterFallback();

private:
    void serviceLine();
    void drawBars(uint32 left, uint32 right);
    void drawFrame();

    // Null until Init creates it; Cleanup releases it, which closes the port.
    std::unique_ptr<BSerialPort> port;
};

// The plug-in file's entry point.
extern "C" __attribute__((visibility("default"))) VisualizationPlugin* NewPlugin(uint32* version);
