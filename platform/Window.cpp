/*
 * Runs a window as a looper over its top-level views and reports to the display backend when it is
 * shown or closed. A redraw starts in invalidateView, which notes the view's token and posts one
 * update message; DispatchMessage later takes the noted tokens, finds their views in the tree and
 * draws them. Mouse clicks pass through DispatchMessage to the target view, while window requests
 * from the backend are answered in MessageReceived. Views added to the window belong to it until
 * they are removed.
 */
#include "platform/Window.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/Controls.h"
#include "platform/Display.h"
#include "platform/Menu.h"
#include "platform/Message.h"

BWindow::BWindow(BRect frame, const char* title, window_look look, window_feel feel, uint32 flags, uint32)
    : BLooper(title, B_DISPLAY_PRIORITY),
      title_(title ? title : ""),
      frame_(frame),
      look_(look),
      feel_(feel),
      flags_(flags) {}

BWindow::~BWindow() {
    // Loops over a copy, so the loop stays valid even if detaching or deleting a view changes
    // views_.
    for (BView* view : std::vector<BView*>(views_)) {
        view->detachFromWindow();
        delete view;
    }
    views_.clear();
}

void BWindow::Show() {
    if (!IsRunning()) {
        Run();
    }
    hidden_ = false;
    tezu::display::backend().windowShown(this);
}

void BWindow::Hide() {
    hidden_ = true;
    tezu::display::backend().windowClosed(this);
}

void BWindow::Quit() {
    // A window that is already hidden is not reported closed again. The report comes before
    // BLooper::Quit, while the window is still whole.
    if (!hidden_) {
        hidden_ = true;
        tezu::display::backend().windowClosed(this);
    }
    BLooper::Quit();
}

bool BWindow::QuitRequested() { return true; }

void BWindow::AddChild(BView* view) {
    if (!view || view->Window() || view->Parent()) {
        return;
    }
    views_.push_back(view);
    view->attachTo(this);
}

bool BWindow::RemoveChild(BView* view) {
    // Searches top-level views only; a nested view gives false. The removed view is not deleted:
    // it belongs to the caller again.
    auto it = std::find(views_.begin(), views_.end(), view);
    if (it == views_.end()) {
        return false;
    }
    views_.erase(it);
    view->detachFromWindow();
    return true;
}

BView* BWindow::ChildAt(int32 index) const {
    return index >= 0 && index < int32(views_.size()) ? views_[size_t(index)] : nullptr;
}

BView* BWindow::FindView(const char* name) const {
    for (BView* view : views_) {
        if (name && std::strcmp(view->Name(), name) == 0) {
            return view;
        }
        if (BView* found = view->FindView(name)) {
            return found;
        }
    }
    return nullptr;
}

void BWindow::invalidateView(BView* view) {
    // A list that is not empty means an update message is on its way.
    bool first = dirty_.empty();
    if (std::find(dirty_.begin(), dirty_.end(), view->Token()) == dirty_.end()) {
        dirty_.push_back(view->Token());
    }
    // One update message at a time: further invalidations join it.
    if (first) {
        BMessage update(kWindowUpdate);
        // If the post fails, the tokens must go, or later calls would wait for a message that
        // never comes.
        if (PostMessage(&update) != B_OK) {
            dirty_.clear();
        }
    }
}

void BWindow::DispatchMessage(BMessage* message, BHandler* target) {
    if (message->what == kWindowUpdate && target == this) {
        std::vector<uint64> dirty;
        // Emptied before drawing, so a view invalidated during Draw posts a new update. A token
        // whose view has left the tree finds nothing and is skipped.
        dirty.swap(dirty_);
        std::function<BView*(BView*, uint64)> find = [&](BView* v, uint64 token) -> BView* {
            if (v->Token() == token) {
                return v;
            }
            for (int32 i = 0; i < v->CountChildren(); ++i) {
                if (BView* f = find(v->ChildAt(i), token)) {
                    return f;
                }
            }
            return nullptr;
        };
        for (uint64 token : dirty) {
            for (BView* top : views_) {
                if (BView* view = find(top, token)) {
                    view->clearCanvas();
                    view->Draw(view->Bounds());
                    viewDrawn(view);
                }
            }
        }
        return;
    }
    if (message->what == B_MOUSE_DOWN) {
        if (auto* view = dynamic_cast<BView*>(target)) {
            BPoint where;
            message->FindPoint("where", &where);
            // The click's own place on the screen, however long it waited
            // here: the view's origin is where it was then.
            BPoint screen;
            // With the click at (310, 205) on the screen and (10, 5) in the view, the origin is
            // (300, 200). It is set before MouseDown runs.
            if (message->FindPoint("screen_where", &screen) == B_OK) {
                view->setScreenOrigin(BPoint(screen.x - where.x, screen.y - where.y));
            }
            int64 serial = 0;
            message->FindInt64("click", &serial);
            tezu::kit::ClickScope click{uint64(serial)};
            view->MouseDown(where);
            return;
        }
    }
    BLooper::DispatchMessage(message, target);
}

void BWindow::MessageReceived(BMessage* message) {
    // The display backend describes and operates every window this way.
    // B_QUIT_REQUESTED never gets here: the looper answers it itself.
    if (tezu::controls::handleWindowRequest(this, message)) {
        return;
    }
    BLooper::MessageReceived(message);
}
