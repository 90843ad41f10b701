/*
 * Keeps the tree of views, with its geometry, redraw requests and event routing. A view owns its
 * subviews and holds plain pointers to its superview and window, which AddSubview and
 * RemoveFromSuperview keep in step for the whole subtree. Points move between views one level at a
 * time through ToSuperview and FromSuperview, and the rest of the geometry is built on these.
 * Changes of frame, bounds or visibility become dirty rectangles in window coordinates, handed to
 * the window, which also holds first responder, tracking and cursor rectangles.
 */
#include "Platform/UI/View.h"

#include <algorithm>
#include <cmath>

#include "InterfaceThread.h"
#include "Platform/UI/Window.h"

namespace Platform::UI {

namespace {

// Sorts the corners, because a change between flipped and unflipped views swaps top and bottom: y
// 10 to 30 in a height of 100 becomes 90 to 70, so the result starts at 70 with height 20.
Rect RectFromCorners(Point a, Point b) {
  return Rect(std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(a.x - b.x), std::fabs(a.y - b.y));
}

// One axis of autoresizing: the delta goes in equal parts to the flexible pieces.
void ResizeAxis(double& origin, double& size, double oldSuper, double newSuper, bool minFlexible, bool sizeFlexible,
                bool maxFlexible) {
  const double delta = newSuper - oldSuper;
  const int parts = int{minFlexible} + int{sizeFlexible} + int{maxFlexible};
  if (delta == 0 || parts == 0) return;
  // Going from 100 to 130 with size and far margin flexible gives shares of 15: the size grows by
  // 15, and the far margin, which is not stored, gets the rest by itself.
  const double share = delta / parts;
  if (minFlexible) origin += share;
  if (sizeFlexible) size = std::max(0.0, size + share);
}

}  // namespace

View::View(const Rect& frame) : frame_(frame) { QV_UI_THREAD("View::View"); }

View::~View() {
  // The window keeps plain pointers to views, as first responder and as owners of tracking
  // rectangles, so it is told while this one still exists.
  if (window_ != nullptr) window_->ViewLeaving(this);
  // Children go first, while this view is still whole.
  subviews_.clear();
}

// A view counts as its own descendant.
bool View::IsDescendantOf(const View* ancestor) const {
  for (const View* v = this; v != nullptr; v = v->superview_) {
    if (v == ancestor) return true;
  }
  return false;
}

View* View::AddSubview(std::unique_ptr<View> view) {
  QV_UI_THREAD("View::AddSubview");
  if (!view) return nullptr;
  if (view->superview_ != nullptr) return nullptr;  // a view has one place in the tree
  View* raw = view.get();
  // Set before the window is passed down, because ViewDidMoveToWindow may look up the tree, as
  // TextView does to find its scroll view. The redraw request comes last, as it does nothing
  // without a window.
  raw->superview_ = this;
  subviews_.push_back(std::move(view));
  raw->SetWindowRecursive(window_);
  raw->SetNeedsDisplay();
  return raw;
}

// Hands ownership to the caller: dropping the result destroys the view.
std::unique_ptr<View> View::RemoveFromSuperview() {
  QV_UI_THREAD("View::RemoveFromSuperview");
  View* parent = superview_;
  if (parent == nullptr) return nullptr;
  // Must come before the view is detached, as the conversion walks through superview_.
  parent->SetNeedsDisplayInRect(parent->ConvertRectFrom(Bounds(), this));
  auto it = std::find_if(parent->subviews_.begin(), parent->subviews_.end(),
                         [this](const std::unique_ptr<View>& child) { return child.get() == this; });
  // Taken out before the erase, which would otherwise destroy this view in the middle of its own
  // method.
  std::unique_ptr<View> self = std::move(*it);
  parent->subviews_.erase(it);
  superview_ = nullptr;
  SetWindowRecursive(nullptr);
  return self;
}

void View::SetWindowRecursive(Window* window) {
  // A subtree shares one window, so an equal pointer here means that nothing below needs changing.
  if (window_ == window) return;
  if (window_ != nullptr) window_->ViewLeaving(this);
  window_ = window;
  for (auto& child : subviews_) child->SetWindowRecursive(window);
  ViewDidMoveToWindow();
}

// Marks the old area dirty before the move and the new one after it. Subviews are resized once
// frame_ is new, since they read the superview's size from it, and the hooks run last, when the
// geometry is settled. An equal frame returns early, which also ends chains of hooks that set the
// same frame again.
void View::SetFrame(const Rect& frame) {
  QV_UI_THREAD("View::SetFrame");
  if (frame == frame_) return;
  const Rect old = frame_;
  if (superview_ != nullptr) {
    superview_->SetNeedsDisplayInRect(old);
  } else if (window_ != nullptr) {
    window_->Invalidate(old);
  }
  frame_ = frame;
  if (old.size != frame.size && autoresizesSubviews_) ResizeSubviewsWithOldSize(old.size);
  SetNeedsDisplay();
  if (window_ != nullptr) window_->cursorRectsValid_ = false;
  FrameDidChange(old);
  if (superview_ != nullptr) superview_->SubviewFrameDidChange(this);
}

void View::SetFrameOrigin(Point origin) { SetFrame(Rect(origin, frame_.size)); }
void View::SetFrameSize(Size size) { SetFrame(Rect(frame_.origin, size)); }

// Scrolls the content: subviews keep their frames but appear elsewhere in the window, so cursor
// rectangles, stored in window coordinates, go stale.
void View::SetBoundsOrigin(Point origin) {
  QV_UI_THREAD("View::SetBoundsOrigin");
  if (origin == boundsOrigin_) return;
  boundsOrigin_ = origin;
  SetNeedsDisplay();
  if (window_ != nullptr) window_->cursorRectsValid_ = false;
}

void View::FrameDidChange(const Rect&) {}

void View::ResizeSubviewsWithOldSize(Size oldSize) {
  for (auto& child : subviews_) child->ResizeWithOldSuperviewSize(oldSize);
}

void View::ResizeWithOldSuperviewSize(Size oldSize) {
  if (autoresizing_ == kAutoresizeNone || superview_ == nullptr) return;
  const Size now = superview_->frame_.size;
  Rect frame = frame_;
  ResizeAxis(frame.origin.x, frame.size.width, oldSize.width, now.width, autoresizing_ & kAutoresizeMinXMargin,
             autoresizing_ & kAutoresizeWidth, autoresizing_ & kAutoresizeMaxXMargin);
  ResizeAxis(frame.origin.y, frame.size.height, oldSize.height, now.height, autoresizing_ & kAutoresizeMinYMargin,
             autoresizing_ & kAutoresizeHeight, autoresizing_ & kAutoresizeMaxYMargin);
  SetFrame(frame);
}

// Without a superview the surroundings count as unflipped, so a flipped top view is turned over on
// the way to window coordinates.
bool View::SuperviewIsFlipped() const { return superview_ != nullptr && superview_->IsFlipped(); }

// With bounds origin y 20, frame origin y 10, height 100 and a flip, y 30 becomes 10, then 90,
// then 100. FromSuperview undoes the same steps in reverse order, so the two must change together.
Point View::ToSuperview(Point point) const {
  Point p{point.x - boundsOrigin_.x, point.y - boundsOrigin_.y};
  if (IsFlipped() != SuperviewIsFlipped()) p.y = frame_.size.height - p.y;
  return Point{p.x + frame_.origin.x, p.y + frame_.origin.y};
}

Point View::FromSuperview(Point point) const {
  Point p{point.x - frame_.origin.x, point.y - frame_.origin.y};
  if (IsFlipped() != SuperviewIsFlipped()) p.y = frame_.size.height - p.y;
  return Point{p.x + boundsOrigin_.x, p.y + boundsOrigin_.y};
}

// A null target means window coordinates. A target below this view is reached by walking down and
// an ancestor by walking up; for any other, the point goes up to the top and then down the
// target's own chain.
Point View::ConvertPointTo(Point point, const View* to) const {
  if (to == this) return point;
  if (to != nullptr && to->IsDescendantOf(this)) {
    // Down from here: the chain from this view to the target.
    std::vector<const View*> chain;
    for (const View* v = to; v != this; v = v->superview_) chain.push_back(v);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) point = (*it)->FromSuperview(point);
    return point;
  }
  for (const View* v = this; v != nullptr; v = v->superview_) {
    if (v == to) return point;
    point = v->ToSuperview(point);
  }
  return to == nullptr ? point : to->ConvertPointFrom(point, nullptr);
}

