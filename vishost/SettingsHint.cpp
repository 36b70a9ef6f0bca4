/*
 * Builds the one-line message about the settings file for three cases: no content, a line the
 * plug-in's parser rejects, and lines that are absent. For content that was read, parseSettings
 * decides which case holds, and the positional lines serve only to pick the values to suggest.
 * When both values are present the result is an empty string.
 */
#include "vishost/SettingsHint.h"

#include "plugin/PluginSettings.h"

namespace tezu::vishost {

namespace {

struct Suggestion {
    std::string port = "ser:1";
    std::string baud = "baud:19200";
};

// The program's file keeps the port as a digit on line 2 and the rate as
// "h" (19200) or "l" (9600) on line 3, below its header line.
Suggestion suggestionFrom(const std::string& content) {
    Suggestion s;
    // rfind with position 0 matches only at the very start, so content without the header keeps
    // both defaults.
    if (content.rfind("#Tezu-settings", 0) != 0) {
        return s;
    }
    size_t line2 = content.find('\n');
    if (line2 == std::string::npos || line2 + 1 >= content.size()) {
        return s;
    }
    char port = content[line2 + 1];
    if (port >= '1' && port <= '4') {
        s.port = std::string("ser:") + port;
    }
    size_t line3 = content.find('\n', line2 + 1);
    if (line3 != std::string::npos && line3 + 1 < content.size()) {
        if (content[line3 + 1] == 'l') {
            s.baud = "baud:9600";
        } else if (content[line3 + 1] == 'h') {
            s.baud = "baud:19200";
        }
    }
    return s;
}

// Inside single quotes a shell takes everything literally except the quote itself, so each one
// closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

}  // namespace

std::string settingsHint(const std::string& path, const std::optional<std::string>& content) {
    const std::string prefix = "tezu-vishost: ";
    if (!content) {
        Suggestion s;
        return prefix + "there is no settings file " + path +
               ": start tezu once to create it, then add the lines \"" + s.port + "\" and \"" +
               s.baud + "\" at its end";
    }
    plugin::PortSettings found;
    auto result = plugin::parseSettings(reinterpret_cast<const uint8*>(content->data()),
                                        content->size(), &found);
    if (result == plugin::SettingsResult::badPort) {
        return prefix + "a \"ser:\" line in " + path +
               " is wrong: it takes 1, 2, 3 or 4, as in \"ser:1\"";
    }
    if (result == plugin::SettingsResult::badBaud) {
        return prefix + "a \"baud:\" line in " + path +
               " is wrong: it takes 9600 or 19200, as in \"baud:19200\"";
    }
    Suggestion s = suggestionFrom(*content);
    // A zero left in found counts as a line that was not given.
    bool needPort = found.serialport == 0;
    bool needBaud = found.baudrate == 0;
    if (!needPort && !needBaud) {
        return {};
    }
    // The program's file ends in NUL bytes without a line feed: a line
    // appended right after them would start with NULs and count as empty.
    std::string lines =
        std::string(needPort ? "\\n" + s.port : "") + (needBaud ? "\\n" + s.baud : "");
    std::string what = needPort && needBaud ? "the lines \"" + s.port + "\" and \"" + s.baud + "\""
                                            : "the line \"" + (needPort ? s.port : s.baud) + "\"";
    return prefix + "the VU meter takes its port and rate from lines of their own: add " + what +
           " at the end of " + path + ", each on a new line, for example with: printf '" + lines +
           "\\n' >> " + shellQuoted(path);
}

}  // namespace tezu::vishost
