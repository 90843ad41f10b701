/*
 * Keeps a window's view tree, its picture and its place on the screen in step, and routes input to
 * the views. Changes mark parts of the content dirty; DisplayIfNeeded later repaints those parts
 * into a cairo image and tells the back end. contentRect_ is the one stored geometry, in screen
 * coordinates with y up, and frames are derived from it. SendEvent picks the receiving view by
 * position, by an earlier mouse-down, by tracking tag or by focus. Without an Application the
 * window still keeps its state, but no back end hears of it.
 */
#include "Platform/UI/Window.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "Backend.h"
#include "DrawingLibrary.h"
#include "InterfaceThread.h"
#include "NativeAccess.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/ScriptedResponder.h"
#include "WindowAccess.h"

namespace Platform::UI {

// surface is null until the first drawing and again after a size change; DisplayIfNeeded creates
// it on demand.
struct Window::Backing {
  cairo_surface_t* surface = nullptr;
  cairo_region_t* dirty = Drawing().cairo_region_create();  // device pixels: origin top-left, y down
  ~Backing() {
    if (surface != nullptr) Drawing().cairo_surface_destroy(surface);
    Drawing().cairo_region_destroy(dirty);
  }
};

namespace {

std::atomic<int> windowNumbers{0};

Application* App() { return Application::IsInitialized() ? &Application::Shared() : nullptr; }

}  // namespace

// The whole content starts out dirty, so the first DisplayIfNeeded paints everything. The
// application is told last, when the content view is already attached.
Window::Window(const Rect& contentRect, uint32_t style, WindowKind kind)
    : style_(style), kind_(kind), number_(++windowNumbers), contentRect_(contentRect), backing_(new Backing) {
  QV_UI_THREAD("Window::Window");
  auto content = std::make_unique<View>(Rect(Point(), contentRect.size));
  content->SetAutoresizingMask(kAutoresizeWidth | kAutoresizeHeight);
  content_ = std::move(content);
  content_->SetWindowRecursive(this);
  Invalidate(Rect(Point(), contentRect_.size));
  if (Application* app = App()) {
    app->AddWindow(this);
    app->GetBackend().WindowCreated(*this);
  }
}

// Both ends of a sheet link are cut first, so neither window keeps a pointer to this one; an
// attached sheet's end callback is dropped without being called. The views go while the window's
// other members still exist.
Window::~Window() {
  if (attachedSheet_ != nullptr) {
    attachedSheet_->sheetParent_ = nullptr;
    attachedSheet_->sheetDidEnd_ = nullptr;
  }
  if (sheetParent_ != nullptr) sheetParent_->attachedSheet_ = nullptr;
  Application* app = App();
  if (app != nullptr && visible_) app->GetBackend().WindowHidden(*this);
  content_.reset();
  if (app != nullptr) {
    app->RemoveWindow(this);
    app->GetBackend().WindowDestroyed(*this);
  }
}

void Window::SetTitle(std::string title) {
  QV_UI_THREAD("Window::SetTitle");
  title_ = std::move(title);
  if (Application* app = App()) app->GetBackend().WindowTitleChanged(*this);
}

// The window owns the view; the returned pointer is valid until the content is replaced or the
// window dies. A null view is refused and the present content stays.
View* Window::SetContentView(std::unique_ptr<View> view) {
  QV_UI_THREAD("Window::SetContentView");
  if (!view) return nullptr;
  content_.reset();
  content_ = std::move(view);
  content_->superview_ = nullptr;
  content_->SetFrame(Rect(Point(), contentRect_.size));
  content_->SetWindowRecursive(this);
  cursorRectsValid_ = false;
  Invalidate(Rect(Point(), contentRect_.size));
  return content_.get();
}

// The title bar lies on top of the content, so with y up both rectangles share their bottom-left
// corner. A frame lower than the title bar gives height 0, and converting back does not restore
// it.
Rect Window::ContentRectForFrameRect(const Rect& frame) const {
  if ((style_ & kWindowTitled) == 0) return frame;
  return Rect(frame.MinX(), frame.MinY(), frame.Width(), std::max(0.0, frame.Height() - kTitleBarHeight));
}

Rect Window::FrameRectForContentRect(const Rect& content) const {
  if ((style_ & kWindowTitled) == 0) return content;
  return Rect(content.MinX(), content.MinY(), content.Width(), content.Height() + kTitleBarHeight);
}

Rect Window::Frame() const { return FrameRectForContentRect(contentRect_); }

// contentRect_ must be set before ContentSizeChanged, which reads the new size from it.
// KeepOnScreen moves only the origin, so no second resize is needed and the back end hears of the
// final position. A hidden window may lie off the screen until OrderFront pulls it in.
void Window::SetFrame(const Rect& frame) {
  QV_UI_THREAD("Window::SetFrame");
  const Rect content = ContentRectForFrameRect(frame);
  const Size old = contentRect_.size;
  contentRect_ = content;
  if (old != content.size) ContentSizeChanged(old);
  if (visible_) KeepOnScreen();
  if (Application* app = App()) app->GetBackend().WindowFrameChanged(*this);
}

void Window::KeepOnScreen() {
  Application* app = App();
  if (app == nullptr) return;
  const Rect screen = app->ScreenFrame();
  const Rect frame = Frame();
  const double above = app->GetBackend().MenuBarHeight(*this);
  const double height = frame.Height() + above;
  // On a 1000 by 800 screen at the origin, with no menu bar height, a 200 by 150 frame at (900,
  // 700) gets x = 800, top = min(800, 850) = 800 and y = 650. If the frame is larger than the
  // screen, the outer max and min win: its left and top edges stay on the screen.
  const double x = std::max(screen.MinX(), std::min(frame.MinX(), screen.MaxX() - frame.Width()));
  const double top = std::min(screen.MaxY(), std::max(frame.MaxY() + above, screen.MinY() + height));
  const double y = top - above - frame.Height();
  if (x == frame.MinX() && y == frame.MinY()) return;
  contentRect_.origin = Point{x, y};
}

void Window::SetFrameOrigin(Point origin) { SetFrame(Rect(origin, Frame().size)); }

void Window::SetFrameTopLeftPoint(Point topLeft) {
  const Rect frame = Frame();
  SetFrame(Rect(topLeft.x, topLeft.y - frame.Height(), frame.Width(), frame.Height()));
}

// Keeps the top edge: content from y = 100 to 400 set to height 200 starts at y = 200. For a
// visible window SetFrame may still shift it.
void Window::SetContentSize(Size size) {
  const double top = contentRect_.MaxY();
  Rect content(contentRect_.MinX(), top - size.height, size.width, size.height);
  SetFrame(FrameRectForContentRect(content));
}

// Dirty device rows are counted from the top of the old height, so the region is thrown away along
// with the picture. The content view has its new frame before DidResize and the delegate run.
void Window::ContentSizeChanged(Size oldSize) {
  if (backing_->surface != nullptr) {
    Drawing().cairo_surface_destroy(backing_->surface);
    backing_->surface = nullptr;
  }
  Drawing().cairo_region_destroy(backing_->dirty);
  backing_->dirty = Drawing().cairo_region_create();
  content_->SetFrame(Rect(Point(), contentRect_.size));
  (void)oldSize;
  Invalidate(Rect(Point(), contentRect_.size));
  cursorRectsValid_ = false;
  DidResize();
  if (delegate_ != nullptr) delegate_->WindowDidResize(*this);
}

void Window::Center() {
  Application* app = App();
  const Rect screen = app != nullptr ? app->ScreenFrame() : Rect(0, 0, 1440, 900);
  const Rect frame = Frame();
  const double x = std::floor(screen.MinX() + (screen.Width() - frame.Width()) / 2);
  // A little above the middle: a third of the free height stays above the window.
  const double y = std::floor(screen.MinY() + (screen.Height() - frame.Height()) * 2 / 3);
  SetFrameOrigin(Point{x, y});
}

// Only a change from hidden to visible places the window and has the back end show it; otherwise
// this just restores a miniaturized window and raises it in the application's order. The position
// is corrected before WindowShown, so the window appears where it will stay.
void Window::OrderFront() {
  QV_UI_THREAD("Window::OrderFront");
  Application* app = App();
  if (miniaturized_) Deminiaturize();
  const bool appearing = !visible_;
  visible_ = true;
  cursorRectsValid_ = false;
  if (app == nullptr) return;
  app->BringToFront(this);
  if (appearing) {
    KeepOnScreen();
    app->GetBackend().WindowShown(*this, false);
    // A sheet is presented as a sheet, by BeginSheet.
    if (kind_ == WindowKind::Panel && sheetParent_ == nullptr) app->PanelPresented(this, "panel");
  }
}

void Window::MakeKeyWindow() {
  QV_UI_THREAD("Window::MakeKeyWindow");
  if (!CanBecomeKeyWindow()) return;
  if (Application* app = App()) {
    app->SetKeyWindow(this);
    if (visible_) app->GetBackend().WindowShown(*this, true);
  }
}

void Window::MakeKeyAndOrderFront() {
  OrderFront();
  MakeKeyWindow();
}

bool Window::IsKeyWindow() const {
  Application* app = App();
  return app != nullptr && app->KeyWindow() == this;
}

// Leaves miniaturized_ as it is, so a window hidden while miniaturized is restored by the next
// OrderFront. Forgetting the pressed view means a later drag or mouse-up reaches no view.
void Window::OrderOut() {
  QV_UI_THREAD("Window::OrderOut");
  if (!visible_) return;
  visible_ = false;
  mouseDownView_ = nullptr;
  if (Application* app = App()) {
    app->GetBackend().WindowHidden(*this);
    app->WindowHidden(this);
    if (app->Responder() != nullptr) app->Responder()->Hidden(this);
  }
}

void Window::Miniaturize() {
  QV_UI_THREAD("Window::Miniaturize");
  if (miniaturized_ || !visible_) return;
  miniaturized_ = true;
  if (Application* app = App()) {
    app->GetBackend().WindowMiniaturized(*this, true);
    app->WindowHidden(this);
  }
  if (delegate_ != nullptr) delegate_->WindowDidMiniaturize(*this);
}

void Window::Deminiaturize() {
  QV_UI_THREAD("Window::Deminiaturize");
  if (!miniaturized_) return;
  miniaturized_ = false;
  if (Application* app = App()) app->GetBackend().WindowMiniaturized(*this, false);
  if (delegate_ != nullptr) delegate_->WindowDidDeminiaturize(*this);
}

void Window::PerformClose() {
  QV_UI_THREAD("Window::PerformClose");
  if ((style_ & kWindowClosable) == 0) {
    if (Application* app = App()) app->Beep();
    return;
  }
  if (delegate_ != nullptr && !delegate_->WindowShouldClose(*this)) return;
  Close();
}

// Closing only hides the window; the object lives on and can be ordered front again. The delegate
// hears of it even when the window is already hidden, since that test sits in OrderOut.
void Window::Close() {
  QV_UI_THREAD("Window::Close");
  if (delegate_ != nullptr) delegate_->WindowWillClose(*this);
  OrderOut();
}

// Null clears the focus. A view of another window, or one that declines focus, is refused and the
// current responder stays.
bool Window::MakeFirstResponder(View* view) {
  QV_UI_THREAD("Window::MakeFirstResponder");
  if (view == firstResponder_) return true;
  if (view != nullptr && (view->GetWindow() != this || !view->AcceptsFirstResponder())) return false;
  if (firstResponder_ != nullptr) firstResponder_->SetNeedsDisplay();
  firstResponder_ = view;
  if (view != nullptr) view->SetNeedsDisplay();
  return true;
}

// A window holds one sheet at a time and a sheet has one parent; a call that breaks this returns
// silently and drops didEnd. sheetParent_ is set before OrderFront, which would otherwise announce
// a panel a second time, as "panel".
void Window::BeginSheet(Window* sheet, std::function<void(int)> didEnd) {
  QV_UI_THREAD("Window::BeginSheet");
  if (sheet == nullptr || sheet == this || attachedSheet_ != nullptr || sheet->sheetParent_ != nullptr) return;
  attachedSheet_ = sheet;
  sheet->sheetParent_ = this;
  sheet->sheetDidEnd_ = std::move(didEnd);
  // Hung from the top of the content, centred; a sheet shows no title bar of its own.
  const Size size = sheet->ContentSize();
  // Parent content with MidX 300 and MaxY 700 puts a 200 by 150 sheet at x = 200, y = 550.
  sheet->SetFrame(sheet->FrameRectForContentRect(Rect(std::floor(contentRect_.MidX() - size.width / 2),
                                                      contentRect_.MaxY() - size.height, size.width, size.height)));
  Application* app = App();
  if (app != nullptr) app->GetBackend().WindowSheetChanged(*sheet, this);
  sheet->OrderFront();
  sheet->MakeKeyWindow();
  Invalidate(Rect(Point(), contentRect_.size));
  if (app != nullptr) app->PanelPresented(sheet, "sheet");
}

void Window::EndSheet(Window* sheet, int returnCode) {
  QV_UI_THREAD("Window::EndSheet");
  if (sheet == nullptr || sheet != attachedSheet_) return;
  attachedSheet_ = nullptr;
  sheet->sheetParent_ = nullptr;
  // Moved to a local and run after the links are cut, so didEnd may begin another sheet on this
  // window. A moved-from std::function is in an unspecified state, hence the explicit reset.
  std::function<void(int)> didEnd = std::move(sheet->sheetDidEnd_);
  sheet->sheetDidEnd_ = nullptr;
  Application* app = App();
  if (app != nullptr) app->GetBackend().WindowSheetChanged(*sheet, nullptr);
  sheet->OrderOut();
  if (visible_) MakeKeyWindow();
  Invalidate(Rect(Point(), contentRect_.size));
  if (didEnd) didEnd(returnCode);
  if (app != nullptr && app->Responder() != nullptr) {
    RunLoop::Main().Post([app] {
      if (app->Responder() != nullptr) app->Responder()->Resurfaced(nullptr);
    });
  }
}

void Window::SetBackgroundColor(const Color& color) {
  background_ = color;
  Invalidate(Rect(Point(), contentRect_.size));
}

// Takes window coordinates, y up, and stores device pixels, y down: with a content height of 300,
// y from 10 to 30 becomes device y = 270, height 20. Nothing is drawn here.
void Window::Invalidate(const Rect& windowRect) {
  const Rect bounds(Point(), contentRect_.size);
  const Rect r = windowRect.Intersection(bounds).Integral();
  if (r.IsEmpty()) return;
  const cairo_rectangle_int_t device{static_cast<int>(r.MinX()), static_cast<int>(contentRect_.Height() - r.MaxY()),
                                     static_cast<int>(r.Width()), static_cast<int>(r.Height())};
  Drawing().cairo_region_union_rectangle(backing_->dirty, &device);
}

bool Window::NeedsDisplay() const { return !Drawing().cairo_region_is_empty(backing_->dirty); }

void Window::Display() {
  Invalidate(Rect(Point(), contentRect_.size));
  DisplayIfNeeded();
}

void Window::DisplayIfNeeded() {
  QV_UI_THREAD("Window::DisplayIfNeeded");
  if (!NeedsDisplay()) return;
  const int width = std::max(1, static_cast<int>(std::ceil(contentRect_.Width())));
  const int height = std::max(1, static_cast<int>(std::ceil(contentRect_.Height())));
  if (backing_->surface == nullptr) {
    backing_->surface = Drawing().cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  }
  // Swapped for an empty region before drawing, so an Invalidate made inside a DrawRect is kept
  // for the next pass.
  cairo_region_t* dirty = backing_->dirty;
  backing_->dirty = Drawing().cairo_region_create();
  cairo_rectangle_int_t extents;
  Drawing().cairo_region_get_extents(dirty, &extents);

  cairo_t* cr = Drawing().cairo_create(backing_->surface);
  const int count = Drawing().cairo_region_num_rectangles(dirty);
  for (int i = 0; i < count; ++i) {
    cairo_rectangle_int_t r;
    Drawing().cairo_region_get_rectangle(dirty, i, &r);
    Drawing().cairo_rectangle(cr, r.x, r.y, r.width, r.height);
  }
  Drawing().cairo_clip(cr);
  Drawing().cairo_region_destroy(dirty);
  // SOURCE replaces the old pixels, alpha included; with OVER, a translucent background would let
  // the previous picture show through.
  Drawing().cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  Drawing().cairo_set_source_rgba(cr, background_.red, background_.green, background_.blue, background_.alpha);
  Drawing().cairo_paint(cr);
  Drawing().cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  // Turns y upwards, as in window coordinates. The extents are turned back likewise: device y =
  // 270 and height 20 in a height of 300 give window y = 10. They are one box around the dirty
  // parts, while the clip keeps their exact shape.
  Drawing().cairo_translate(cr, 0, height);
  Drawing().cairo_scale(cr, 1, -1);
  const Rect dirtyInWindow(extents.x, height - extents.y - extents.height, extents.width, extents.height);
  {
    Canvas canvas = CanvasAccess::Make(cr, false);
    DrawView(*content_, canvas, dirtyInWindow);
  }
  Drawing().cairo_destroy(cr);
  Drawing().cairo_surface_flush(backing_->surface);
  if (Application* app = App()) app->GetBackend().WindowDisplayed(*this, dirtyInWindow);
}

// Draws a view, then its subviews over it, passing down only the dirty area that lies inside this
// view. Save and Restore bracket the transform and clip, so siblings start again from their
// superview's coordinates.
void Window::DrawView(View& view, Canvas& canvas, const Rect& dirtyInWindow) {
  if (view.hidden_) return;
  // Cut to the superviews as well: a long document draws only its visible part.
  const Rect inWindow = view.ConvertRectTo(view.Bounds(), nullptr);
  const Rect dirty = inWindow.Intersection(dirtyInWindow);
  if (dirty.IsEmpty()) return;
  cairo_t* cr = CanvasAccess::Context(canvas);
  canvas.Save();
  const Rect& frame = view.frame_;
  Drawing().cairo_translate(cr, frame.MinX(), frame.MinY());
  // Flips only where view and superview disagree: in a frame 100 high, local y = 0 lands at 100
  // and local y = 100 at 0. A flipped view inside a flipped one needs no second flip.
  if (view.IsFlipped() != view.SuperviewIsFlipped()) {
    Drawing().cairo_translate(cr, 0, frame.Height());
    Drawing().cairo_scale(cr, 1, -1);
  }
  Drawing().cairo_translate(cr, -view.boundsOrigin_.x, -view.boundsOrigin_.y);
  CanvasAccess::SetFlipped(canvas, view.IsFlipped());
  const Rect bounds = view.Bounds();
  Drawing().cairo_rectangle(cr, bounds.MinX(), bounds.MinY(), bounds.Width(), bounds.Height());
  Drawing().cairo_clip(cr);
  Drawing().cairo_set_source_rgb(cr, 0, 0, 0);
  Drawing().cairo_set_line_width(cr, 1);
  view.DrawRect(canvas, view.ConvertRectFrom(dirty, nullptr).Intersection(bounds));
  for (auto& child : view.subviews_) DrawView(*child, canvas, dirty);
  canvas.Restore();
}

ImageRef Window::Snapshot() {
  QV_UI_THREAD("Window::Snapshot");
  if (backing_->surface == nullptr) Invalidate(Rect(Point(), contentRect_.size));
  DisplayIfNeeded();
  // Drawing into a copy keeps the sheet out of the window's own picture. The sheet's offset is the
  // difference of two screen positions.
  ImageRef image = ImageAccess::Wrap(backing_->surface)->Copy();
  if (image && attachedSheet_ != nullptr && attachedSheet_->visible_) {
    ImageRef sheet = attachedSheet_->Snapshot();
    const Rect s = attachedSheet_->contentRect_;
    image->Draw([&](Canvas& canvas) {
      canvas.DrawImageAt(*sheet, Point{s.MinX() - contentRect_.MinX(), s.MinY() - contentRect_.MinY()});
    });
  }
  return image;
}

bool Window::WritePNG(const std::string& path) {
  ImageRef image = Snapshot();
  return image && image->WritePNG(path);
}

cairo_surface_t* WindowAccess::Surface(Window& window) {
  window.DisplayIfNeeded();
  return window.backing_->surface;
}

void WindowAccess::MovedByWindowSystem(Window& window, const Rect& content) {
  const Size old = window.contentRect_.size;
  window.contentRect_ = content;
  if (old != content.size) window.ContentSizeChanged(old);
}

// The window holds plain pointers into the view tree, so those into the leaving part must be
// dropped before its views can be destroyed.
void Window::ViewLeaving(View* view) {
  if (firstResponder_ != nullptr && firstResponder_->IsDescendantOf(view)) firstResponder_ = nullptr;
  if (mouseDownView_ != nullptr && mouseDownView_->IsDescendantOf(view)) mouseDownView_ = nullptr;
  std::erase_if(tracking_, [&](const TrackingRect& t) { return t.owner->IsDescendantOf(view); });
  cursorRectsValid_ = false;
}

void Window::UpdateTracking(Point location, bool queueEvents) {
  struct Crossing {
    int tag;
    bool entered;
  };
  std::vector<Crossing> crossings;
  for (TrackingRect& t : tracking_) {
    const bool inside = t.rect.Contains(location);
    if (inside == t.inside) continue;
    t.inside = inside;
    crossings.push_back(Crossing{t.tag, inside});
  }
  Application* app = App();
  // Delivered after the scan: an owner may rebuild its rectangle from inside its handler.
  for (const Crossing& crossing : crossings) {
    Event event = Event::Mouse(crossing.entered ? EventType::MouseEntered : EventType::MouseExited, this, location);
    event.trackingTag = crossing.tag;
    if (queueEvents && app != nullptr) {
      app->PostEvent(event);
      continue;
    }
    // Looked up again by tag, because an earlier handler may have changed tracking_; a rectangle
    // removed meanwhile gets no event.
    auto it = std::find_if(tracking_.begin(), tracking_.end(), [&](const TrackingRect& t) { return t.tag == crossing.tag; });
    if (it == tracking_.end()) continue;
    View* owner = it->owner;
    crossing.entered ? owner->MouseEntered(event) : owner->MouseExited(event);
  }
}

// The rectangles are rebuilt only after something has cleared cursorRectsValid_. A superview is
// visited before its subviews and the last match wins, so a subview's cursor beats the one around
// it. Hidden views are skipped with their subviews.
void Window::UpdateCursor(Point location) {
  Application* app = App();
  if (app == nullptr) return;
  if (!cursorRectsValid_) {
    cursorRects_.clear();
    std::vector<View*> stack{content_.get()};
    while (!stack.empty()) {
      View* v = stack.back();
      stack.pop_back();
      if (v->hidden_) continue;
      v->ResetCursorRects();
      for (auto& child : v->subviews_) stack.push_back(child.get());
    }
    cursorRectsValid_ = true;
  }
  Cursor cursor = Cursor::Arrow;
  for (const CursorRect& r : cursorRects_) {
    if (r.rect.Contains(location)) cursor = r.cursor;
  }
  app->GetBackend().SetCursor(*this, cursor);
}

// In a blocked window a view that is already pressed still gets its drags and its mouse-up, so it
// can finish; new clicks and close requests beep, while moves, keys and scrolling are dropped.
void Window::SendEvent(const Event& event) {
  QV_UI_THREAD("Window::SendEvent");
  Application* app = App();
  const bool blocked = app != nullptr && app->IsWindowBlocked(this);
  switch (event.type) {
    case EventType::MouseDown: {
      mouse_ = event.location;
      if (blocked) {
        if (app != nullptr) app->Beep();
        return;
      }
      if (!IsKeyWindow()) MakeKeyWindow();
      View* hit = content_->HitTest(event.location);
      if (hit == nullptr) return;
      if (hit->AcceptsFirstResponder()) MakeFirstResponder(hit);
      mouseDownView_ = hit;
      hit->MouseDown(event);
      return;
    }
    case EventType::MouseUp: {
      mouse_ = event.location;
      if (!blocked) UpdateTracking(event.location, false);
      // Read after UpdateTracking, whose handlers may take the pressed view out of the window. The
      // member is cleared before MouseUp runs, so the handler already finds the press ended.
      View* target = mouseDownView_;
      mouseDownView_ = nullptr;
      if (target != nullptr) target->MouseUp(event);
      return;
    }
    case EventType::MouseDragged:
      mouse_ = event.location;
      if (!blocked) UpdateTracking(event.location, false);
      if (mouseDownView_ != nullptr) mouseDownView_->MouseDragged(event);
      return;
    case EventType::MouseMoved:
      mouse_ = event.location;
      if (blocked) return;
      UpdateTracking(event.location, false);
      UpdateCursor(event.location);
      return;
    case EventType::MouseEntered:
    case EventType::MouseExited: {
      auto it = std::find_if(tracking_.begin(), tracking_.end(),
                             [&](const TrackingRect& t) { return t.tag == event.trackingTag; });
      if (it == tracking_.end()) return;
      View* owner = it->owner;
      event.type == EventType::MouseEntered ? owner->MouseEntered(event) : owner->MouseExited(event);
      return;
    }
    case EventType::KeyDown:
      if (blocked) return;
      // Command and Control combinations go to the view tree first, then to the menu, and reach
      // the first responder only if neither takes them.
      if ((event.modifiers & (kModifierCommand | kModifierControl)) != 0) {
        if (content_->PerformKeyEquivalent(event)) return;
        if (app != nullptr && app->DispatchKeyToMenu(event)) return;
      }
      if (firstResponder_ != nullptr) {
        firstResponder_->KeyDown(event);
      } else {
        KeyDownUnhandled(event);
      }
      return;
    case EventType::KeyUp:
      if (!blocked && firstResponder_ != nullptr) firstResponder_->KeyUp(event);
      return;
    case EventType::ScrollWheel: {
      mouse_ = event.location;
      if (blocked) return;
      if (View* hit = content_->HitTest(event.location)) hit->ScrollWheel(event);
      return;
    }
    case EventType::CloseRequest:
      if (blocked) {
        if (app != nullptr) app->Beep();
        return;
      }
      PerformClose();
      return;
  }
}

void Window::KeyDownUnhandled(const Event& event) { content_->PerformKeyEquivalent(event); }

}  // namespace Platform::UI