Point View::ConvertPointFrom(Point point, const View* from) const {
  if (from == this) return point;
  // Does not bounce back and forth: ConvertPointTo comes back here only with a null source, which
  // the loop below handles.
  if (from != nullptr) return from->ConvertPointTo(point, this);
  std::vector<const View*> chain;
  for (const View* v = this; v != nullptr; v = v->superview_) chain.push_back(v);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) point = (*it)->FromSuperview(point);
  return point;
}

Rect View::ConvertRectTo(const Rect& rect, const View* to) const {
  return RectFromCorners(ConvertPointTo(rect.origin, to), ConvertPointTo(Point{rect.MaxX(), rect.MaxY()}, to));
}

Rect View::ConvertRectFrom(const Rect& rect, const View* from) const {
  return RectFromCorners(ConvertPointFrom(rect.origin, from), ConvertPointFrom(Point{rect.MaxX(), rect.MaxY()}, from));
}

// Clips the bounds by each ancestor in turn up to the top, then converts what is left back to this
// view's coordinates. Hidden views are not considered here.
Rect View::VisibleRect() const {
  Rect visible = Bounds();
  const View* v = this;
  while (v->superview_ != nullptr) {
    visible = v->ConvertRectTo(visible, v->superview_).Intersection(v->superview_->Bounds());
    v = v->superview_;
  }
  if (visible.IsEmpty()) return Rect();
  return ConvertRectFrom(visible, v);
}

