#include "platform/qt/QtBackend.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/qt/AlertBox.h"
#include "platform/qt/DBusMenu.h"
#include "platform/qt/IconImage.h"
#include "platform/qt/PopUpMenu.h"
#include "platform/qt/WindowWidget.h"

namespace tezu::qt {

namespace {

// The answer to a blocking request, handed from the GUI thread to the
// waiting looper. The GUI side holds an Answer; if the last copy of it goes
// unanswered (the loop ends first), the waiter gets `fallback`.
template <typename T>
class Answer {
public:
    struct Slot {
        std::mutex lock;
        std::condition_variable ready;
        std::optional<T> value;
    };

    Answer(std::shared_ptr<Slot> slot, T fallback)
        : slot_(std::move(slot)), fallback_(std::move(fallback)) {}
    ~Answer() { set(std::move(fallback_)); }
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;

    void set(T value) {
        std::lock_guard lock(slot_->lock);
        if (!slot_->value) {
            slot_->value = std::move(value);
            slot_->ready.notify_all();
        }
    }

    static T wait(const std::shared_ptr<Slot>& slot) {
        std::unique_lock lock(slot->lock);
        slot->ready.wait(lock, [&] { return slot->value.has_value(); });
        return std::move(*slot->value);
    }

private:
    std::shared_ptr<Slot> slot_;
    T fallback_;
};

// Releases a finished menu or box on a later turn of the loop: it is in the
// middle of its own signal when it finishes.
template <typename T>
void releaseLater(std::unique_ptr<T>& owner) {
    if (!owner) {
        return;
    }
    std::shared_ptr<T> retired(std::move(owner));
    QTimer::singleShot(0, QCoreApplication::instance(), [retired] {});
}

// The backends alive. A host keeps its backend until the process ends, and
// then it goes with the kit's own statics, after Qt's globals and libraries
// have been finalised: too late to end Qt cleanly, and the GUI thread
// would go on using them meanwhile. So Qt is ended on the GUI thread as
// the process begins to exit: the first thing exit() does is to destroy the
// calling thread's thread-local objects, and the main thread holds one that
// ends it. Exit handlers (registered again when a feature of Qt is first
// used, so they come after Qt's lazily made globals) and the finalising of
// this library, which is before Qt's, are there for a factory called on
// another thread.
struct Live {
    std::mutex lock;
    std::vector<QtBackend*> backends;
};

Live& live() {
    static Live* l = new Live;  // never destroyed: it outlives every backend
    return *l;
}

void stopLiveBackends() {
    std::vector<QtBackend*> backends;
    {
        std::lock_guard lock(live().lock);
        backends = live().backends;
    }
    for (QtBackend* b : backends) {
        b->shutDown();
    }
}

struct FinalisedWithThisLibrary {
    ~FinalisedWithThisLibrary() { stopLiveBackends(); }
} finalisedWithThisLibrary;

struct EndsWithTheMainThread {
    ~EndsWithTheMainThread() { stopLiveBackends(); }
};

bool onMainThread() {
    return pid_t(syscall(SYS_gettid)) == getpid();
}

}  // namespace

QtBackend::QtBackend(const std::string& platforms) : gui_(platforms) {
    gui_.setTeardown([this] { teardown(); });
    {
        std::lock_guard lock(live().lock);
        live().backends.push_back(this);
    }
    if (gui_.ok()) {
        std::atexit(stopLiveBackends);
        if (onMainThread()) {
            static thread_local EndsWithTheMainThread watch;
            (void)&watch;
        }
    }
}

QtBackend::~QtBackend() {
    shutDown();
    std::lock_guard lock(live().lock);
    auto& all = live().backends;
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

void QtBackend::shutDown() {
    {
        std::lock_guard lock(callersLock_);
        closing_ = true;
    }
    // The Qt objects go on their own thread; whoever waits for an alert or
    // a menu is answered as if the user had closed it.
    gui_.stop();
    std::unique_lock lock(callersLock_);
    idle_.wait(lock, [this] { return callers_ == 0; });
}

void QtBackend::stopAtExit(int feature) {
    unsigned bit = 1u << feature;
    if (!(featuresUsed_ & bit)) {
        featuresUsed_ |= bit;
        std::atexit(stopLiveBackends);
    }
}

bool QtBackend::enter() {
    std::lock_guard lock(callersLock_);
    if (closing_) {
        return false;
    }
    ++callers_;
    return true;
}

void QtBackend::leave() {
    std::lock_guard lock(callersLock_);
    if (--callers_ == 0) {
        idle_.notify_all();
    }
}

namespace {
struct CallerScope {
    explicit CallerScope(bool entered, std::function<void()> leave)
        : entered(entered), leave(std::move(leave)) {}
    ~CallerScope() {
        if (entered) {
            leave();
        }
    }
    bool entered;
    std::function<void()> leave;
};
}  // namespace

void QtBackend::teardown() {
    // Whoever still waits for a menu or an alert gets "dismissed" / the
    // first button, as when the user closes it.
    popUp_.reset();
    alert_.reset();
    windows_.clear();
    trays_.clear();
    // Its pictures are Qt's: they go here, with QApplication still there,
    // not with the backend, which may be as late as the process's exit.
    theme_.reset();
}

int32 QtBackend::showAlert(const display::AlertRequest& request) {
    if (gui_.onGuiThread()) {
        std::fprintf(stderr, "tezu-qt: an alert from the GUI thread cannot wait for itself: %s\n",
                     request.text.c_str());
        return 0;
    }
    CallerScope scope(enter(), [this] { leave(); });
    if (!scope.entered) {
        return 0;
    }
    std::lock_guard modal(modal_);
    using A = Answer<int32>;
    auto slot = std::make_shared<A::Slot>();
    auto answer = std::make_shared<A>(slot, 0);
    bool posted = gui_.post([this, request, answer]() mutable {
        alert_ = std::make_unique<AlertBox>(request, [this, answer](int32 index) {
            releaseLater(alert_);
            answer->set(index);
        });
        alert_->show();
        stopAtExit(0);
    });
    answer.reset();
    if (!posted) {
        return 0;
    }
    return A::wait(slot);
}

display::MenuChoice QtBackend::runPopUp(const display::MenuRequest& request) {
    if (gui_.onGuiThread()) {
        return std::nullopt;
    }
    CallerScope scope(enter(), [this] { leave(); });
    if (!scope.entered) {
        return std::nullopt;
    }
    std::lock_guard modal(modal_);
    using A = Answer<display::MenuChoice>;
    auto slot = std::make_shared<A::Slot>();
    auto answer = std::make_shared<A>(slot, std::nullopt);
    bool posted = gui_.post([this, request, answer] {
        SentClick click;
        if (auto it = clicks_.find(request.click); it != clicks_.end()) {
            click = it->second;
            clicks_.erase(it);
        }
        if (click.kind == SentClick::menuTree) {
            // A panel shows the menu itself: it gets the tree, and the item
            // hears "dismissed", which changes nothing.
            if (auto it = trays_.find(click.item); it != trays_.end()) {
                it->second.icon->setMenu(request.entries);
                if (it->second.menuWanted == request.click) {
                    it->second.menuWanted = 0;
                }
            }
            answer->set(std::nullopt);
            return;
        }
        if (click.kind == SentClick::panelChoice) {
            // The entry chosen in the panel's menu, if this fresh tree still
            // has it and it can be chosen: the item acts exactly as on a
            // choice in its own pop-up. Then the panel's copy of the tree
            // catches up with what the choice changed.
            display::MenuChoice choice = matchChoice(request.entries, click.path, click.labels);
            answer->set(choice);
            wantMenuTree(click.item);
            return;
        }
        // The view's screen origin came with its click, so the menu opens
        // where the click was, however long it waited behind an alert.
        QPoint where(int(request.where.x), int(request.where.y));
        popUp_ = std::make_unique<PopUpMenu>(request, [this, answer](display::MenuChoice choice) {
            releaseLater(popUp_);
            answer->set(std::move(choice));
        });
        popUp_->popup(where);
        stopAtExit(1);
    });
    answer.reset();
    if (!posted) {
        return std::nullopt;
    }
    return A::wait(slot);
}

void QtBackend::trayItemAdded(const display::TrayItem& item, display::ClickHandler click) {
    gui_.post([this, item, click = std::move(click)] {
        if (!theme_) {
            theme_ = installedIconTheme();
        }
        int32 id = item.id;
        TrayIcon::Hooks hooks;
        hooks.clicked = [this, id](QPoint screen, BPoint inView) {
            sendClick(id, SentClick{SentClick::popUp, id, {}, {}}, inView, screen);
        };
        hooks.menuWanted = [this, id] { wantMenuTree(id); };
        hooks.chosen = [this, id](const std::vector<int>& path, const std::vector<std::string>& labels) {
            sendClick(id, SentClick{SentClick::panelChoice, id, path, labels}, BPoint(0, 0), std::nullopt);
        };
        Tray& tray = trays_[id];
        tray.click = click;
        tray.icon = std::make_unique<TrayIcon>(item, *theme_, std::move(hooks));
        // A panel that draws the menu itself has a tree from the start.
        if (tray.icon->notifier()) {
            wantMenuTree(id);
        }
        updateWindowIcon();
        stopAtExit(2);
    });
}

void QtBackend::trayItemChanged(const display::TrayItem& item) {
    gui_.post([this, item] {
        auto it = trays_.find(item.id);
        if (it != trays_.end()) {
            it->second.icon->update(item);
            updateWindowIcon();
        }
    });
}

void QtBackend::trayItemRemoved(int32 id) {
    gui_.post([this, id] { trays_.erase(id); });
}

uint64 QtBackend::sendClick(int32 id, SentClick what, BPoint inView, std::optional<QPoint> screen) {
    auto it = trays_.find(id);
    if (it == trays_.end() || !it->second.click) {
        return 0;
    }
    // A click whose menu never came (its item's queue was full) is
    // forgotten once many newer ones are on their way.
    while (clicks_.size() >= kClicksRemembered) {
        clicks_.erase(clicks_.begin());
    }
    uint64 serial = nextClick_++;
    clicks_[serial] = std::move(what);
    display::TrayClick click;
    click.where = inView;
    if (screen) {
        click.screen = BPoint(float(screen->x()), float(screen->y()));
        click.onScreen = true;
    }
    click.serial = serial;
    it->second.click(click);
    return serial;
}

void QtBackend::wantMenuTree(int32 id) {
    auto it = trays_.find(id);
    if (it == trays_.end() || !it->second.icon->notifier()) {
        return;
    }
    // One at a time: a panel asks as it opens the menu and again for the
    // same opening in another way (AboutToShow and "opened").
    auto now = std::chrono::steady_clock::now();
    if (it->second.menuWanted && now - it->second.menuWantedAt < kMenuWantedPatience) {
        return;
    }
    it->second.menuWantedAt = now;
    it->second.menuWanted = sendClick(id, SentClick{SentClick::menuTree, id, {}, {}}, BPoint(0, 0), std::nullopt);
}

void QtBackend::updateWindowIcon() {
    if (!trays_.empty()) {
        QApplication::setWindowIcon(tezu::qt::trayIcon(trays_.begin()->second.icon->item()));
    }
}

TrayIcon* QtBackend::trayIcon(int32 id) const {
    auto it = trays_.find(id);
    return it == trays_.end() ? nullptr : it->second.icon.get();
}

WindowWidget* QtBackend::windowWidget(const BWindow* window) const {
    auto it = windows_.find(window);
    return it == windows_.end() ? nullptr : it->second.widget.get();
}

// A window's views belong to its looper: the backend asks for their
// description through the courier and never reads them itself. Every
// description, the first one and those after a change, goes the same way,
// so they reach the GUI thread in the order the window gave them.
void QtBackend::windowShown(BWindow* window) {
    uint64 serial;
    {
        std::lock_guard lock(shownLock_);
        serial = nextSerial_++;
        shown_[window] = serial;
    }
    describe(window, serial, controls::windowMessenger(window));
}

void QtBackend::windowChanged(BWindow* window) {
    uint64 serial = 0;
    {
        std::lock_guard lock(shownLock_);
        auto it = shown_.find(window);
        if (it == shown_.end()) {
            return;
        }
        serial = it->second;
    }
    describe(window, serial, controls::windowMessenger(window));
}

void QtBackend::windowClosed(BWindow* window) {
    {
        std::lock_guard lock(shownLock_);
        shown_.erase(window);
    }
    gui_.post([this, window] { windows_.erase(window); });
}

bool QtBackend::onShow(const BWindow* window, uint64 serial) {
    std::lock_guard lock(shownLock_);
    auto it = shown_.find(window);
    return it != shown_.end() && it->second == serial;
}

void QtBackend::describe(const BWindow* window, uint64 serial, const BMessenger& messenger) {
    courier_.post([this, window, serial, messenger] {
        controls::WindowInfo info;
        status_t s = controls::requestDescription(messenger, &info, kWindowPatience);
        if (s != B_OK) {
            if (onShow(window, serial)) {
                std::fprintf(stderr, "tezu-qt: a window did not describe its views: %s\n",
                             strstatus(s));
            }
            return;
        }
        gui_.post([this, window, serial, messenger, info] {
            openWindow(window, serial, messenger, info);
        });
    });
}

void QtBackend::openWindow(const BWindow* window, uint64 serial, const BMessenger& messenger,
                           const controls::WindowInfo& info) {
    if (!onShow(window, serial)) {
        return;  // closed meanwhile
    }
    auto it = windows_.find(window);
    if (it != windows_.end() && it->second.serial == serial) {
        it->second.widget->update(info);
        return;
    }
    OpenWindow open;
    open.serial = serial;
    open.widget = std::make_unique<WindowWidget>(info, actionsFor(messenger, info.title));
    open.widget->show();
    windows_[window] = std::move(open);
    stopAtExit(3);
}

WindowActions QtBackend::actionsFor(const BMessenger& messenger, const std::string& title) {
    auto report = [title](status_t s, const std::string& error) {
        if (s != B_OK) {
            std::fprintf(stderr, "tezu-qt: window \"%s\": %s\n", title.c_str(),
                         error.empty() ? strstatus(s) : error.c_str());
        }
    };
    WindowActions actions;
    actions.edited = [this, messenger, report](const std::string& view, const std::string& text) {
        courier_.post([=] {
            std::string error;
            report(controls::requestSetText(messenger, view, text, false, &error, kWindowPatience),
                   error);
        });
    };
    actions.committed = [this, messenger, report](const std::string& view,
                                                  controls::CommitReason reason) {
        courier_.post([=] {
            std::string error;
            report(controls::requestCommit(messenger, view, reason, &error, kWindowPatience),
                   error);
        });
    };
    actions.pressed = [this, messenger, report](const std::string& view) {
        courier_.post([=] {
            std::string error;
            report(controls::requestPress(messenger, view, &error, kWindowPatience), error);
        });
    };
    actions.closeRequested = [this, messenger] {
        courier_.post([messenger] { controls::requestClose(messenger); });
    };
    return actions;
}

}  // namespace tezu::qt
