#include "settings/PrefsWin.h"

#include <cstring>
#include <string>

#include "platform/Alert.h"
#include "platform/Box.h"
#include "platform/Button.h"
#include "platform/Controls.h"
#include "platform/File.h"
#include "platform/StringView.h"
#include "platform/TextControl.h"
#include "replicant/Tezu.h"
#include "settings/SettingsFile.h"

namespace {

constexpr int kFirstCustomLine = 17;  // lines 17 to 24 hold tl1 to tl8
constexpr const char* kPlaceholders[4] = {"line1", "line2", "line3", "line4"};
constexpr const char* kFieldsHelp = "Fields such as {time}, {ip} or {cpu} show live values.";

}  // namespace

PrefsWin::PrefsWin(const BMessenger& target)
    : BWindow(BRect(200, 200, 600, 400), "Preferences", B_FLOATING_WINDOW_LOOK,
              B_NORMAL_WINDOW_FEEL, B_ASYNCHRONOUS_CONTROLS | B_NOT_ZOOMABLE | B_NOT_RESIZABLE,
              B_CURRENT_WORKSPACE),
      messenger(target) {
    InitViews();
    Show();
}

PrefsWin::~PrefsWin() = default;

void PrefsWin::InitViews() {
    auto* background = new BView(BRect(0, 0, 400, 200), "mainframe", B_FOLLOW_ALL, B_WILL_DRAW);
    background->SetViewColor(230, 230, 230, 255);
    AddChild(background);

    background->AddChild(new BStringView(BRect(20, 20, 125, 35), "custom1",
                                         "custom 1:", B_FOLLOW_RIGHT | B_FOLLOW_TOP, B_WILL_DRAW));
    background->AddChild(new BStringView(BRect(220, 20, 325, 35), "custom2",
                                         "custom 2:", B_FOLLOW_RIGHT | B_FOLLOW_TOP, B_WILL_DRAW));
    constexpr uint32 boxFlags = B_WILL_DRAW | B_FRAME_EVENTS | B_NAVIGABLE_JUMP;
    BBox* boxes[2] = {
        new BBox(BRect(7, 40, 191, 138), nullptr, B_FOLLOW_LEFT | B_FOLLOW_TOP, boxFlags,
                 B_FANCY_BORDER),
        new BBox(BRect(207, 40, 391, 138), nullptr, B_FOLLOW_LEFT | B_FOLLOW_TOP, boxFlags,
                 B_FANCY_BORDER),
    };
    background->AddChild(boxes[0]);
    background->AddChild(boxes[1]);

    // Both boxes start with the same placeholders; they stay only when the
    // settings file cannot be read.
    for (int k = 0; k < kFields; ++k) {
        int row = k % 4;
        std::string name = "tl" + std::to_string(k + 1);
        BRect frame(8, 8 + 20 * row, 175, 28 + 20 * row);
        fields[k] = new BTextControl(frame, name.c_str(), nullptr, kPlaceholders[row],
                                     new BMessage(kMsgPrefsType), B_FOLLOW_LEFT | B_FOLLOW_TOP,
                                     B_WILL_DRAW | B_NAVIGABLE);
        boxes[k / 4]->AddChild(fields[k]);
    }

    // The file as readConfig reads it: a cleared 1024-byte buffer per line,
    // line feed as delimiter, to the end of the file. A row stored shorter
    // than 20 characters ends at its NUL; the spaces after that are filler.
    LineReader reader(tezu::kit::settingsFilePath().c_str());
    if (reader.IsOpen()) {
        char line[tezu::settings::kLineBufferSize];
        for (int n = 1;; ++n) {
            std::memset(line, 0, sizeof line);
            size_t length = 0;
            if (!reader.getline(line, sizeof line, &length)) {
                break;
            }
            if (n >= kFirstCustomLine && n < kFirstCustomLine + kFields) {
                fields[n - kFirstCustomLine]->SetText(
                    std::string(line, strnlen(line, length)).c_str());
            }
        }
    }

    auto* ok = new BButton(BRect(95, 160, 185, 185), "ok_button", "OK", new BMessage(kMsgPrefsOk),
                           B_FOLLOW_RIGHT | B_FOLLOW_TOP, B_WILL_DRAW | B_NAVIGABLE);
    ok->SetTarget(this);
    background->AddChild(ok);
    auto* cancel = new BButton(BRect(210, 160, 300, 185), "cancel_button", "Cancel",
                               new BMessage(kMsgPrefsCancel), B_FOLLOW_RIGHT | B_FOLLOW_TOP,
                               B_WILL_DRAW | B_NAVIGABLE);
    cancel->SetTarget(this);
    background->AddChild(cancel);

    // One line of help under the boxes, where the user types: the rest of
    // the window keeps its layout, and the line comes last so every other
    // view keeps its place in the tree.
    background->AddChild(new BStringView(BRect(8, 140, 392, 157), "fields_help", kFieldsHelp,
                                         B_FOLLOW_LEFT | B_FOLLOW_TOP, B_WILL_DRAW));
}

void PrefsWin::MessageReceived(BMessage* message) {
    switch (message->what) {
        case kMsgPrefsOk: {
            // All eight texts as they are, of any length: the replicant keeps
            // the first 20 bytes of each.
            BMessage prefs(kMsgPrefs);
            for (int k = 0; k < kFields; ++k) {
                prefs.AddString(("line" + std::to_string(k + 1)).c_str(), fields[k]->Text());
            }
            if (messenger.IsValid()) {
                messenger.SendMessage(&prefs, BMessenger(), B_INFINITE_TIMEOUT);
            }
            Quit();
            break;
        }
        case kMsgPrefsCancel:
            Quit();
            break;
        case kMsgPrefsType:
            // Only a warning: the text stays as typed, and OK still sends it.
            for (int k = 0; k < kFields; ++k) {
                if (std::strlen(fields[k]->Text()) > kMaxText) {
                    auto* alert = new BAlert("Tezu", "Too many characters (max. 20)", "OK", nullptr,
                                             nullptr, B_WIDTH_AS_USUAL, B_INFO_ALERT);
                    alert->Go();
                    break;
                }
            }
            break;
        default:
            // The display's requests (walk the views, type, press) first.
            if (!tezu::controls::handleWindowRequest(this, message)) {
                BWindow::MessageReceived(message);
            }
            break;
    }
}
