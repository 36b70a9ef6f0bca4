// The interface controls' shared part (BInvoker) and the API a display
// backend uses to show a window's views and to act on them as the user.
//
// A window's views belong to its looper thread. A backend never touches
// them from its own thread: it sends requests to the window and waits for
// the answer, and the window's thread walks or changes the views.
//
//   backend thread                           window thread
//   requestDescription(window) --'CTds'-->   describeWindow(*this)
//                              <--reply---   kinds, names, frames, texts...
//   requestSetText(window, "tl1", "abc", commit)
//                              --'CTst'-->   BTextControl::userEdit, commit
//   requestPress(window, "ok_button") 'CTpr' BButton::Invoke
//   requestClose(window)  B_QUIT_REQUESTED   QuitRequested, Quit (the close box)
//
// A backend gets the window's messenger with windowMessenger() inside
// Backend::windowShown, where the window is known to be alive; afterwards it
// keeps only the messenger, which fails cleanly once the window is gone.
// Backend::windowChanged comes on the window's own thread (a text was set):
// there describeWindow() may be called directly.
//
// The requests are answered by handleWindowRequest(), which a window calls
// from its MessageReceived before passing a message on to BWindow.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Message.h"
#include "platform/Messenger.h"
#include "platform/View.h"

class BHandler;
class BLooper;
class BWindow;

// Something that sends a message when it is invoked: a button when pressed,
// a text control when its text is committed. The target defaults to the
// window that holds the control.
class TEZU_EXPORT BInvoker {
public:
    explicit BInvoker(BMessage* message = nullptr) : message_(message) {}
    virtual ~BInvoker() = default;
    BInvoker(const BInvoker&) = delete;
    BInvoker& operator=(const BInvoker&) = delete;

    // Takes the message; null leaves the invoker silent.
    void SetMessage(BMessage* message) { message_.reset(message); }
    BMessage* Message() const { return message_.get(); }
    uint32 Command() const { return message_ ? message_->what : 0; }
    status_t SetTarget(const BHandler* handler, const BLooper* looper = nullptr);
    status_t SetTarget(const BMessenger& messenger);
    const BMessenger& Messenger() const { return target_; }
    bool hasTarget() const { return targetSet_; }

protected:
    // Sends a copy of the message (plus "when") to the target, or to
    // `fallback` when no target was set. B_BAD_VALUE without a message.
    status_t invokeWith(const BMessenger& fallback);

private:
    std::unique_ptr<BMessage> message_;
    BMessenger target_;
    bool targetSet_ = false;
};

namespace tezu::controls {

// Requests to a window (see above) and the window's answer.
enum : uint32 {
    kDescribeWindow = fourcc("CTds"),  // -> kReply with the description
    kSetText = fourcc("CTst"),         // "view", "text", "commit": the user typed
    kCommit = fourcc("CTcm"),          // "view", "reason": Enter or focus leaving
    kPress = fourcc("CTpr"),           // "view": the user pressed a button
    kReply = fourcc("CTrp"),           // "status": int32, "error": string
};

enum class CommitReason : int32 {
    Enter = 0,      // always invokes
    FocusLost = 1,  // invokes only when the text changed since the last commit
};

// One view of a window, in the order of a walk from the top (parents
// before their children); `depth` 0 is a view added to the window itself.
struct ViewInfo {
    uint64 token = 0;
    int32 depth = 0;
    std::string kind;   // "BTextControl", "BButton", "BBox", "BStringView", else the class
    std::string name;   // may be empty (a box without a name)
    BRect frame;        // in the parent's coordinates
    BRect screenFrame;  // on the screen
    std::string text;   // a string view's or text control's text
    std::string label;  // a button's or text control's or box's label
    int32 border = -1;  // a box's border_style, -1 for other views
    rgb_color viewColor;
    uint32 resizingMode = 0;
    uint32 flags = 0;
};

struct WindowInfo {
    std::string title;
    BRect frame;
    int32 look = 0;
    int32 feel = 0;
    uint32 flags = 0;
    bool hidden = true;
    std::vector<ViewInfo> views;
};

// How long a request waits for the window by default.
constexpr bigtime_t kRequestTimeout = 5000000;

// The window's address. Call only while the window is surely alive (inside
// Backend::windowShown or on the window's thread).
TEZU_EXPORT BMessenger windowMessenger(const BWindow* window);

// On the window's thread (or with its looper locked): the window as it is.
TEZU_EXPORT WindowInfo describeWindow(const BWindow& window);
// The description in a message and back (the reply of kDescribeWindow).
TEZU_EXPORT void addDescription(const WindowInfo& info, BMessage* message);
TEZU_EXPORT bool readDescription(const BMessage& message, WindowInfo* info);

// From any thread but the window's. B_OK, or an error with a sentence for
// the user in `error` (no such view, not a text control, window gone...).
TEZU_EXPORT status_t requestDescription(const BMessenger& window, WindowInfo* info,
                                        bigtime_t timeout = kRequestTimeout);
// The user typed `text` into the text control `view` (which counts as a
// change); with `commit` the text is then committed as Enter does.
TEZU_EXPORT status_t requestSetText(const BMessenger& window, const std::string& view,
                                    const std::string& text, bool commit, std::string* error,
                                    bigtime_t timeout = kRequestTimeout);
TEZU_EXPORT status_t requestCommit(const BMessenger& window, const std::string& view,
                                   CommitReason reason, std::string* error,
                                   bigtime_t timeout = kRequestTimeout);
TEZU_EXPORT status_t requestPress(const BMessenger& window, const std::string& view,
                                  std::string* error, bigtime_t timeout = kRequestTimeout);
// As the close box: the window is asked to quit (QuitRequested decides).
TEZU_EXPORT status_t requestClose(const BMessenger& window);

// The window's side: answers the requests above; false for any other message.
TEZU_EXPORT bool handleWindowRequest(BWindow* window, BMessage* message);

}  // namespace tezu::controls