void View::SetHidden(bool hidden) {
  QV_UI_THREAD("View::SetHidden");
  if (hidden == hidden_) return;
  // Asked of the superview, because a hidden view's own redraw requests are dropped.
  if (superview_ != nullptr) superview_->SetNeedsDisplayInRect(frame_);
  hidden_ = hidden;
  if (window_ != nullptr) {
    window_->cursorRectsValid_ = false;
    // Keyboard focus inside the hidden subtree is given up, so keys do not go to a view nobody
    // sees.
    if (hidden && window_->firstResponder_ != nullptr && window_->firstResponder_->IsDescendantOf(this)) {
      window_->firstResponder_ = nullptr;
    }
  }
  if (!hidden) SetNeedsDisplay();
}

bool View::IsHiddenOrHasHiddenAncestor() const {
  for (const View* v = this; v != nullptr; v = v->superview_) {
    if (v->hidden_) return true;
  }
  return false;
}

void View::SetNeedsDisplay() { SetNeedsDisplayInRect(Bounds()); }

void View::SetNeedsDisplayInRect(const Rect& rect) {
  QV_UI_THREAD("View::SetNeedsDisplayInRect");
  if (window_ == nullptr || IsHiddenOrHasHiddenAncestor()) return;
  // Cut to what the ancestors let through, so changes in scrolled-away content cause no redraw.
  const Rect visible = rect.Intersection(VisibleRect());
  if (visible.IsEmpty()) return;
  window_->Invalidate(ConvertRectTo(visible, nullptr));
}

void View::DisplayIfNeeded() {
  if (window_ != nullptr) window_->DisplayIfNeeded();
}

void View::DrawRect(Canvas&, const Rect&) {}

// Takes the point in the superview's coordinates. Subviews are asked from the last added to the
// first, so the later one wins where two overlap, and parts of a subview outside this frame cannot
// be hit.
View* View::HitTest(Point pointInSuperview) {
  if (hidden_ || !frame_.Contains(pointInSuperview)) return nullptr;
  const Point local = FromSuperview(pointInSuperview);
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    if (View* hit = (*it)->HitTest(local)) return hit;
  }
  return this;
}

void View::MouseDown(const Event& event) {
  // Passed up unchanged: the location is in window coordinates, so each view that handles it
  // converts for itself.
  if (superview_ != nullptr) superview_->MouseDown(event);
}
void View::MouseUp(const Event& event) {
  if (superview_ != nullptr) superview_->MouseUp(event);
}
void View::MouseDragged(const Event& event) {
  if (superview_ != nullptr) superview_->MouseDragged(event);
}
void View::MouseMoved(const Event& event) {
  if (superview_ != nullptr) superview_->MouseMoved(event);
}
void View::MouseEntered(const Event&) {}
void View::MouseExited(const Event&) {}
void View::ScrollWheel(const Event& event) {
  if (superview_ != nullptr) superview_->ScrollWheel(event);
}
void View::KeyDown(const Event& event) {
  if (superview_ != nullptr) {
    superview_->KeyDown(event);
  } else if (window_ != nullptr) {
    // A key that no view up the chain took ends at the window; the other events end silently at
    // the top view.
    window_->KeyDownUnhandled(event);
  }
}
void View::KeyUp(const Event& event) {
  if (superview_ != nullptr) superview_->KeyUp(event);
}

// Depth first in the order of adding, stopping at the first view that takes the key; hidden
// subtrees are skipped.
bool View::PerformKeyEquivalent(const Event& event) {
  for (auto& child : subviews_) {
    if (!child->hidden_ && child->PerformKeyEquivalent(event)) return true;
  }
  return false;
}

bool View::IsFirstResponder() const { return window_ != nullptr && window_->firstResponder_ == this; }

// The rectangle is converted to window coordinates once, so it does not follow the view when that
// moves or scrolls; the owner has to remove it and add it again. Without a window nothing is
// registered and the result is 0.
int View::AddTrackingRect(const Rect& rect, bool assumeInside) {
  QV_UI_THREAD("View::AddTrackingRect");
  if (window_ == nullptr) return 0;
  const Rect inWindow = ConvertRectTo(rect, nullptr);
  const int tag = window_->nextTrackingTag_++;
  window_->tracking_.push_back(
      Window::TrackingRect{tag, inWindow, this, assumeInside || inWindow.Contains(window_->mouse_)});
  return tag;
}

void View::RemoveTrackingRect(int tag) {
  QV_UI_THREAD("View::RemoveTrackingRect");
  if (window_ == nullptr) return;
  // The owner is compared too, so a view cannot remove another's rectangle by its tag.
  std::erase_if(window_->tracking_, [&](const Window::TrackingRect& t) { return t.tag == tag && t.owner == this; });
}

void View::AddCursorRect(const Rect& rect, Cursor cursor) {
  if (window_ == nullptr) return;
  // Cut to the visible part, so the cursor does not change over areas where an ancestor clips this
  // view.
  window_->cursorRects_.push_back(Window::CursorRect{ConvertRectTo(rect.Intersection(VisibleRect()), nullptr), cursor});
}

}  // namespace Platform::UI
