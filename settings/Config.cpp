// readConfig and writeConfig: the settings file in the user's settings
// folder, read once per attachment and written whole on Exit and after new
// custom text. Neither shows anything to the user: a missing folder or an
// unreadable file leaves the state record as it is. What could not be read
// or saved is said once on the host's standard error, so a user who finds
// the settings gone can learn why.
//
// Only a regular file is read or written: a named pipe, a device or a
// folder in its place counts as a missing file for reading and is never
// written through.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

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

// One line on standard error for each problem, said once: the same
// problem again says nothing; once it has gone (a save that works again),
// it is said anew when it comes back.
class ProblemLine {
public:
    void say(const std::string& line) {
        if (line != last_) {
            std::fprintf(stderr, "%s\n", line.c_str());
            last_ = line;
        }
    }
    void clear() { last_.clear(); }

private:
    std::string last_;
};

// Touched only on the tray window's thread, like the state record.
ProblemLine readProblem;
ProblemLine saveProblem;

std::string shownPath() {
    return tezu::kit::displayPath(tezu::kit::settingsFilePath());
}

// A missing or empty file gets the default contents. A file that is there
// with contents is left alone, also when it cannot be written.
void createDefaultFile(const BDirectory& dir) {
    struct stat st {};
    std::string path = tezu::kit::settingsFilePath();
    if (::stat(path.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_size > 0)) {
        return;  // the reader says what is wrong with a file that is not regular
    }
    BFile file(&dir, tezu::kit::kSettingsLeaf, B_READ_WRITE | B_CREATE_FILE);
    if (file.InitCheck() == B_BAD_TYPE) {
        return;
    }
    std::string why = file.InitCheck() != B_OK ? file.LastError() : std::string();
    off_t size = 0;
    if (why.empty() && (file.GetSize(&size) != B_OK || size == 0)) {
        const Image& image = defaultImage();
        ssize_t written = file.WriteAt(0, image.data(), image.size());
        if (written < 0) {
            why = strstatus(status_t(written));
        } else if (size_t(written) != image.size()) {
            why = "only " + std::to_string(written) + " of " + std::to_string(image.size()) +
                  " bytes were written";
        }
    }
    if (!why.empty()) {
        readProblem.say("Tezu: cannot create the settings file " + shownPath() + ": " + why);
    }
}

}  // namespace

void Tezu::readConfig() {
    BDirectory dir(tezu::kit::settingsDirectory().c_str());
    if (dir.InitCheck() != B_OK) {
        return;  // no settings folder: nothing is created, nothing read
    }
    createDefaultFile(dir);

    LineReader reader(tezu::kit::settingsFilePath().c_str());
    if (!reader.IsOpen()) {
        if (reader.InitCheck() != B_ENTRY_NOT_FOUND) {
            readProblem.say("Tezu: cannot read settings from " + shownPath() + ": " +
                            reader.LastError() + "; the settings stay as they were");
        }
        return;
    }
    Values values = fromState();
    char line[kLineBufferSize];
    int linesRead = 0;
    // Lines after the 24th change nothing, so reading stops there.
    for (int n = 1; n <= kLineCount; ++n) {
        std::memset(line, 0, sizeof line);
        size_t length = 0;
        if (!reader.getline(line, sizeof line, &length)) {
            break;
        }
        applySettingsLine(n, line, length, values);
        linesRead = n;
    }
    toState(values);
    if (linesRead < kLineCount) {
        // A file cut short (a full disk, a copy that stopped): the settings
        // of the missing lines keep their in-memory defaults, which turns
        // pages off without a word on the module.
        bool cut = linesRead > 0 && !reader.LastLineEnded();
        int firstMissing = linesRead + 1;
        std::string where = cut ? "ends in the middle of line " + std::to_string(linesRead)
                                : "ends after line " + std::to_string(linesRead);
        readProblem.say("Tezu: the settings file " + shownPath() + " " + where + " of " +
                        std::to_string(kLineCount) + ": lines " + std::to_string(firstMissing) +
                        " to " + std::to_string(kLineCount) +
                        " are missing and their settings keep the built-in values");
    } else {
        readProblem.clear();
    }
}

void Tezu::writeConfig() {
    auto failed = [](const std::string& why) {
        saveProblem.say("Tezu: cannot save settings to " + shownPath() + ": " + why +
                        "; changes stay in memory");
    };
    BDirectory dir(tezu::kit::settingsDirectory().c_str());
    if (dir.InitCheck() != B_OK) {
        failed(strstatus(dir.InitCheck()));
        return;
    }
    BFile file(&dir, tezu::kit::kSettingsLeaf, B_READ_WRITE | B_CREATE_FILE);
    if (file.InitCheck() != B_OK) {
        failed(file.LastError());
        return;
    }
    // One write of the whole image at the start; the file is not truncated,
    // so anything beyond the image stays.
    Image image = writeImage(fromState());
    ssize_t written = file.WriteAt(0, image.data(), image.size());
    if (written < 0) {
        failed(strstatus(status_t(written)));
    } else if (size_t(written) != image.size()) {
        failed("only " + std::to_string(written) + " of " + std::to_string(image.size()) +
               " bytes were written");
    } else {
        saveProblem.clear();
    }
}
