// The icon's pop-up menu: rebuilt at every click from the state record, run
// synchronously on the tray window's thread, and the chosen item's action.
//
//   About...
//   ---
//   LCD on / LCD off / Pause
//   ---
//   Settings > Comport    com1 .. com4
//              Baudrate   9600 bps, 19200 bps
//              ---
//              Brightness 0% .. 100% in steps of 5
//              Contrast   0% .. 100% in steps of 5
//              ---
//              Delay      3 sec .. 10 sec, 15 sec, 20 sec
//              Display    one check mark per page
//              ---
//              Other...   the preferences window
//   ---
//   Exit
//
// Items carry no messages: the action is found by comparing the item that
// Go returns with the pointers kept in the replicant.
#include "platform/Menu.h"

#include <cstdio>
#include <string>

#include "platform/Alert.h"
#include "platform/Messenger.h"
#include "replicant/State.h"
#include "replicant/Tezu.h"
#include "settings/PrefsWin.h"

namespace {

constexpr int kLevelStep = 5;
constexpr int kDelaySeconds[kDelayItems] = {3, 4, 5, 6, 7, 8, 9, 10, 15, 20};
constexpr int kBaudRates[kBaudrateItems] = {9600, 19200};

constexpr const char* kAboutText = "Tezumatic\nVersion: 0.4\n\nWritten by the Tezu developers";

// A plain item: a label, no message, no shortcut.
BMenuItem* addItem(BMenu* menu, const std::string& label) {
    auto* item = new BMenuItem(label.c_str(), nullptr, 0, 0);
    menu->AddItem(item);
    return item;
}

// The level (brightness or contrast) an item of those submenus stands for.
int levelOf(int index) {
    return index * kLevelStep;
}

// Index of the item for a level, or -1 when no item has that value.
int levelIndex(int32 level) {
    if (level < 0 || level > 100 || level % kLevelStep != 0) {
        return -1;
    }
    return int(level / kLevelStep);
}

int delayIndex(int32 seconds) {
    for (int i = 0; i < kDelayItems; ++i) {
        if (kDelaySeconds[i] == seconds) {
            return i;
        }
    }
    return -1;
}

template <size_t N>
int indexOf(BMenuItem* const (&items)[N], const BMenuItem* chosen) {
    for (size_t i = 0; i < N; ++i) {
        if (items[i] == chosen) {
            return int(i);
        }
    }
    return -1;
}

}  // namespace

