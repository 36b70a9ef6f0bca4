// PrefsWin: the small window in which the user edits the eight custom text
// rows of the two user pages. It reads the rows from the settings file, warns
// about a row longer than the module's 20 columns, and on OK sends all eight
// to the replicant in one 'pref' message. It never writes the file.
//
//   +-- Preferences ---------------------------------+
//   |  custom 1:                 custom 2:           |
//   | +-------------------+    +-------------------+ |
//   | | tl1               |    | tl5               | |
//   | | tl2               |    | tl6               | |
//   | | tl3               |    | tl7               | |
//   | | tl4               |    | tl8               | |
//   | +-------------------+    +-------------------+ |
//   |          [   OK   ]   [ Cancel ]               |
//   +------------------------------------------------+
#pragma once

#include "platform/Messenger.h"
#include "platform/Window.h"

class BTextControl;

// Message codes of the window.
enum : uint32 {
    kMsgPrefsType = fourcc("type"),  // a text field's text was committed
    kMsgPrefsOk = 0x6F6B,            // 'ok': two characters
    kMsgPrefsCancel = fourcc("cncl"),
};

class PrefsWin : public BWindow {
public:
    // Builds the window, fills it from the settings file and shows it. The
    // window owns itself from then on and is freed when it quits.
    explicit PrefsWin(const BMessenger& target);
    ~PrefsWin() override;

    void MessageReceived(BMessage* message) override;

    // Builds the view tree and fills the eight text fields.
    void InitViews();

    static constexpr int kFields = 8;
    static constexpr size_t kMaxText = 20;  // one module row

private:
    BMessenger messenger;  // the replicant
    BTextControl* fields[kFields] = {};
};
