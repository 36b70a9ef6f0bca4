/*
 * Picks the port and rate out of settings lines and reports the first value it cannot accept.
 * parseSettings cuts a byte block into lines and passes them in order to applySettingsLine, which
 * stores an accepted value in the caller's PortSettings; the plug-in's readConfig calls that same
 * function with lines it reads itself. A repeated setting overrides the earlier one, and alertText
 * turns the result into the words to show.
 */
#include "plugin/PluginSettings.h"

#include <algorithm>
#include <cstring>

namespace tezu::plugin {

namespace {

bool startsWith(const char* text, size_t length, const char* prefix) {
    size_t n = std::strlen(prefix);
    return length >= n && std::memcmp(text, prefix, n) == 0;
}

// True when `value` stands at `text` and is followed by the end of the
// line or a space.
bool valueIs(const char* text, size_t length, const char* value) {
    size_t n = std::strlen(value);
    // Reading text[n] stays inside the line because startsWith has proved length >= n and the case
    // length == n is settled first.
    return startsWith(text, length, value) && (length == n || text[n] == ' ');
}

}  // namespace

SettingsResult applySettingsLine(const char* line, size_t length, PortSettings* settings) {
    length = std::min(length, kLineBufferSize - 1);
    length = static_cast<size_t>(std::find(line, line + length, '\0') - line);
    if (length == 0 || line[0] == '#' || line[0] == ' ') {
        return SettingsResult::ok;
    }
    if (startsWith(line, length, "ser:")) {
        const char* value = line + 4;
        size_t rest = length - 4;
        // One digit, then the end or a space: "ser:3 x" sets 3, while "ser:", "ser:0" and "ser:12"
        // give badPort.
        if (rest >= 1 && value[0] >= '1' && value[0] <= '4' && (rest == 1 || value[1] == ' ')) {
            settings->serialport = value[0] - '0';
            return SettingsResult::ok;
        }
        return SettingsResult::badPort;
    }
    if (startsWith(line, length, "baud:")) {
        const char* value = line + 5;
        size_t rest = length - 5;
        // The check on the following character matters here: "baud:96000" begins with "9600" but
        // still ends as badBaud.
        if (valueIs(value, rest, "19200")) {
            settings->baudrate = 19200;
            return SettingsResult::ok;
        }
        if (valueIs(value, rest, "9600")) {
            settings->baudrate = 9600;
            return SettingsResult::ok;
        }
        return SettingsResult::badBaud;
    }
    return SettingsResult::ok;
}

SettingsResult parseSettings(const uint8* data, size_t size, PortSettings* settings) {
    const char* text = reinterpret_cast<const char*>(data);
    size_t pos = 0;
    while (pos < size) {
        const char* start = text + pos;
        const void* feed = std::memchr(start, '\n', size - pos);
        size_t lineLength =
            feed ? static_cast<size_t>(static_cast<const char*>(feed) - start) : size - pos;
        // Only the first 1023 bytes reach the buffer; the rest of the line
        // up to its line feed is skipped, never taken as a line of its own.
        SettingsResult result =
            applySettingsLine(start, std::min(lineLength, kLineBufferSize - 1), settings);
        if (result != SettingsResult::ok) {
            return result;
        }
        // Advances by the full line, not the shortened one: a 1500-byte line with its feed moves
        // pos by 1501. A last line without a feed brings pos to size and ends the loop.
        pos += lineLength + (feed ? 1 : 0);
    }
    return SettingsResult::ok;
}

const char* alertText(SettingsResult result) {
    switch (result) {
        case SettingsResult::badPort:
            return kPortLineAlert;
        case SettingsResult::badBaud:
            return kBaudLineAlert;
        case SettingsResult::ok:
            break;
    }
    return "";
}

}  // namespace tezu::plugin