void Tezu::buildMenu() {
    // One tree at a time: the previous click's goes first, with every item
    // and submenu it owns.
    menu.reset();
    settingsMenu = comMenu = baudMenu = brightnessMenu = contrastMenu = delayMenu = displayMenu =
        nullptr;

    comMenu = new BMenu("Comport", B_ITEMS_IN_COLUMN);
    for (int i = 0; i < kComportItems; ++i) {
        comItems[i] = addItem(comMenu, "com" + std::to_string(i + 1));
    }
    baudMenu = new BMenu("Baudrate", B_ITEMS_IN_COLUMN);
    for (int i = 0; i < kBaudrateItems; ++i) {
        baudItems[i] = addItem(baudMenu, std::to_string(kBaudRates[i]) + " bps");
    }
    brightnessMenu = new BMenu("Brightness", B_ITEMS_IN_COLUMN);
    for (int i = 0; i < kLevelItems; ++i) {
        brightnessItems[i] = addItem(brightnessMenu, std::to_string(levelOf(i)) + "%");
    }
    contrastMenu = new BMenu("Contrast", B_ITEMS_IN_COLUMN);
    for (int i = 0; i < kLevelItems; ++i) {
        contrastItems[i] = addItem(contrastMenu, std::to_string(levelOf(i)) + "%");
    }
    delayMenu = new BMenu("Delay", B_ITEMS_IN_COLUMN);
    for (int i = 0; i < kDelayItems; ++i) {
        delayItems[i] = addItem(delayMenu, std::to_string(kDelaySeconds[i]) + " sec");
    }
    displayMenu = new BMenu("Display", B_ITEMS_IN_COLUMN);
    for (int i = 0; i < kDisplayItems; ++i) {
        displayItems[i] = addItem(displayMenu, pageName(i + 1));
    }

    settingsMenu = new BMenu("Settings", B_ITEMS_IN_COLUMN);
    settingsMenu->AddItem(comMenu);
    settingsMenu->AddItem(baudMenu);
    settingsMenu->AddSeparatorItem();
    settingsMenu->AddItem(brightnessMenu);
    settingsMenu->AddItem(contrastMenu);
    settingsMenu->AddSeparatorItem();
    settingsMenu->AddItem(delayMenu);
    settingsMenu->AddItem(displayMenu);
    settingsMenu->AddSeparatorItem();
    otherItem = addItem(settingsMenu, "Other...");

    menu = std::make_unique<BPopUpMenu>("Tezu", true, true, B_ITEMS_IN_COLUMN);
    aboutItem = addItem(menu.get(), "About...");
    menu->AddSeparatorItem();
    lcdOnItem = addItem(menu.get(), "LCD on");
    lcdOffItem = addItem(menu.get(), "LCD off");
    pauseItem = addItem(menu.get(), "Pause");
    menu->AddSeparatorItem();
    menu->AddItem(settingsMenu);
    menu->AddSeparatorItem();
    exitItem = addItem(menu.get(), "Exit");

    // Marks: the item whose value is the current setting; a value that no
    // item has (a hand-edited file) leaves its submenu without a mark.
    if (serialport >= 1 && serialport <= kComportItems) {
        comItems[serialport - 1]->SetMarked(true);
    }
    for (int i = 0; i < kBaudrateItems; ++i) {
        if (baudrate == kBaudRates[i]) {
            baudItems[i]->SetMarked(true);
        }
    }
    if (int i = levelIndex(brightness); i >= 0) {
        brightnessItems[i]->SetMarked(true);
    }
    if (int i = levelIndex(contrast); i >= 0) {
        contrastItems[i]->SetMarked(true);
    }
    if (int i = delayIndex(toggletime); i >= 0) {
        delayItems[i]->SetMarked(true);
    }
    for (int page = 1; page <= kDisplayItems; ++page) {
        displayItems[page - 1]->SetMarked(pageFlag(page));
    }

    // The module's three switches only make sense while the link is up.
    lcdOnItem->SetEnabled(running && dispState == 0);
    lcdOffItem->SetEnabled(running && dispState == 1);
    pauseItem->SetEnabled(running && dispState == 1);
    pauseItem->SetMarked(running && paused);
}

void Tezu::showAbout() {
    auto* about =
        new BAlert("Tezu", kAboutText, "OK", nullptr, nullptr, B_WIDTH_AS_USUAL, B_INFO_ALERT);
    about->Go();
}

void Tezu::MouseDown(BPoint where) {
    buildMenu();
    BMenuItem* chosen = menu->Go(ConvertToScreen(where), false, false, false);
    if (!chosen) {
        return;
    }

    if (chosen == aboutItem) {
        showAbout();
    } else if (chosen == lcdOnItem) {
        wakeup();
    } else if (chosen == lcdOffItem) {
        standby();
    } else if (chosen == pauseItem) {
        // The mark shows `paused`, so this toggles the cycle's hold.
        paused = !pauseItem->IsMarked();
    } else if (int i = indexOf(comItems, chosen); i >= 0) {
        serialport = i + 1;
        run();
    } else if (int i = indexOf(baudItems, chosen); i >= 0) {
        baudrate = kBaudRates[i];
        run();
    } else if (int i = indexOf(brightnessItems, chosen); i >= 0) {
        brightness = levelOf(i);
        run();
    } else if (int i = indexOf(contrastItems, chosen); i >= 0) {
        contrast = levelOf(i);
        run();
    } else if (int i = indexOf(delayItems, chosen); i >= 0) {
        toggletime = kDelaySeconds[i];
        run();
    } else if (int i = indexOf(displayItems, chosen); i >= 0) {
        // The cycle sees the change at its next step; nothing restarts.
        pageFlag(i + 1) = !pageFlag(i + 1);
    } else if (chosen == otherItem) {
        // The window owns itself from here on and quits on OK, Cancel or
        // its close box.
        new PrefsWin(BMessenger(this));
    } else if (chosen == exitItem) {
        quit();
    }
    followState(true);
}
