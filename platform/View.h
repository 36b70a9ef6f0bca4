// BView and the geometry types. A view is a handler that lives in a
// window; its drawing lands on a small canvas of colour-map indices that
// the display backend shows (for a tray item, the icon).
#pragma once

#include <string>
#include <vector>

#include "platform/Handler.h"

class BBitmap;
class BMessage;
class BWindow;

struct BPoint {
    float x = 0;
    float y = 0;
    BPoint() = default;
    BPoint(float x, float y) : x(x), y(y) {}
    bool operator==(const BPoint&) const = default;
};

struct BRect {
    float left = 0;
    float top = 0;
    float right = -1;
    float bottom = -1;
    BRect() = default;
    BRect(float l, float t, float r, float b) : left(l), top(t), right(r), bottom(b) {}
    float Width() const { return right - left; }
    float Height() const { return bottom - top; }
    int32 IntegerWidth() const { return int32(right - left); }
    int32 IntegerHeight() const { return int32(bottom - top); }
    BPoint LeftTop() const { return {left, top}; }
    bool IsValid() const { return left <= right && top <= bottom; }
    bool operator==(const BRect&) const = default;
};

struct rgb_color {
    uint8 red = 0;
    uint8 green = 0;
    uint8 blue = 0;
    uint8 alpha = 255;
    bool operator==(const rgb_color&) const = default;
};

enum drawing_mode : int32 {
    B_OP_COPY = 0,
    B_OP_OVER = 1,
    B_OP_ALPHA = 10,
};

enum : uint32 {
    B_FOLLOW_NONE = 0,
    B_FOLLOW_LEFT = 0x0001,
    B_FOLLOW_RIGHT = 0x0002,
    B_FOLLOW_TOP = 0x0010,
    B_FOLLOW_BOTTOM = 0x0020,
    B_FOLLOW_ALL = 0x0033,
};

enum : uint32 {
    B_FULL_UPDATE_ON_RESIZE = 0x80000000u,
    B_WILL_DRAW = 0x20000000u,
    B_PULSE_NEEDED = 0x10000000u,
    B_NAVIGABLE_JUMP = 0x08000000u,
    B_FRAME_EVENTS = 0x04000000u,
    B_NAVIGABLE = 0x02000000u,
};

// The colour-map index that stands for "no pixel" in B_CMAP8 data.
constexpr uint8 B_TRANSPARENT_MAGIC_CMAP8 = 0xFF;

class TEZU_EXPORT BView : public BHandler {
public:
    BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags);
    // Rebuilds a view from its archive (class name, name, frame, modes).
    explicit BView(BMessage* archive);
    ~BView() override;

    status_t Archive(BMessage* archive, bool deep = true) const override;
    virtual void AttachedToWindow();
    virtual void DetachedFromWindow();
    virtual void Draw(BRect updateRect);
    virtual void MouseDown(BPoint where);
    virtual void Pulse();

    // Views of this view, in the order of adding.
    void AddChild(BView* child);
    bool RemoveChild(BView* child);
    int32 CountChildren() const { return int32(children_.size()); }
    BView* ChildAt(int32 index) const;
    BView* FindView(const char* name) const;
    BView* Parent() const { return parent_; }
    BWindow* Window() const { return window_; }

    BRect Frame() const { return frame_; }
    BRect Bounds() const;
    uint32 Flags() const { return flags_; }
    uint32 ResizingMode() const { return resizingMode_; }

    void SetViewColor(rgb_color color);
    void SetViewColor(uint8 r, uint8 g, uint8 b, uint8 a = 255) { SetViewColor(rgb_color{r, g, b, a}); }
    rgb_color ViewColor() const { return viewColor_; }
    void SetDrawingMode(drawing_mode mode) { drawingMode_ = mode; }
    drawing_mode DrawingMode() const { return drawingMode_; }
    BPoint PenLocation() const { return pen_; }
    void MovePenTo(BPoint where) { pen_ = where; }

    // Asks for Draw on the window's thread (coalesced: one pending update at a time).
    void Invalidate();
    void DrawBitmap(const BBitmap* bitmap);
    void DrawBitmap(const BBitmap* bitmap, BPoint where);

    BPoint ConvertToScreen(BPoint point) const;
    BRect ConvertToScreen(BRect rect) const;

    // The text the tray shows while the pointer rests on the view; the
    // window hears of a change (null or "" removes it).
    void SetToolTip(const char* text);
    const char* ToolTipText() const { return toolTip_.c_str(); }

    // What the view has drawn: width x height colour-map indices, row by
    // row, B_TRANSPARENT_MAGIC_CMAP8 where nothing was drawn.
    const std::vector<uint8>& canvas() const { return canvas_; }
    int32 canvasWidth() const { return frame_.IntegerWidth() + 1; }
    int32 canvasHeight() const { return frame_.IntegerHeight() + 1; }

    // Kit internals.
    void attachTo(BWindow* window);
    void detachFromWindow();
    // Before Draw: nothing drawn yet, the parent's colour shows through.
    void clearCanvas() { canvas_.assign(canvas_.size(), B_TRANSPARENT_MAGIC_CMAP8); }
    // Where the view's origin is on the screen, for views whose place the
    // backend knows better than the window (a tray icon).
    void setScreenOrigin(BPoint origin) { screenOrigin_ = origin; hasScreenOrigin_ = true; }

private:
    BRect frame_;
    uint32 resizingMode_ = B_FOLLOW_NONE;
    uint32 flags_ = 0;
    rgb_color viewColor_{255, 255, 255, 255};
    drawing_mode drawingMode_ = B_OP_COPY;
    BPoint pen_;
    BView* parent_ = nullptr;
    BWindow* window_ = nullptr;
    std::vector<BView*> children_;
    std::vector<uint8> canvas_;
    BPoint screenOrigin_;
    bool hasScreenOrigin_ = false;
    std::string toolTip_;
};
