/*
 * Shows a document view through a smaller clip view and draws and tracks the scrollers beside it.
 * The scroll position lives in one place, the bounds origin of the clip; scroller positions from 0
 * (top or left) to 1 (end) are computed from it and turned back into an origin. Every scroll goes
 * through ClipView::ScrollToPoint, which clamps the origin and tells the ScrollView, and that
 * moves the header sideways and marks the scrollers for redraw. Tile lays out clip, header and
 * document, so it has to run after a change of border, scrollers, header or size.
 */
#include "Platform/UI/ScrollView.h"

#include <algorithm>
#include <cmath>

#include "InterfaceThread.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/Window.h"

namespace Platform::UI {

namespace {

constexpr Color kTrack = Color::Gray(0.93);
constexpr Color kKnob = Color::Gray(0.62);
constexpr Color kTrackEdge = Color::Gray(0.75);
constexpr Color kKnobEdge = Color::Gray(0.42);
constexpr Color kBorder = Color::Gray(0.6);
// Shortest knob along its track, so a very long document still leaves something to grab: a
// 300-high clip on a 30000-high document with a 200-high track would otherwise get a knob of 2.
constexpr double kMinKnob = 20;

// A clip whose superview is not a ScrollView, or is null, fails the cast and scrolls without
// telling anyone.
void RedrawScroller(View* superview) {
  if (auto* scroll = dynamic_cast<ScrollView*>(superview)) scroll->ClipScrolled();
}

}  // namespace

ClipView::ClipView(const Rect& frame) : View(frame) {}

// Follows the document, so clip and document coordinates run the same way and differ by the
// document's frame origin. OriginForPosition and VerticalScrollerPosition ask this to learn which
// end is the top.
bool ClipView::IsFlipped() const {
  const View* document = DocumentView();
  return document != nullptr && document->IsFlipped();
}

// Keeps the clip inside the document's frame. For a document from 0 to 1000 and a clip 300 high, y
// ends up between 0 and 700. When the document is the smaller one, the inner max lifts the upper
// limit to MinY, which pins the origin there and keeps std::clamp from getting a high limit below
// its low one.
Point ClipView::ConstrainScrollPoint(Point origin) const {
  const View* document = DocumentView();
  if (document == nullptr) return Point();
  const Rect doc = document->Frame();
  const Size size = Bounds().size;
  origin.x = std::clamp(origin.x, doc.MinX(), std::max(doc.MinX(), doc.MaxX() - size.width));
  origin.y = std::clamp(origin.y, doc.MinY(), std::max(doc.MinY(), doc.MaxY() - size.height));
  return origin;
}

void ClipView::ScrollToPoint(Point origin) {
  QV_UI_THREAD("ClipView::ScrollToPoint");
  const Point constrained = ConstrainScrollPoint(origin);
  // Besides saving work, this ends a recursion: scrolling the header clip calls ClipScrolled,
  // which scrolls the header clip again to the same point and stops here.
  if (constrained == Bounds().origin) return;
  SetBoundsOrigin(constrained);
  RedrawScroller(Superview());
}

void ClipView::SetBackgroundColor(const Color& color) {
  background_ = color;
  SetNeedsDisplay();
}

void ClipView::SetDrawsBackground(bool draws) {
  drawsBackground_ = draws;
  SetNeedsDisplay();
}

void ClipView::DrawRect(Canvas& canvas, const Rect& dirty) {
  if (drawsBackground_) canvas.FillRect(dirty, background_);
}

// A document that shrinks can leave the origin past its new end, so the origin is clamped again.
// The scrollers are redrawn even if it stays, as the knob length depends on the document's size.
void ClipView::SubviewFrameDidChange(View*) {
  SetBoundsOrigin(ConstrainScrollPoint(Bounds().origin));
  RedrawScroller(Superview());
}

// A growing clip lowers the largest origin: on a 1000-high document, going from 300 to 500 high
// moves an origin of 700 back to 500. The scrollers are not told here; Tile does that after
// placing the clips.
void ClipView::FrameDidChange(const Rect&) { SetBoundsOrigin(ConstrainScrollPoint(Bounds().origin)); }

ScrollView::ScrollView(const Rect& frame) : View(frame) {
  clip_ = Add(std::make_unique<ClipView>());
  headerClip_ = Add(std::make_unique<ClipView>());
  headerClip_->SetHidden(true);
  Tile();
}

View* ScrollView::HeaderView() const { return headerClip_->DocumentView(); }

// Has to agree with DrawRect, which strokes two nested lines for Groove and one for Line and
// Bezel; Tile and the scroller rectangles are inset by this much.
double ScrollView::BorderWidth() const {
  switch (border_) {
    case BorderType::None:
      return 0;
    case BorderType::Groove:
      return 2;
    default:
      return 1;
  }
}

// Places the parts in coordinates where y grows upwards: header at the top, horizontal scroller at
// the bottom, clip in between. With 200 inside the border, a header of 20 and no horizontal
// scroller, the clip is 180 high and the header starts 180 above the inner bottom edge. The max
// calls keep sizes from going negative in a very small view.
void ScrollView::Tile() {
  const Rect inner = Bounds().Inset(BorderWidth(), BorderWidth());
  const double width = std::max(0.0, inner.Width() - (hasVertical_ ? kScrollerWidth : 0));
  const double bottom = hasHorizontal_ ? kScrollerWidth : 0;
  View* header = HeaderView();
  const double headerHeight = header != nullptr ? header->Frame().Height() : 0;
  headerClip_->SetHidden(header == nullptr);
  headerClip_->SetFrame(Rect(inner.MinX(), inner.MaxY() - headerHeight, width, headerHeight));
  clip_->SetFrame(Rect(inner.MinX(), inner.MinY() + bottom, width, std::max(0.0, inner.Height() - headerHeight - bottom)));
  if (View* document = DocumentView()) {
    if (document->AutoresizingMask() & kAutoresizeWidth) {
      // Without a horizontal scroller the document takes exactly the clip's width. With one it is
      // only widened, never narrowed, since its extra width can be reached by scrolling.
      document->SetFrameSize(Size{std::max(width, hasHorizontal_ ? document->Frame().Width() : 0.0), document->Frame().Height()});
    }
  }
  if (header != nullptr) header->SetFrameSize(Size{std::max(width, header->Frame().Width()), headerHeight});
  // Comes last because it reads the sizes and origins set above to line up the header and find the
  // scrollers.
  ClipScrolled();
  SetNeedsDisplay();
}

void ScrollView::ClipScrolled() {
  // The header row shows the columns above the rows they head.
  if (HeaderView() != nullptr) headerClip_->ScrollToPoint(Point{clip_->Bounds().MinX(), headerClip_->Bounds().MinY()});
  SetNeedsDisplayInRect(ScrollerRect());
  SetNeedsDisplayInRect(HorizontalScrollerRect());
}

void ScrollView::SetHasHorizontalScroller(bool has) {
  hasHorizontal_ = has;
  Tile();
}

// The distance the clip can travel sideways; 0 means the document fits, and the callers test for
// that before dividing.
double ScrollView::HorizontalRange() const {
  const View* document = DocumentView();
  if (document == nullptr) return 0;
  return std::max(0.0, document->Frame().Width() - clip_->Bounds().Width());
}

double ScrollView::HorizontalScrollerPosition() const {
  const View* document = DocumentView();
  const double range = HorizontalRange();
  // A document that fits counts as being at the end, and the division by a zero range is avoided.
  if (document == nullptr || range <= 0) return 1;
  return std::clamp((clip_->Bounds().MinX() - document->Frame().MinX()) / range, 0.0, 1.0);
}

void ScrollView::ScrollHorizontallyTo(double position) {
  const View* document = DocumentView();
  if (document == nullptr) return;
  // Scrolls by fraction of the range: with a 1000-wide document at 0 and a clip of 300, position
  // 0.5 gives x = 350. The vertical origin is left alone.
  const double x = document->Frame().MinX() + std::clamp(position, 0.0, 1.0) * HorizontalRange();
  clip_->ScrollToPoint(Point{x, clip_->Bounds().MinY()});
}

Rect ScrollView::HorizontalScrollerRect() const {
  if (!hasHorizontal_) return Rect();
  const Rect inner = Bounds().Inset(BorderWidth(), BorderWidth());
  return Rect(inner.MinX(), inner.MinY(), std::max(0.0, inner.Width() - (hasVertical_ ? kScrollerWidth : 0)), kScrollerWidth);
}

// The knob takes the share of the track that the clip takes of the document. A track of 200, a
// clip of 300 and a document of 1000 give a knob of 60; at position 0.5 it starts 70 into the
// track, half of the 140 left free. Empty when there is nothing to scroll, which MouseDown relies
// on.
Rect ScrollView::HorizontalKnobRect() const {
  const Rect track = HorizontalScrollerRect().Inset(2, 2);
  const View* document = DocumentView();
  if (track.IsEmpty() || document == nullptr || HorizontalRange() <= 0) return Rect();
  const double knob =
      std::clamp(track.Width() * clip_->Bounds().Width() / document->Frame().Width(), kMinKnob, track.Width());
  return Rect(track.MinX() + HorizontalScrollerPosition() * (track.Width() - knob), track.MinY(), knob, track.Height());
}

// Takes ownership of the view and returns a plain pointer to it, or null when called with null,
// which just empties the scroll view.
View* ScrollView::SetDocumentView(std::unique_ptr<View> view) {
  QV_UI_THREAD("ScrollView::SetDocumentView");
  if (View* old = DocumentView()) old->RemoveFromSuperview();
  // Looked up only after the old document is removed, because a table being destroyed takes its
  // header out of the clip itself.
  if (View* oldHeader = HeaderView()) oldHeader->RemoveFromSuperview();
  if (!view) {
    Tile();
    return nullptr;
  }
  View* document = clip_->AddSubview(std::move(view));
  document->SetFrameOrigin(Point());
  if (auto* table = dynamic_cast<TableView*>(document)) {
    // A table hands over its header once; a null result means it has none left to give, and the
    // header row stays away.
    if (std::unique_ptr<View> header = table->TakeHeaderView()) headerClip_->AddSubview(std::move(header));
  }
  // Tile before ScrollToTop: the top of an unflipped document depends on the clip's height, which
  // the header has just changed.
  Tile();
  ScrollToTop();
  return document;
}

void ScrollView::SetHasVerticalScroller(bool has) {
  hasVertical_ = has;
  Tile();
}

void ScrollView::SetBorderType(BorderType type) {
  border_ = type;
  Tile();
}

// The visible part in the document's own coordinates; with no document, simply the clip's bounds.
Rect ScrollView::DocumentVisibleRect() const {
  const View* document = DocumentView();
  if (document == nullptr) return clip_->Bounds();
  return document->ConvertRectFrom(clip_->Bounds(), clip_);
}

void ScrollView::ScrollToPoint(Point documentOrigin) {
  const View* document = DocumentView();
  if (document == nullptr) return;
  const Rect doc = document->Frame();
  // Document coordinates become clip coordinates by adding the frame's origin; the clip then
  // clamps the result.
  clip_->ScrollToPoint(Point{documentOrigin.x + doc.MinX(), documentOrigin.y + doc.MinY()});
}

double ScrollView::ScrollRange() const {
  const View* document = DocumentView();
  if (document == nullptr) return 0;
  return std::max(0.0, document->Frame().Height() - clip_->Bounds().Height());
}

// Needs a document, so callers check for one or for a positive range first. Position 0 is the top:
// for a 1000-high document at 0 and a clip of 300, position 0.25 gives y = 175 when flipped and
// 525 when not.
double ScrollView::OriginForPosition(double position) const {
  const View* document = DocumentView();
  const Rect doc = document->Frame();
  const double range = ScrollRange();
  position = std::clamp(position, 0.0, 1.0);
  return clip_->IsFlipped() ? doc.MinY() + position * range : doc.MinY() + (1 - position) * range;
}

void ScrollView::ScrollToTop() {
  if (DocumentView() == nullptr) return;
  clip_->ScrollToPoint(Point{clip_->Bounds().MinX(), OriginForPosition(0)});
}

void ScrollView::ScrollToEnd() {
  if (DocumentView() == nullptr) return;
  clip_->ScrollToPoint(Point{clip_->Bounds().MinX(), OriginForPosition(1)});
}

// Moves no further than needed. With 100 to 400 visible, a target from 350 to 450 moves the origin
// to 150, and a target already in view moves nothing. If the target sticks out on both sides, the
// later test wins and its MaxY or MaxX edge is the one shown.
void ScrollView::ScrollRectToVisible(const Rect& rect) {
  const View* document = DocumentView();
  if (document == nullptr) return;
  const Rect target = clip_->ConvertRectFrom(rect, document);
  const Rect visible = clip_->Bounds();
  Point origin = visible.origin;
  if (target.MinY() < visible.MinY()) origin.y = target.MinY();
  if (target.MaxY() > visible.MaxY()) origin.y = target.MaxY() - visible.Height();
  if (target.MinX() < visible.MinX()) origin.x = target.MinX();
  if (target.MaxX() > visible.MaxX()) origin.x = target.MaxX() - visible.Width();
  clip_->ScrollToPoint(origin);
}

double ScrollView::VerticalScrollerPosition() const {
  const View* document = DocumentView();
  const double range = ScrollRange();
  if (document == nullptr || range <= 0) return 1;
  const Rect doc = document->Frame();
  const double y = clip_->Bounds().MinY();
  // The inverse of OriginForPosition: in the unflipped case with a range of 700, y = 525 gives (0
  // + 700 - 525) / 700 = 0.25.
  const double position = clip_->IsFlipped() ? (y - doc.MinY()) / range : (doc.MinY() + range - y) / range;
  return std::clamp(position, 0.0, 1.0);
}

Rect ScrollView::ScrollerRect() const {
  if (!hasVertical_) return Rect();
  const Rect inner = Bounds().Inset(BorderWidth(), BorderWidth());
  const double bottom = hasHorizontal_ ? kScrollerWidth : 0;
  // Starts above the horizontal scroller, so the two never overlap in the corner.
  return Rect(inner.MaxX() - kScrollerWidth, inner.MinY() + bottom, kScrollerWidth, std::max(0.0, inner.Height() - bottom));
}

Rect ScrollView::KnobRect() const {
  const Rect track = ScrollerRect().Inset(2, 2);
  const View* document = DocumentView();
  if (track.IsEmpty() || document == nullptr || ScrollRange() <= 0) return Rect();
  const double knob =
      std::clamp(track.Height() * clip_->Bounds().Height() / document->Frame().Height(), kMinKnob, track.Height());
  const double free = track.Height() - knob;
  // Position 0 puts the knob against MaxY, the upper end of the track. With a track of 200 and a
  // knob of 60, position 0.25 lowers it by 35.
  return Rect(track.MinX(), track.MaxY() - knob - VerticalScrollerPosition() * free, track.Width(), knob);
}

void ScrollView::DrawRect(Canvas& canvas, const Rect&) {
  const Rect b = Bounds();
  switch (border_) {
    case BorderType::None:
      break;
    case BorderType::Line:
    case BorderType::Bezel:
      canvas.StrokeRect(b, kBorder);
      break;
    case BorderType::Groove:
      canvas.StrokeRect(b, kBorder);
      canvas.StrokeRect(b.Inset(1, 1), Color::White());
      break;
  }
  // Tracks with a groove, knobs with an edge: a scroller reads as one even on a dark skin.
  const auto drawScroller = [&canvas](const Rect& track, const Rect& knob, bool horizontal) {
    if (track.IsEmpty()) return;
    canvas.FillRect(track, kTrack);
    canvas.StrokeRect(track.Inset(0.5, 0.5), kTrackEdge);
    // A scroller with nothing to scroll still shows its track.
    if (knob.IsEmpty()) return;
    const Rect body = horizontal ? knob.Inset(0, 1) : knob.Inset(1, 0);
    canvas.FillRect(body, kKnob);
    canvas.StrokeRect(body.Inset(0.5, 0.5), kKnobEdge);
  };
  drawScroller(ScrollerRect(), KnobRect(), false);
  drawScroller(HorizontalScrollerRect(), HorizontalKnobRect(), true);
}

// The scrollers get the click first and the rest goes to View. Application has to be initialized
// because dragging a knob pulls events from it.
void ScrollView::MouseDown(const Event& event) {
  const Point local = ConvertPointFrom(event.location, nullptr);
  const Rect across = HorizontalScrollerRect();
  if (across.Contains(local) && DocumentView() != nullptr && Application::IsInitialized()) {
    const Rect knob = HorizontalKnobRect();
    // An empty knob means a range of 0; the click is swallowed, and the division by the range
    // below is never reached.
    if (knob.IsEmpty()) return;
    if (!knob.Contains(local)) {
      // One clip width expressed as a share of the range: 300 / 700 is about 0.43, which moves the
      // document by exactly 300.
      const double page = clip_->Bounds().Width() / HorizontalRange();
      ScrollHorizontallyTo(HorizontalScrollerPosition() + (local.x < knob.MinX() ? -page : page));
      return;
    }
    TrackKnob(event, true);
    return;
  }
  const Rect scroller = ScrollerRect();
  if (!scroller.Contains(local) || DocumentView() == nullptr || !Application::IsInitialized()) {
    View::MouseDown(event);
    return;
  }
  const Rect knob = KnobRect();
  if (knob.IsEmpty()) return;
  const double range = ScrollRange();
  if (!knob.Contains(local)) {
    // A click in the track pages towards it.
    const double page = clip_->Bounds().Height() / range;
    // Above the knob means towards the top, so the position goes down there.
    const double position = VerticalScrollerPosition() + (local.y > knob.MaxY() ? -page : page);
    clip_->ScrollToPoint(Point{clip_->Bounds().MinX(), OriginForPosition(position)});
    return;
  }
  TrackKnob(event, false);
}

// Dragging a knob: the loop runs in the event-tracking mode until the button comes up.
void ScrollView::TrackKnob(const Event& event, bool horizontal) {
  const Point start = ConvertPointFrom(event.location, nullptr);
  // Room the knob can move in, measured once for the whole drag. At least 1, since a knob that
  // fills its track would otherwise cause a division by zero.
  const double free = horizontal ? std::max(1.0, HorizontalScrollerRect().Inset(2, 2).Width() - HorizontalKnobRect().Width())
                                 : std::max(1.0, ScrollerRect().Inset(2, 2).Height() - KnobRect().Height());
  // Each step is computed from the starting position and point, not from the step before. Dragging
  // past the end and back thus brings the knob back under the pointer.
  const double startPosition = horizontal ? HorizontalScrollerPosition() : VerticalScrollerPosition();
  Application& app = Application::Shared();
  for (;;) {
    std::optional<Event> e =
        app.NextEvent(EventMask(EventType::MouseDragged) | EventMask(EventType::MouseUp), -1, RunLoopMode::EventTracking);
    // No event ends the drag as well, leaving the document where it was last moved.
    if (!e) return;
    const Point now = ConvertPointFrom(e->location, nullptr);
    if (horizontal) {
      ScrollHorizontallyTo(startPosition + (now.x - start.x) / free);
    } else {
      // Downward drags lower y, so the difference is taken the other way round than for x: 35 down
      // with 140 free adds 0.25.
      const double position = startPosition + (start.y - now.y) / free;
      clip_->ScrollToPoint(Point{clip_->Bounds().MinX(), OriginForPosition(position)});
    }
    // Tested after scrolling, so the point of release counts too.
    if (e->type == EventType::MouseUp) return;
  }
}

void ScrollView::ScrollWheel(const Event& event) {
  const double range = ScrollRange();
  if (range <= 0 || event.deltaY == 0) return;
  // Dividing by the range cancels out in OriginForPosition, so a wheel step covers the same
  // distance in short and long documents. A positive deltaY goes towards the top.
  const double position = VerticalScrollerPosition() - event.deltaY * kLineScroll / range;
  clip_->ScrollToPoint(Point{clip_->Bounds().MinX(), OriginForPosition(position)});
}

void ScrollView::FrameDidChange(const Rect&) { Tile(); }
// Tile itself sets the frames of both clips, so calling it from here could re-enter it.
void ScrollView::SubviewFrameDidChange(View*) {}

}  // namespace Platform::UI
