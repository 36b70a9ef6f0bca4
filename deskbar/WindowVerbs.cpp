// The window verbs of a headless host: the user's eyes and hands for the
// windows its items open (the preferences window).
//
//   tezu-deskbar windows                   titles of the open windows, oldest first
//   tezu-deskbar window TITLE              the window's views: name, kind, text
//   tezu-deskbar type TITLE VIEW TEXT      types TEXT into a text control and commits it
//   tezu-deskbar press TITLE VIEW          presses a button
//   tezu-deskbar close TITLE               closes the window as its close box does
//
// TITLE names the oldest open window of that title; "TITLE#2" the second
// one, and so on. Every operation is a request to the window's own looper
// (platform/Controls.h); nothing here touches a window's views.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "deskbar/Host.h"
#include "deskbar/Verbs.h"
#include "platform/Controls.h"
#include "platform/Headless.h"
#include "platform/Window.h"

namespace {

using namespace tezu::controls;

// A headless backend that also keeps, for each window on show, the address
// of its looper and its title, taken while the window is surely alive (in
// windowShown, and in windowChanged on the window's own thread). The verbs
// then never follow a pointer to a window that may be quitting.
class WindowListingBackend : public tezu::display::HeadlessBackend {
public:
    struct Shown {
        const BWindow* window;  // identity only: never followed
        BMessenger messenger;
        std::string title;
    };

    void windowShown(BWindow* window) override {
        HeadlessBackend::windowShown(window);
        std::lock_guard lock(mutex_);
        for (auto& s : shown_) {
            if (s.window == window) {
                return;
            }
        }
        shown_.push_back({window, windowMessenger(window), window->Title()});
    }
    void windowChanged(BWindow* window) override {
        HeadlessBackend::windowChanged(window);
        std::lock_guard lock(mutex_);
        for (auto& s : shown_) {
            if (s.window == window) {
                s.title = window->Title();
            }
        }
    }
    void windowClosed(BWindow* window) override {
        HeadlessBackend::windowClosed(window);
        std::lock_guard lock(mutex_);
        shown_.erase(std::remove_if(shown_.begin(), shown_.end(),
                                    [&](const Shown& s) { return s.window == window; }),
                     shown_.end());
    }
    std::vector<Shown> shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Shown> shown_;
};

WindowListingBackend* listing() {
    return dynamic_cast<WindowListingBackend*>(tezu::display::headless());
}

const VerbResult kNotHeadless{1, "",
                              "the window verbs need a headless host (tezu-deskbar --headless)\n"};

// "TITLE" or "TITLE#N" to the window's messenger.
std::optional<BMessenger> findWindow(const std::string& wanted, std::string* error) {
    WindowListingBackend* b = listing();
    if (!b) {
        *error = kNotHeadless.err;
        return std::nullopt;
    }
    std::vector<WindowListingBackend::Shown> windows = b->shown();
    auto pick = [&](const std::string& title, size_t nth) -> std::optional<BMessenger> {
        size_t seen = 0;
        for (auto& w : windows) {
            if (w.title == title && ++seen == nth) {
                return w.messenger;
            }
        }
        return std::nullopt;
    };
    if (auto exact = pick(wanted, 1)) {
        return exact;
    }
    size_t hash = wanted.rfind('#');
    if (hash != std::string::npos && hash + 1 < wanted.size() &&
        wanted.find_first_not_of("0123456789", hash + 1) == std::string::npos) {
        size_t nth = std::stoul(wanted.substr(hash + 1));
        if (nth >= 1) {
            if (auto numbered = pick(wanted.substr(0, hash), nth)) {
                return numbered;
            }
        }
    }
    *error = "no open window \"" + wanted + "\"\n";
    return std::nullopt;
}


// What a view shows as its text: a field's or a label's text, a button's
// or a box's label.
std::string shownText(const ViewInfo& v) {
    if (v.kind == "BButton" || v.kind == "BBox") {
        return v.label;
    }
    return v.text;
}

VerbResult failed(const std::string& error) {
    std::string e = error;
    if (e.empty() || e.back() != '\n') {
        e += "\n";
    }
    return VerbResult{1, "", e};
}

// Waits until the window has handled what the last request made it post to
// itself (a text control's 'type', a button's message): its queue is worked
// in order, so the answer to one more request comes after them. A window
// that quits meanwhile has handled them too; it leaves the list as it
// quits, while a request still in its queue would go unanswered, so the
// wait is short and repeated.
void settle(const BMessenger& window) {
    constexpr bigtime_t kStep = 100000;
    for (int i = 0; i < 50; ++i) {
        WindowListingBackend* b = listing();
        bool open = false;
        for (auto& w : b ? b->shown() : std::vector<WindowListingBackend::Shown>{}) {
            open = open || w.messenger == window;
        }
        WindowInfo ignored;
        if (!open || requestDescription(window, &ignored, kStep) == B_OK) {
            return;
        }
    }
}

}  // namespace

VerbResult windowsVerb(Host&, const VerbArgs& args) {
    if (!args.empty()) {
        return usageError("windows");
    }
    WindowListingBackend* b = listing();
    if (!b) {
        return kNotHeadless;
    }
    VerbResult r;
    for (auto& w : b->shown()) {
        r.out += w.title + "\n";
    }
    return r;
}

VerbResult windowVerb(Host&, const VerbArgs& args) {
    if (args.size() != 1) {
        return usageError("window");
    }
    std::string error;
    auto window = findWindow(args[0], &error);
    if (!window) {
        return failed(error);
    }
    WindowInfo info;
    if (requestDescription(*window, &info) != B_OK) {
        return failed("the window \"" + args[0] + "\" did not answer (it may have closed)");
    }
    VerbResult r;
    for (const ViewInfo& v : info.views) {
        r.out += std::string(size_t(2 * v.depth), ' ') + (v.name.empty() ? "-" : v.name) + "\t" +
                 v.kind + "\t" + tezu::display::oneLine(shownText(v)) + "\n";
    }
    return r;
}

VerbResult typeVerb(Host&, const VerbArgs& args) {
    if (args.size() != 3) {
        return usageError("type");
    }
    std::string error;
    auto window = findWindow(args[0], &error);
    if (!window) {
        return failed(error);
    }
    if (requestSetText(*window, args[1], args[2], true, &error) != B_OK) {
        return failed(error);
    }
    settle(*window);
    return VerbResult{};
}

VerbResult pressVerb(Host&, const VerbArgs& args) {
    if (args.size() != 2) {
        return usageError("press");
    }
    std::string error;
    auto window = findWindow(args[0], &error);
    if (!window) {
        return failed(error);
    }
    if (requestPress(*window, args[1], &error) != B_OK) {
        return failed(error);
    }
    settle(*window);
    return VerbResult{};
}

VerbResult closeVerb(Host&, const VerbArgs& args) {
    if (args.size() != 1) {
        return usageError("close");
    }
    std::string error;
    auto window = findWindow(args[0], &error);
    if (!window) {
        return failed(error);
    }
    if (requestClose(*window) != B_OK) {
        return failed("the window \"" + args[0] + "\" is gone");
    }
    settle(*window);
    return VerbResult{};
}

void installWindowListingBackend() {
    tezu::display::setBackend(std::make_unique<WindowListingBackend>());
}
