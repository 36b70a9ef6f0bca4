// readConfig and writeConfig: the settings file in the user's settings
// folder, read once per attachment and written whole on Exit and after new
// custom text. Neither reports anything: a missing folder or an unreadable
// file leaves the state record as it is.
#include <cstring>

#include "platform/File.h"
#include "replicant/State.h"
#include "replicant/Tezu.h"
#include "settings/SettingsFile.h"

using namespace tezu::settings;

namespace {

Values fromState() {
    Values values;
    values.serialport = serialport;
    values.baudrate = baudrate;
    values.brightness = brightness;
    values.contrast = contrast;
    values.toggletime = toggletime;
    for (int page = 1; page <= kPageCount; ++page) {
        values.pages[page - 1] = pageFlag(page);
    }
    for (int k = 0; k < kCustomLines; ++k) {
        std::memcpy(values.lines[k], customLine(k), kCustomLength);
    }
    return values;
}

void toState(const Values& values) {
    serialport = values.serialport;
    baudrate = values.baudrate;
    brightness = values.brightness;
    contrast = values.contrast;
    toggletime = values.toggletime;
    for (int page = 1; page <= kPageCount; ++page) {
        pageFlag(page) = values.pages[page - 1];
    }
    for (int k = 0; k < kCustomLines; ++k) {
        std::memcpy(customLine(k), values.lines[k], kCustomLength);
    }
}

}  // namespace

void Tezu::readConfig() {
    BDirectory dir(tezu::kit::settingsDirectory().c_str());
    if (dir.InitCheck() != B_OK) {
        return;  // no settings folder: nothing is created, nothing read
    }
    {
        // A missing file is created here; a missing or empty one gets the
        // default contents. A file that cannot be opened for writing is
        // still read below.
        BFile file(&dir, tezu::kit::kSettingsLeaf, B_READ_WRITE | B_CREATE_FILE);
        off_t size = 0;
        if (file.GetSize(&size) != B_OK) {
            size = 0;
        }
        if (size == 0) {
            const Image& image = defaultImage();
            file.WriteAt(0, image.data(), image.size());
        }
    }

    LineReader reader(tezu::kit::settingsFilePath().c_str());
    if (!reader.IsOpen()) {
        return;
    }
    Values values = fromState();
    char line[kLineBufferSize];
    // Lines after the 24th change nothing, so reading stops there.
    for (int n = 1; n <= kLineCount; ++n) {
        std::memset(line, 0, sizeof line);
        size_t length = 0;
        if (!reader.getline(line, sizeof line, &length)) {
            break;
        }
        applySettingsLine(n, line, length, values);
    }
    toState(values);
}

void Tezu::writeConfig() {
    BDirectory dir(tezu::kit::settingsDirectory().c_str());
    if (dir.InitCheck() != B_OK) {
        return;
    }
    BFile file(&dir, tezu::kit::kSettingsLeaf, B_READ_WRITE | B_CREATE_FILE);
    if (file.InitCheck() != B_OK) {
        return;
    }
    // One write of the whole image at the start; the file is not truncated,
    // so anything beyond the image stays.
    Image image = writeImage(fromState());
    file.WriteAt(0, image.data(), image.size());
}
