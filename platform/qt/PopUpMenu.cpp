/*
 * Builds a QMenu tree from a request and gives at most one answer through the callback: the index
 * path of the chosen entry, or nullopt for a dismissal. fillMenu records a path for each action
 * that can be chosen, and the constructor connects these to finish(). Hiding, dismiss() and the
 * destructor lead there too, and the first call wins.
 */
#include "platform/qt/PopUpMenu.h"

#include <QActionGroup>
#include <QTimer>

namespace tezu::qt {

QString menuLabel(const std::string& label) {
    QString text = QString::fromStdString(label);
    // Qt takes '&' as a mnemonic mark and a tab as the start of the shortcut column, so "Cut &
    // Paste" becomes "Cut && Paste" to show as written.
    text.replace(QLatin1Char('&'), QLatin1String("&&"));
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return text;
}

void fillMenu(QMenu* menu, const std::vector<display::MenuEntry>& entries, bool radio,
              const std::vector<int>& prefix, std::map<QAction*, std::vector<int>>& paths) {
    // Made at the first radio entry, one for each menu level, so marks in a submenu do not clear
    // those of its parent.
    QActionGroup* group = nullptr;
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        std::vector<int> path = prefix;
        // Separators count as well: with one at index 1, the entry after it has index 2, as in the
        // request.
        path.push_back(int(i));
        if (entry.separator) {
            menu->addSeparator();
            continue;
        }
        // The action that opens a submenu gets no path, so it can never be reported as a choice.
        if (entry.isSubmenu || !entry.children.empty()) {
            QMenu* sub = menu->addMenu(menuLabel(entry.label));
            sub->setEnabled(entry.enabled);
            // The children say whether their own menu is in radio mode.
            bool subRadio = !entry.children.empty() && entry.children.front().radio;
            fillMenu(sub, entry.children, subRadio, path, paths);
            continue;
        }
        QAction* action = menu->addAction(menuLabel(entry.label));
        action->setEnabled(entry.enabled);
        if (radio || entry.radio) {
            if (!group) {
                group = new QActionGroup(menu);
                group->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
            }
            action->setCheckable(true);
            action->setActionGroup(group);
            action->setChecked(entry.marked);
        } else if (entry.marked) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        paths[action] = path;
    }
}

PopUpMenu::PopUpMenu(const display::MenuRequest& request, Done done)
    : menu_(std::make_unique<QMenu>()), done_(std::move(done)) {
    menu_->setTitle(QString::fromStdString(request.title));
    bool radio = request.radio || (!request.entries.empty() && request.entries.front().radio);
    fillMenu(menu_.get(), request.entries, radio, {}, paths_);
    for (auto& [action, path] : paths_) {
        QObject::connect(action, &QAction::triggered, menu_.get(),
                         [this, p = path] { finish(display::MenuChoice(p)); });
    }
    // A chosen item hides the menus first and is triggered right after, in
    // the same call; so a hide counts as a dismissal only when nothing was
    // chosen by the time the loop comes round.
    QObject::connect(menu_.get(), &QMenu::aboutToHide, menu_.get(), [this] {
        // The timer has the menu as its context, so when the menu is destroyed first, the lambda
        // does not run on a dead object.
        QTimer::singleShot(0, menu_.get(), [this] { finish(std::nullopt); });
    });
}

PopUpMenu::~PopUpMenu() {
    if (!finished_) {
        finish(std::nullopt);
    }
}

void PopUpMenu::popup(QPoint where) {
    menu_->popup(where);
}

void PopUpMenu::dismiss() {
    if (menu_->isVisible()) {
        menu_->hide();
    }
    // Answers at once; the call that hiding has queued then finds finished_ set and does nothing.
    finish(std::nullopt);
}

QAction* PopUpMenu::actionAt(const std::vector<int>& path) const {
    for (auto& [action, p] : paths_) {
        if (p == path) {
            return action;
        }
    }
    return nullptr;
}

void PopUpMenu::finish(display::MenuChoice choice) {
    if (finished_) {
        return;
    }
    finished_ = true;
    if (done_) {
        // The callback is moved to a local and no member is touched after the call. finished_ is
        // already set, so a finish() from inside it returns at once.
        auto done = std::move(done_);
        done_ = nullptr;
        done(std::move(choice));
    }
}

}  // namespace tezu::qt
