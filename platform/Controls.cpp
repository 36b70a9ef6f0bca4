/*
 * Sends a control's message when it is invoked, and lets a display backend read and operate a
 * window's views through messages. On the backend's side the request functions build a message
 * and, except for closing, pass it to ask(), which waits and turns the reply into a status and a
 * sentence. On the window's thread handleWindowRequest() finds the view, acts on it and replies. A
 * description is gathered by walk(), packed into parallel fields by addDescription() and rebuilt
 * by readDescription(), so those last two must change together.
 */
#include "platform/Controls.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <typeinfo>

#include "platform/Box.h"
#include "platform/Button.h"
#include "platform/Looper.h"
#include "platform/OS.h"
#include "platform/StringView.h"
#include "platform/TextControl.h"
#include "platform/Window.h"

// BInvoker.

status_t BInvoker::SetTarget(const BHandler* handler, const BLooper* looper) {
    status_t result = B_OK;
    BMessenger target(handler, looper, &result);
    // When no messenger can be made for the handler, the earlier target stays in force.
    if (result != B_OK) {
        return result;
    }
    return SetTarget(target);
}

// The messenger is not checked: even an empty one counts as set, and from then on invokeWith() no
// longer uses its fallback.
status_t BInvoker::SetTarget(const BMessenger& messenger) {
    target_ = messenger;
    targetSet_ = true;
    return B_OK;
}

status_t BInvoker::invokeWith(const BMessenger& fallback) {
    if (!message_) {
        return B_BAD_VALUE;
    }
    const BMessenger& to = targetSet_ ? target_ : fallback;
    // The time stamp goes into a copy, so the stored message stays as it was set and does not
    // gather one more "when" with each press.
    BMessage copy(*message_);
    copy.AddInt64("when", system_time());
    // Posting to the control's own window must not wait for room in a queue
    // that only this thread empties; another target may be waited for.
    bigtime_t timeout = to == fallback ? 0 : B_INFINITE_TIMEOUT;
    return to.SendMessage(&copy, BMessenger(), timeout);
}

