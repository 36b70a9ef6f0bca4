// Any bytes as the settings file: the reader ends, reads nothing outside
// the input and only ever yields a port of 1 to 4 and a rate of 9600 or
// 19200 (or leaves them unset).
#include <cstdlib>

#include "plugin/PluginSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tezu::plugin::PortSettings settings;
    auto result = tezu::plugin::parseSettings(data, size, &settings);
    bool portOk = settings.serialport >= 0 && settings.serialport <= 4;
    bool rateOk = settings.baudrate == 0 || settings.baudrate == 9600 || settings.baudrate == 19200;
    if (!portOk || !rateOk) {
        std::abort();
    }
    if (result != tezu::plugin::SettingsResult::ok && *tezu::plugin::alertText(result) == '\0') {
        std::abort();
    }
    return 0;
}
