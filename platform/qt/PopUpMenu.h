// The pop-up menu: the backend's MenuEntry tree as a QMenu. It is shown
// without a nested event loop (popup(), not exec()), so the GUI thread goes
// on serving the tray and windows while the menu is open; the caller learns
// the outcome through `done`.
#pragma once

#include <QMenu>
#include <QPoint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/Display.h"

namespace tezu::qt {

// Fills `menu` with `entries`: submenus as QMenus, separators, disabled
// entries greyed; in a menu in radio mode the items form one exclusive
// group with the marked one checked (radio marks), elsewhere a marked item
// is checked (a check mark). `paths` receives the index path of every
// action that can be chosen. Labels are shown as written ('&' is not a
// mnemonic).
void fillMenu(QMenu* menu, const std::vector<display::MenuEntry>& entries, bool radio,
              const std::vector<int>& prefix, std::map<QAction*, std::vector<int>>& paths);

class PopUpMenu {
public:
    using Done = std::function<void(display::MenuChoice)>;

    PopUpMenu(const display::MenuRequest& request, Done done);
    ~PopUpMenu();
    PopUpMenu(const PopUpMenu&) = delete;
    PopUpMenu& operator=(const PopUpMenu&) = delete;

    // Opens the menu with its top-left corner at `where` (screen pixels).
    void popup(QPoint where);
    // Dismisses the menu, as Escape does.
    void dismiss();
    bool finished() const { return finished_; }
    QMenu* menu() const { return menu_.get(); }
    // The action at an index path, or null (for tests).
    QAction* actionAt(const std::vector<int>& path) const;

private:
    void finish(display::MenuChoice choice);

    std::unique_ptr<QMenu> menu_;
    std::map<QAction*, std::vector<int>> paths_;
    Done done_;
    bool finished_ = false;
};

// A label as Qt should show it: '&' doubled so it is not taken as a
// mnemonic, a tab (Qt's shortcut column) shown as a space.
QString menuLabel(const std::string& label);

}  // namespace tezu::qt
