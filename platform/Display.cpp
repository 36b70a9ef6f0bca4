/*
 * Holds the one display backend of the process and implements the headless one. Callers get it
 * through backend(), which makes a headless backend on first use unless setBackend put another in
 * place. The headless pop-up is a meeting of two threads: runPopUp publishes a request and sleeps,
 * while a driver picks it up with waitForPopUp and replies through answerPopUp. All headless state
 * is guarded by mutex_, and changed_ wakes both sides.
 */
#include "platform/Display.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/Headless.h"
#include "platform/Roster.h"
#include "platform/Window.h"

namespace tezu::display {

namespace {
std::mutex backendLock;
Backend* current = nullptr;
std::unique_ptr<Backend> owned;
}  // namespace

// Keeps a logged alert on one line: a line feed becomes the two characters \n, a tab \t.
std::string oneLine(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += c;
        }
    }
    return out;
}

// The reference is used after the lock is gone, which is why setBackend must not destroy the
// backend it replaces.
Backend& backend() {
    std::lock_guard lock(backendLock);
    if (!current) {
        owned = std::make_unique<HeadlessBackend>();
        current = owned.get();
    }
    return *current;
}

bool displayPresent() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        // A variable that is set but empty counts as no display.
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

// The steps run from cheap to costly, and setBackend comes last, so every failure leaves the
// current backend alone. The caller must pass a valid `why`.
bool installDesktopBackend(std::string* why) {
    constexpr const char* kLibrary = "libtezu-qt.so";
    if (!displayPresent()) {
        *why = "no display";
        return false;
    }
    std::string path = tezu::kit::findAddOn(kLibrary);
    if (path.empty()) {
        *why = std::string(kLibrary) + " is not installed";
        return false;
    }
    // RTLD_NOW resolves the library's functions here, so a missing one is reported as a load error
    // instead of ending the program at a later call.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* error = dlerror();
        *why = error ? error : "cannot load " + path;
        return false;
    }
    using Factory = Backend* (*)();
    auto make = reinterpret_cast<Factory>(dlsym(library, "tezu_create_desktop_backend"));
    // A missing factory symbol and a factory that returns null end up as the same failure.
    std::unique_ptr<Backend> desktop(make ? make() : nullptr);
    if (!desktop) {
        *why = path + " made no backend";
        return false;
    }
    setBackend(std::move(desktop));
    return true;
}

// Passing null leaves no current backend, so the next backend() call makes a new headless one.
void setBackend(std::unique_ptr<Backend> backend) {
    std::lock_guard lock(backendLock);
    // The old one may still be referenced by a thread that is finishing a
    // call; backends are set once at start-up, so keeping it is cheap.
    static std::vector<std::unique_ptr<Backend>> retired;
    if (owned) {
        retired.push_back(std::move(owned));
    }
    owned = std::move(backend);
    current = owned.get();
}

// Null when the backend in use is of another kind, so callers must check.
HeadlessBackend* headless() { return dynamic_cast<HeadlessBackend*>(&backend()); }

// Nobody is asked: the alert is recorded for alerts(), printed, and answered with 0 at once.
// Printing happens outside the lock, so a slow standard error does not hold up other threads.
int32 HeadlessBackend::showAlert(const AlertRequest& request) {
    {
        std::lock_guard lock(mutex_);
        alerts_.push_back({request.title, request.text});
    }
    std::fprintf(stderr, "%s: alert: %s\n", request.title.c_str(), oneLine(request.text).c_str());
    std::fflush(stderr);
    return 0;
}

MenuChoice HeadlessBackend::runPopUp(const MenuRequest& request) {
    std::unique_lock lock(mutex_);
    // One pop-up at a time: a second waits for the first.
    changed_.wait(lock, [&] { return !popUp_ || closing_; });
    if (closing_) {
        return std::nullopt;
    }
    popUp_ = request;
    // An answer left here would be taken for this menu's, so it is cleared before anyone is woken.
    answer_.reset();
    uint64 serial = ++popUpSerial_;
    changed_.notify_all();
    // The wait is bounded, so a menu nobody answers counts as dismissed after kPopUpPatience.
    bool answered = changed_.wait_for(lock, std::chrono::microseconds(kPopUpPatience),
                                      [&] { return (answer_.has_value() && popUpSerial_ == serial) || closing_; });
    answered = answered && answer_.has_value();
    MenuChoice choice = answered ? *answer_ : std::nullopt;
    // Clearing the slot before the notify lets the next waiting runPopUp go ahead.
    popUp_.reset();
    answer_.reset();
    changed_.notify_all();
    return choice;
}

// closing_ is never set back here: menus waiting now and those asked for later both return without
// a choice, unless an answer was already in.
void HeadlessBackend::shutDown() {
    std::lock_guard lock(mutex_);
    closing_ = true;
    changed_.notify_all();
}

std::optional<MenuRequest> HeadlessBackend::waitForPopUp(bigtime_t timeout) {
    std::unique_lock lock(mutex_);
    // A menu already answered but not yet cleared by runPopUp is passed over, so a driver does not
    // get it a second time.
    changed_.wait_for(lock, std::chrono::microseconds(timeout), [&] { return popUp_ && !answer_; });
    if (popUp_ && !answer_) {
        return popUp_;
    }
    return std::nullopt;
}

bool HeadlessBackend::answerPopUp(MenuChoice choice) {
    std::lock_guard lock(mutex_);
    // The first answer wins; a second one, or one without an open menu, is refused.
    if (!popUp_ || answer_) {
        return false;
    }
    answer_ = std::move(choice);
    changed_.notify_all();
    return true;
}

std::vector<RecordedAlert> HeadlessBackend::alerts() const {
    std::lock_guard lock(mutex_);
    return alerts_;
}

void HeadlessBackend::trayItemAdded(const TrayItem& item, ClickHandler click) {
    std::lock_guard lock(mutex_);
    items_[item.id] = {item, std::move(click)};
}

void HeadlessBackend::trayItemChanged(const TrayItem& item) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(item.id);
    // A change for an id that is not listed is dropped, so a late one cannot bring back a removed
    // item. The click handler stays as it was.
    if (it != items_.end()) {
        it->second.first = item;
    }
}

void HeadlessBackend::trayItemRemoved(int32 id) {
    std::lock_guard lock(mutex_);
    items_.erase(id);
}

std::optional<TrayItem> HeadlessBackend::item(const std::string& name) const {
    std::lock_guard lock(mutex_);
    for (auto& [id, entry] : items_) {
        if (entry.first.name == name) {
            return entry.first;
        }
    }
    return std::nullopt;
}

bool HeadlessBackend::click(const std::string& name, BPoint where) {
    // The handler is copied under the lock and called after it is released, because it may open a
    // menu, and runPopUp needs the same mutex.
    ClickHandler callback;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, entry] : items_) {
            if (entry.first.name == name) {
                callback = entry.second;
            }
        }
    }
    if (!callback) {
        return false;
    }
    TrayClick click;
    click.where = where;
    callback(click);
    return true;
}

void HeadlessBackend::windowShown(BWindow* window) {
    std::lock_guard lock(mutex_);
    // A window shown again is not listed twice.
    if (std::find(windows_.begin(), windows_.end(), window) == windows_.end()) {
        windows_.push_back(window);
    }
}

void HeadlessBackend::windowClosed(BWindow* window) {
    std::lock_guard lock(mutex_);
    windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
}

// The list is a copy, but its pointers are not owned and say nothing about how long a window
// lives.
std::vector<BWindow*> HeadlessBackend::windows() const {
    std::lock_guard lock(mutex_);
    return windows_;
}

}  // namespace tezu::display
