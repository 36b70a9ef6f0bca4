/*
 * Keeps a tree of views in which a parent owns its children, and ties that tree to a window.
 * Attaching goes from the parent down and detaching from the children up, so a view's hooks run
 * while its parent is still attached. Bitmaps are copied as colour-map indices into a canvas sized
 * once, at construction, from the frame. Screen positions come from adding up frame origins along
 * the parent chain, unless the view was given its own.
 */
#include "platform/View.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "platform/Bitmap.h"
#include "platform/Message.h"
#include "platform/Window.h"

namespace {
std::string className(const std::type_info& type) {
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string out = status == 0 && name ? name : type.name();
    // The demangler allocates the name with malloc, so it is freed here after the copy; when
    // demangling fails the pointer is null, which free accepts.
    std::free(name);
    return out;
}
}  // namespace

BView::BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags)
    : BHandler(name), frame_(frame), resizingMode_(resizingMode), flags_(flags) {
    // Frame edges are inclusive: a frame of (0, 0, 15, 15) gives 16 x 16 = 256 indices, and the
    // default frame, whose right edge is -1, gives none.
    canvas_.assign(size_t(std::max(0, canvasWidth()) * std::max(0, canvasHeight())), B_TRANSPARENT_MAGIC_CMAP8);
}

BView::BView(BMessage* archive) : BHandler(archive ? archive->GetString("_name", "") : "") {
    if (archive) {
        archive->FindRect("_frame", &frame_);
        int32 v;
        if (archive->FindInt32("_resize_mode", &v) == B_OK) {
            resizingMode_ = uint32(v);
        }
        if (archive->FindInt32("_flags", &v) == B_OK) {
            flags_ = uint32(v);
        }
    }
    canvas_.assign(size_t(std::max(0, canvasWidth()) * std::max(0, canvasHeight())), B_TRANSPARENT_MAGIC_CMAP8);
}

BView::~BView() {
    if (window_) {
        // In a destructor the virtual hook resolves to BView's own empty one for this view, while
        // the children are still whole and run their overrides.
        detachFromWindow();
    }
    if (parent_) {
        parent_->RemoveChild(this);
    }
    for (BView* child : std::vector<BView*>(children_)) {
        // Without a parent the child's destructor skips RemoveChild, so it does not reach back
        // into this view while it is being destroyed.
        child->parent_ = nullptr;
        delete child;
    }
}

status_t BView::Archive(BMessage* archive, bool deep) const {
    if (!archive) {
        return B_BAD_VALUE;
    }
    // The most derived class's name, so the archive can be instantiated again.
    archive->AddString("class", className(typeid(*this)));
    archive->AddString("_name", Name());
    archive->AddRect("_frame", frame_);
    archive->AddInt32("_resize_mode", int32(resizingMode_));
    archive->AddInt32("_flags", int32(flags_));
    if (deep) {
        for (BView* child : children_) {
            BMessage childArchive;
            if (child->Archive(&childArchive, true) == B_OK) {
                archive->AddMessage("_views", childArchive);
            }
        }
    }
    return B_OK;
}

void BView::AttachedToWindow() {}
void BView::DetachedFromWindow() {}
void BView::Draw(BRect) {}
void BView::MouseDown(BPoint) {}
void BView::Pulse() {}

void BView::AddChild(BView* child) {
    // A view sits in at most one tree; a refused child stays with the caller.
    if (!child || child->parent_ || child->window_) {
        return;
    }
    child->parent_ = this;
    children_.push_back(child);
    if (window_) {
        child->attachTo(window_);
    }
}

bool BView::RemoveChild(BView* child) {
    auto it = std::find(children_.begin(), children_.end(), child);
    if (it == children_.end()) {
        return false;
    }
    // The child leaves the list first but keeps its parent until its detach hook has run. It is
    // not deleted, so the caller owns it afterwards.
    children_.erase(it);
    if (child->window_) {
        child->detachFromWindow();
    }
    child->parent_ = nullptr;
    return true;
}

BView* BView::ChildAt(int32 index) const {
    return index >= 0 && index < int32(children_.size()) ? children_[size_t(index)] : nullptr;
}

BView* BView::FindView(const char* name) const {
    for (BView* child : children_) {
        if (name && std::strcmp(child->Name(), name) == 0) {
            return child;
        }
        // The search is depth-first: a match inside an earlier child's subtree wins over a later
        // direct child. The starting view itself is not tested.
        if (BView* found = child->FindView(name)) {
            return found;
        }
    }
    return nullptr;
}

BRect BView::Bounds() const { return BRect(0, 0, frame_.Width(), frame_.Height()); }

void BView::SetViewColor(rgb_color color) { viewColor_ = color; }

void BView::Invalidate() {
    if (window_) {
        window_->invalidateView(this);
    }
}

void BView::DrawBitmap(const BBitmap* bitmap) { DrawBitmap(bitmap, pen_); }

void BView::DrawBitmap(const BBitmap* bitmap, BPoint where) {
    if (!bitmap || bitmap->ColorSpace() != B_CMAP8) {
        return;
    }
    int32 bw = bitmap->BytesPerRow();
    // A bitmap with no bytes per row counts as having no rows, which avoids a division by zero.
    int32 bh = bw ? bitmap->BitsLength() / bw : 0;
    int32 cw = canvasWidth(), ch = canvasHeight();
    const uint8* bits = bitmap->Bits();
    for (int32 y = 0; y < bh; ++y) {
        for (int32 x = 0; x < bw; ++x) {
            int32 cx = int32(where.x) + x, cy = int32(where.y) + y;
            if (cx < 0 || cy < 0 || cx >= cw || cy >= ch) {
                continue;
            }
            uint8 index = bits[y * bw + x];
            // With the alpha and over modes the transparent index leaves
            // what is behind it (the tray's background) in place.
            if (index == B_TRANSPARENT_MAGIC_CMAP8 && drawingMode_ != B_OP_COPY) {
                continue;
            }
            canvas_[size_t(cy * cw + cx)] = index;
        }
    }
}

BPoint BView::ConvertToScreen(BPoint point) const {
    BPoint origin;
    if (hasScreenOrigin_) {
        origin = screenOrigin_;
    } else {
        if (window_) {
            origin = window_->Frame().LeftTop();
        }
        // With the window at (100, 50), a parent at (10, 10) and this view at (5, 5), the point
        // (1, 1) becomes (116, 66).
        for (const BView* v = this; v; v = v->parent_) {
            origin.x += v->frame_.left;
            origin.y += v->frame_.top;
        }
    }
    return BPoint(origin.x + point.x, origin.y + point.y);
}

BRect BView::ConvertToScreen(BRect rect) const {
    BPoint lt = ConvertToScreen(rect.LeftTop());
    return BRect(lt.x, lt.y, lt.x + rect.Width(), lt.y + rect.Height());
}

void BView::SetToolTip(const char* text) {
    std::string now = text ? text : "";
    if (now == toolTip_) {
        return;
    }
    toolTip_ = std::move(now);
    if (window_) {
        window_->viewToolTipChanged(this);
    }
}

void BView::attachTo(BWindow* window) {
    window_ = window;
    // Window and handler are in place before the hook runs, so an override can already use
    // Window().
    window->AddHandler(this);
    AttachedToWindow();
    for (BView* child : children_) {
        child->attachTo(window);
    }
}

void BView::detachFromWindow() {
    for (BView* child : children_) {
        if (child->window_) {
            child->detachFromWindow();
        }
    }
    DetachedFromWindow();
    if (window_) {
        window_->RemoveHandler(this);
    }
    window_ = nullptr;
}
