// BWindow: a looper that holds a tree of views. The display backend shows
// it (or, headless, lists it for the tezu-deskbar verbs); the tray host's
// item window is a window that is never shown.
#pragma once

#include <string>
#include <vector>

#include "platform/Looper.h"
#include "platform/View.h"

enum window_look : int32 {
    B_TITLED_WINDOW_LOOK = 1,
    B_DOCUMENT_WINDOW_LOOK = 11,
    B_MODAL_WINDOW_LOOK = 3,
    B_FLOATING_WINDOW_LOOK = 7,
    B_BORDERED_WINDOW_LOOK = 20,
    B_NO_BORDER_WINDOW_LOOK = 19,
};

enum window_feel : int32 {
    B_NORMAL_WINDOW_FEEL = 0,
    B_MODAL_APP_WINDOW_FEEL = 1,
    B_FLOATING_APP_WINDOW_FEEL = 4,
};

enum : uint32 {
    B_NOT_MOVABLE = 0x00000001,
    B_NOT_CLOSABLE = 0x00000020,
    B_NOT_ZOOMABLE = 0x00000040,
    B_NOT_MINIMIZABLE = 0x00004000,
    B_NOT_RESIZABLE = 0x00000002,
    B_ASYNCHRONOUS_CONTROLS = 0x00080000,
};

constexpr uint32 B_CURRENT_WORKSPACE = 0;

// Posted by the kit to a window to draw its invalidated views.
enum : uint32 { kWindowUpdate = fourcc("_UPD") };

class TEZU_EXPORT BWindow : public BLooper {
public:
    BWindow(BRect frame, const char* title, window_look look, window_feel feel, uint32 flags,
            uint32 workspace = B_CURRENT_WORKSPACE);
    ~BWindow() override;

    // Starts the window's thread (if needed) and shows it.
    virtual void Show();
    virtual void Hide();
    bool IsHidden() const { return hidden_; }
    void Quit() override;
    bool QuitRequested() override;
    void DispatchMessage(BMessage* message, BHandler* target) override;
    void MessageReceived(BMessage* message) override;

    void AddChild(BView* view);
    bool RemoveChild(BView* view);
    int32 CountChildren() const { return int32(views_.size()); }
    BView* ChildAt(int32 index) const;
    BView* FindView(const char* name) const;

    const char* Title() const { return title_.c_str(); }
    BRect Frame() const { return frame_; }
    window_look Look() const { return look_; }
    window_feel Feel() const { return feel_; }
    uint32 Flags() const { return flags_; }

    // Kit internals: a view asks for a redraw; the window coalesces them.
    void invalidateView(BView* view);
    // Called after Draw of a view, on the window's thread.
    virtual void viewDrawn(BView* view) {}
    // Called when a view's tool tip changed, on the thread that changed it.
    virtual void viewToolTipChanged(BView* view) {}

private:
    std::string title_;
    BRect frame_;
    window_look look_;
    window_feel feel_;
    uint32 flags_;
    bool hidden_ = true;
    std::vector<BView*> views_;
    std::vector<uint64> dirty_;  // tokens of views waiting for Draw
};
