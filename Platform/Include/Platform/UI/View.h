// A view: a rectangle of a window that draws itself and takes events. Views form a tree: each
// owns its subviews, drawn after (above) it in the order they were added, and the window owns the
// root (its content view). A view's frame is its rectangle in its superview's coordinates; its
// bounds are the same rectangle in its own coordinates (the bounds origin moves when a scroll
// view scrolls it). Unflipped views have their origin at the lower-left corner, flipped ones at
// the upper-left.
//
// Drawing is deferred: SetNeedsDisplay marks a region, and the window redraws the marked regions
// once per pass of the run loop (or at once in DisplayIfNeeded). Events reach a view through its
// window: the mouse goes to the deepest view under it, keys to the first responder; what a view
// does not handle goes on to its superview and, past the content view, to the window.
//
// Every call happens on the interface thread (see MainThread.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/UI/Canvas.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Geometry.h"

namespace Platform::UI {

class Window;

// Which of a view's edges and sides follow its superview when the superview changes size.
enum Autoresizing : uint32_t {
  kAutoresizeNone = 0,
  kAutoresizeWidth = 1,
  kAutoresizeHeight = 2,
  kAutoresizeMinXMargin = 4,   // the left margin stretches
  kAutoresizeMaxXMargin = 8,
  kAutoresizeMinYMargin = 16,  // the bottom margin stretches (the top one in a flipped superview)
  kAutoresizeMaxYMargin = 32,
};

enum class Cursor : uint8_t { Arrow, PointingHand, IBeam };

class View {
 public:
  explicit View(const Rect& frame = Rect());
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // Hierarchy. AddSubview takes the view and hands back a plain pointer to it, valid while the
  // tree holds it; RemoveFromSuperview hands ownership back.
  View* AddSubview(std::unique_ptr<View> view);
  template <class T>
  T* Add(std::unique_ptr<T> view) {
    T* raw = view.get();
    AddSubview(std::move(view));
    return raw;
  }
  std::unique_ptr<View> RemoveFromSuperview();
  View* Superview() const { return superview_; }
  const std::vector<std::unique_ptr<View>>& Subviews() const { return subviews_; }
  Window* GetWindow() const { return window_; }
  bool IsDescendantOf(const View* ancestor) const;

  // Geometry.
  const Rect& Frame() const { return frame_; }
  void SetFrame(const Rect& frame);
  void SetFrameOrigin(Point origin);
  void SetFrameSize(Size size);
  Rect Bounds() const { return Rect(boundsOrigin_, frame_.size); }
  void SetBoundsOrigin(Point origin);
  virtual bool IsFlipped() const { return false; }
  // The part of the bounds not clipped away by the superviews.
  Rect VisibleRect() const;
  uint32_t AutoresizingMask() const { return autoresizing_; }
  void SetAutoresizingMask(uint32_t mask) { autoresizing_ = mask; }
  bool AutoresizesSubviews() const { return autoresizesSubviews_; }
  void SetAutoresizesSubviews(bool on) { autoresizesSubviews_ = on; }

  // Conversions between this view's coordinates and another's (null: the window's).
  Point ConvertPointFrom(Point point, const View* from) const;
  Point ConvertPointTo(Point point, const View* to) const;
  Rect ConvertRectFrom(const Rect& rect, const View* from) const;
  Rect ConvertRectTo(const Rect& rect, const View* to) const;

  // Display.
  bool IsHidden() const { return hidden_; }
  void SetHidden(bool hidden);
  bool IsHiddenOrHasHiddenAncestor() const;
  void SetNeedsDisplay();
  void SetNeedsDisplayInRect(const Rect& rect);
  // Draws the view's marked regions now (the whole window's, in fact).
  void DisplayIfNeeded();
  // Draws the part dirty of the bounds; the canvas is clipped to it. Nothing by default.
  virtual void DrawRect(Canvas& canvas, const Rect& dirty);
  // True when DrawRect covers its whole bounds with opaque paint.
  virtual bool IsOpaque() const { return false; }

  // Events. HitTest takes a point in the superview's coordinates and answers the deepest visible
  // view under it, or null. The handlers pass the event on to the superview by default.
  virtual View* HitTest(Point pointInSuperview);
  virtual void MouseDown(const Event& event);
  virtual void MouseUp(const Event& event);
  virtual void MouseDragged(const Event& event);
  virtual void MouseMoved(const Event& event);
  virtual void MouseEntered(const Event& event);
  virtual void MouseExited(const Event& event);
  virtual void ScrollWheel(const Event& event);
  virtual void KeyDown(const Event& event);
  virtual void KeyUp(const Event& event);
  // A key with a key equivalent (Return, Escape, a command key): true when a view took it. By
  // default the subviews are asked in turn.
  virtual bool PerformKeyEquivalent(const Event& event);
  virtual bool AcceptsFirstResponder() const { return false; }
  bool IsFirstResponder() const;

  // Tracking rectangles (in this view's coordinates, fixed in the window once added): the view
  // gets MouseEntered and MouseExited as the mouse crosses them. With assumeInside the mouse
  // counts as inside at first, whatever its position. Answers the tag, 0 without a window.
  int AddTrackingRect(const Rect& rect, bool assumeInside);
  void RemoveTrackingRect(int tag);
  // Cursor rectangles: the mouse pointer takes the cursor over them. The window asks each view
  // through ResetCursorRects when the views change.
  void AddCursorRect(const Rect& rect, Cursor cursor);
  virtual void ResetCursorRects() {}

  // Names for code and for the scripted responder.
  int Tag() const { return tag_; }
  void SetTag(int tag) { tag_ = tag; }
  const std::string& Identifier() const { return identifier_; }
  void SetIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
  const std::string& ToolTip() const { return toolTip_; }
  void SetToolTip(std::string text) { toolTip_ = std::move(text); }

 protected:
  // After the frame changed (origin or size), with the old frame.
  virtual void FrameDidChange(const Rect& oldFrame);
  // After a subview's frame changed.
  virtual void SubviewFrameDidChange(View* /*subview*/) {}
  // After the view joined a window or left one (GetWindow() tells which).
  virtual void ViewDidMoveToWindow() {}
  // The subviews follow a change of this view's size by their autoresizing masks.
  virtual void ResizeSubviewsWithOldSize(Size oldSize);

 private:
  friend class Window;
  void SetWindowRecursive(Window* window);
  void ResizeWithOldSuperviewSize(Size oldSize);
  // Between this view's coordinates and its superview's (the window's for the content view).
  Point ToSuperview(Point point) const;
  Point FromSuperview(Point point) const;
  bool SuperviewIsFlipped() const;

  Rect frame_;
  Point boundsOrigin_;
  View* superview_ = nullptr;
  Window* window_ = nullptr;
  std::vector<std::unique_ptr<View>> subviews_;
  uint32_t autoresizing_ = kAutoresizeNone;
  bool autoresizesSubviews_ = true;
  bool hidden_ = false;
  int tag_ = 0;
  std::string identifier_;
  std::string toolTip_;
};

}  // namespace Platform::UI