namespace tezu::controls {

namespace {

std::string demangled(const std::type_info& type) {
    int status = 0;
    // The demangler allocates its result with malloc, so the text is copied into a string before
    // free(). When it fails, the raw type name is used, and free() accepts the null pointer.
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string out = status == 0 && name ? name : type.name();
    std::free(name);
    return out;
}

ViewInfo viewInfo(const BView& view, int32 depth) {
    ViewInfo v;
    v.token = view.Token();
    v.depth = depth;
    v.name = view.Name();
    v.frame = view.Frame();
    v.screenFrame = view.ConvertToScreen(view.Bounds());
    v.viewColor = view.ViewColor();
    v.resizingMode = view.ResizingMode();
    v.flags = view.Flags();
    // The kit's kind first, so a subclass still says what it is on screen.
    if (auto* text = dynamic_cast<const BTextControl*>(&view)) {
        v.kind = "BTextControl";
        v.text = text->Text();
        v.label = text->Label();
    } else if (auto* button = dynamic_cast<const BButton*>(&view)) {
        v.kind = "BButton";
        v.label = button->Label();
    } else if (auto* box = dynamic_cast<const BBox*>(&view)) {
        v.kind = "BBox";
        v.label = box->Label();
        v.border = box->Border();
    } else if (auto* string = dynamic_cast<const BStringView*>(&view)) {
        v.kind = "BStringView";
        v.text = string->Text();
    } else {
        // typeid on a reference gives the object's real class, so a view of an application's own
        // class Foo is reported as "Foo" and not as "BView".
        v.kind = demangled(typeid(view));
    }
    return v;
}

// A parent is pushed before its children, and the depth is what keeps the tree in a flat list. A
// box that holds a button, followed by a string view, gives the depths 0, 1, 0.
void walk(const BView& view, int32 depth, std::vector<ViewInfo>* out) {
    out->push_back(viewInfo(view, depth));
    for (int32 i = 0; i < view.CountChildren(); ++i) {
        walk(*view.ChildAt(i), depth + 1, out);
    }
}

// Red takes the top byte and alpha the lowest: (216, 216, 216, 255) becomes 0xD8D8D8FF. The shifts
// are done unsigned, because a red of 128 or more reaches the sign bit and the int32 comes out
// negative.
int32 packColor(rgb_color c) {
    return int32((uint32(c.red) << 24) | (uint32(c.green) << 16) | (uint32(c.blue) << 8) | c.alpha);
}

// The exact inverse of packColor(); each cast to uint8 keeps the low byte of the shifted value and
// drops the rest.
rgb_color unpackColor(int32 v) {
    uint32 u = uint32(v);
    return rgb_color{uint8(u >> 24), uint8(u >> 16), uint8(u >> 8), uint8(u)};
}

status_t rectAt(const BMessage& m, const char* name, int32 index, BRect* rect) {
    const void* data = nullptr;
    ssize_t size = 0;
    status_t s = m.FindData(name, B_RECT_TYPE, index, &data, &size);
    if (s != B_OK) {
        return s;
    }
    // The copy below reads 16 bytes, so an item of another size is refused before it. `rect` is
    // written only on success.
    if (size != ssize_t(4 * sizeof(float))) {
        return B_BAD_DATA;
    }
    float v[4];
    // Copied instead of read through a cast pointer, because the data need not be aligned for
    // float.
    std::memcpy(v, data, sizeof v);
    *rect = BRect(v[0], v[1], v[2], v[3]);
    return B_OK;
}

// The counterpart of rectAt() for view tokens: the size is checked, then the bytes are copied, and
// an item of the right type but the wrong size gives B_BAD_DATA.
status_t int64At(const BMessage& m, const char* name, int32 index, int64* value) {
    const void* data = nullptr;
    ssize_t size = 0;
    status_t s = m.FindData(name, B_INT64_TYPE, index, &data, &size);
    if (s == B_OK && size == ssize_t(sizeof(int64))) {
        std::memcpy(value, data, sizeof *value);
        return B_OK;
    }
    return s == B_OK ? B_BAD_DATA : s;
}

// Sends a request and turns the window's answer into a status and a sentence.
status_t ask(const BMessenger& window, BMessage* request, BMessage* reply, bigtime_t timeout,
             std::string* error) {
    status_t s = window.SendMessage(request, reply, timeout, timeout);
    if (s != B_OK) {
        if (error) {
            *error = s == B_TIMED_OUT ? "the window did not answer" : "the window is gone";
        }
        // Every failure except a time-out becomes B_BAD_HANDLER, so callers need to tell only a
        // slow window from an unreachable one.
        return s == B_TIMED_OUT ? B_TIMED_OUT : B_BAD_HANDLER;
    }
    // Sending can succeed and still bring back something else, as when the window does not pass
    // its messages through handleWindowRequest().
    if (reply->what != kReply) {
        if (error) {
            *error = "the window does not take requests from the display";
        }
        return B_BAD_HANDLER;
    }
    // A reply without a status counts as a failure. `error` is written only when something failed,
    // so it cannot be used to detect success.
    status_t status = reply->GetInt32("status", B_ERROR);
    if (status != B_OK && error) {
        *error = reply->GetString("error", "the request failed");
    }
    return status;
}

status_t answer(BMessage* request, status_t status, const std::string& error = {}) {
    BMessage reply(kReply);
    reply.AddInt32("status", status);
    // A failure sent without a sentence is given a general one by ask().
    if (!error.empty()) {
        reply.AddString("error", error);
    }
    return request->SendReply(&reply);
}

}  // namespace

BMessenger windowMessenger(const BWindow* window) {
    return window ? BMessenger(nullptr, window) : BMessenger();
}

WindowInfo describeWindow(const BWindow& window) {
    WindowInfo info;
    info.title = window.Title();
    info.frame = window.Frame();
    info.look = window.Look();
    info.feel = window.Feel();
    info.flags = window.Flags();
    info.hidden = window.IsHidden();
    // The window's direct children start at depth 0, each followed by its own subtree.
    for (int32 i = 0; i < window.CountChildren(); ++i) {
        walk(*window.ChildAt(i), 0, &info.views);
    }
    return info;
}

void addDescription(const WindowInfo& info, BMessage* m) {
    m->AddString("title", info.title);
    m->AddRect("frame", info.frame);
    m->AddInt32("look", info.look);
    m->AddInt32("feel", info.feel);
    m->AddInt32("flags", int32(info.flags));
    m->AddBool("hidden", info.hidden);
    // One item per view in every field, in the order of the walk.
    for (const ViewInfo& v : info.views) {
        // Empty texts and a border of -1 are added too. Leaving one out would shift the later
        // items, and index i would then join fields of different views.
        m->AddInt64("v:token", int64(v.token));
        m->AddInt32("v:depth", v.depth);
        m->AddString("v:kind", v.kind);
        m->AddString("v:name", v.name);
        m->AddRect("v:frame", v.frame);
        m->AddRect("v:screen", v.screenFrame);
        m->AddString("v:text", v.text);
        m->AddString("v:label", v.label);
        m->AddInt32("v:border", v.border);
        m->AddInt32("v:color", packColor(v.viewColor));
        m->AddInt32("v:resize", int32(v.resizingMode));
        m->AddInt32("v:flags", int32(v.flags));
    }
}

bool readDescription(const BMessage& m, WindowInfo* info) {
    // Filled in a local first, so `info` stays untouched when a field turns out to be missing
    // halfway through.
    WindowInfo out;
    if (m.FindString("title", &out.title) != B_OK || m.FindRect("frame", &out.frame) != B_OK) {
        return false;
    }
    out.look = m.GetInt32("look", 0);
    out.feel = m.GetInt32("feel", 0);
    out.flags = uint32(m.GetInt32("flags", 0));
    out.hidden = m.GetBool("hidden", true);
    type_code type = 0;
    int32 count = 0;
    // The number of "v:kind" items decides how many views are read. A window without views has no
    // such field, which is a valid, empty description and not an error.
    if (m.GetInfo("v:kind", &type, &count) != B_OK) {
        count = 0;
    }
    for (int32 i = 0; i < count; ++i) {
        ViewInfo v;
        int64 token = 0;
        int32 depth = 0, border = -1, color = 0, resize = 0, flags = 0;
        // Each field must have an item at this index. With three kinds but only two names, the
        // third round fails and the whole description is refused.
        if (int64At(m, "v:token", i, &token) != B_OK || m.FindInt32("v:depth", i, &depth) != B_OK ||
            m.FindString("v:kind", i, &v.kind) != B_OK ||
            m.FindString("v:name", i, &v.name) != B_OK ||
            rectAt(m, "v:frame", i, &v.frame) != B_OK ||
            rectAt(m, "v:screen", i, &v.screenFrame) != B_OK ||
            m.FindString("v:text", i, &v.text) != B_OK ||
            m.FindString("v:label", i, &v.label) != B_OK ||
            m.FindInt32("v:border", i, &border) != B_OK ||
            m.FindInt32("v:color", i, &color) != B_OK ||
            m.FindInt32("v:resize", i, &resize) != B_OK ||
            m.FindInt32("v:flags", i, &flags) != B_OK) {
            return false;
        }
        // The token travelled as a signed number because addDescription() stores it as int64;
        // casting back restores all 64 bits, even for values above the signed range.
        v.token = uint64(token);
        v.depth = depth;
        v.border = border;
        v.viewColor = unpackColor(color);
        v.resizingMode = uint32(resize);
        v.flags = uint32(flags);
        out.views.push_back(std::move(v));
    }
    *info = std::move(out);
    return true;
}

status_t requestDescription(const BMessenger& window, WindowInfo* info, bigtime_t timeout) {
    BMessage request(kDescribeWindow), reply;
    status_t s = ask(window, &request, &reply, timeout, nullptr);
    if (s != B_OK) {
        return s;
    }
    return readDescription(reply, info) ? B_OK : B_BAD_DATA;
}

status_t requestSetText(const BMessenger& window, const std::string& view, const std::string& text,
                        bool commit, std::string* error, bigtime_t timeout) {
    BMessage request(kSetText), reply;
    request.AddString("view", view);
    request.AddString("text", text);
    request.AddBool("commit", commit);
    return ask(window, &request, &reply, timeout, error);
}

status_t requestCommit(const BMessenger& window, const std::string& view, CommitReason reason,
                       std::string* error, bigtime_t timeout) {
    BMessage request(kCommit), reply;
    request.AddString("view", view);
    request.AddInt32("reason", int32(reason));
    return ask(window, &request, &reply, timeout, error);
}

status_t requestPress(const BMessenger& window, const std::string& view, std::string* error,
                      bigtime_t timeout) {
    BMessage request(kPress), reply;
    request.AddString("view", view);
    return ask(window, &request, &reply, timeout, error);
}

status_t requestClose(const BMessenger& window) {
    BMessage request(B_QUIT_REQUESTED);
    // B_OK means that the request was delivered, not that the window closed. No answer is awaited,
    // and each failure is reported as B_BAD_HANDLER, a time-out included.
    status_t s = window.SendMessage(&request, BMessenger(), kRequestTimeout);
    return s == B_OK ? B_OK : B_BAD_HANDLER;
}

bool handleWindowRequest(BWindow* window, BMessage* message) {
    uint32 what = message->what;
    // False leaves the message to the caller. From here on the result is true even when the
    // request fails, because a reply has been sent and the message needs no further handling.
    if (what != kDescribeWindow && what != kSetText && what != kCommit && what != kPress) {
        return false;
    }
    if (what == kDescribeWindow) {
        BMessage reply(kReply);
        // The status is needed even for a plain description, since ask() reads a missing one as
        // B_ERROR.
        reply.AddInt32("status", B_OK);
        addDescription(describeWindow(*window), &reply);
        message->SendReply(&reply);
        return true;
    }
    std::string name = message->GetString("view", "");
    BView* view = window->FindView(name.c_str());
    if (!view) {
        answer(message, B_NAME_NOT_FOUND,
               "no view named \"" + name + "\" in the window \"" + window->Title() + "\"");
        return true;
    }
    if (what == kPress) {
        auto* button = dynamic_cast<BButton*>(view);
        if (!button) {
            answer(message, B_BAD_TYPE, "the view \"" + name + "\" is not a button");
            return true;
        }
        // Tested before Invoke(), which would refuse as well, so that the user reads that the
        // button is disabled and not that it sent nothing.
        if (!button->IsEnabled()) {
            answer(message, B_NOT_ALLOWED, "the button \"" + name + "\" is disabled");
            return true;
        }
        // B_OK tells the requester that the button's message was sent, not that its receiver has
        // handled it. A button without a message ends here with B_BAD_VALUE from invokeWith().
        status_t s = button->Invoke();
        answer(message, s, s == B_OK ? "" : "the button \"" + name + "\" sent nothing");
        return true;
    }
    auto* text = dynamic_cast<BTextControl*>(view);
    if (!text) {
        answer(message, B_BAD_TYPE, "the view \"" + name + "\" is not a text control");
        return true;
    }
    if (what == kSetText) {
        // The edit comes before the commit, so that the commit works on the new text. Enter is
        // used because it invokes in any case, whether or not the text differs from the last one
        // committed.
        text->userEdit(message->GetString("text", ""));
        if (message->GetBool("commit", false)) {
            text->commit(CommitReason::Enter);
        }
    } else {
        // A request without a reason is treated as Enter.
        text->commit(CommitReason(message->GetInt32("reason", int32(CommitReason::Enter))));
    }
    // Sent after the change is made, so a requester that has its answer and then asks for a
    // description does not get one taken before the edit.
    answer(message, B_OK);
    return true;
}

}  // namespace tezu::controls
