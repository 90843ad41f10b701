// Scrolling: a scroll view shows part of a larger document view through its clip view, with a
// vertical scroller at its right edge (dragged with the mouse, or moved by the scroll wheel over
// the view) and, when asked for, a horizontal one at its bottom edge. A table view's header row
// stays above the scrolled part and follows it sideways.
#pragma once

#include <memory>

#include "Platform/UI/Color.h"
#include "Platform/UI/View.h"

namespace Platform::UI {

// The view through which a scroll view shows its document: its bounds origin is the scroll
// position, in the document's coordinates (flipped when the document is).
class ClipView : public View {
 public:
  explicit ClipView(const Rect& frame = Rect());

  View* DocumentView() const { return Subviews().empty() ? nullptr : Subviews().front().get(); }
  bool IsFlipped() const override;
  // Moves the visible part, kept within the document.
  void ScrollToPoint(Point origin);
  // The scroll origin that keeps the visible part within the document.
  Point ConstrainScrollPoint(Point origin) const;

  Color BackgroundColor() const { return background_; }
  void SetBackgroundColor(const Color& color);
  bool DrawsBackground() const { return drawsBackground_; }
  void SetDrawsBackground(bool draws);
  void DrawRect(Canvas& canvas, const Rect& dirty) override;
  bool IsOpaque() const override { return drawsBackground_ && background_.alpha >= 1; }

 protected:
  void SubviewFrameDidChange(View* subview) override;
  void FrameDidChange(const Rect& oldFrame) override;

 private:
  Color background_ = Color::White();
  bool drawsBackground_ = true;
};

enum class BorderType : unsigned char { None, Bezel, Groove, Line };

class ScrollView : public View {
 public:
  static constexpr double kScrollerWidth = 15;
  static constexpr double kLineScroll = 10;  // points per wheel line

  explicit ScrollView(const Rect& frame = Rect());

  // The document fills the clip view's width when its autoresizing mask asks for it.
  View* SetDocumentView(std::unique_ptr<View> view);
  template <class T>
  T* SetDocument(std::unique_ptr<T> view) {
    T* raw = view.get();
    SetDocumentView(std::move(view));
    return raw;
  }
  View* DocumentView() const { return clip_->DocumentView(); }
  ClipView* ContentView() const { return clip_; }
  // The header above the clip view (a table's header row), or null.
  View* HeaderView() const;

  bool HasVerticalScroller() const { return hasVertical_; }
  void SetHasVerticalScroller(bool has);
  bool HasHorizontalScroller() const { return hasHorizontal_; }
  void SetHasHorizontalScroller(bool has);
  BorderType GetBorderType() const { return border_; }
  void SetBorderType(BorderType type);
  Color BackgroundColor() const { return clip_->BackgroundColor(); }
  void SetBackgroundColor(const Color& color) { clip_->SetBackgroundColor(color); }
  void SetDrawsBackground(bool draws) { clip_->SetDrawsBackground(draws); }

  // The visible part of the document, in its coordinates.
  Rect DocumentVisibleRect() const;
  void ScrollToPoint(Point documentOrigin);
  void ScrollToTop();
  void ScrollToEnd();
  // Scrolls as little as needed for the rectangle (document coordinates) to be visible.
  void ScrollRectToVisible(const Rect& rect);
  // 0 at the top of the document, 1 at its end; 1 when it all fits.
  double VerticalScrollerPosition() const;
  // The scroller's track and knob, in this view's coordinates (empty without a scroller).
  Rect ScrollerRect() const;
  Rect KnobRect() const;
  // 0 at the document's left edge, 1 at its right; 1 when it fits.
  double HorizontalScrollerPosition() const;
  Rect HorizontalScrollerRect() const;
  Rect HorizontalKnobRect() const;
  // The clip view moved: the header and the scrollers follow.
  void ClipScrolled();

  // Lays out the clip view, the header and the scroller again.
  void Tile();

  void DrawRect(Canvas& canvas, const Rect& dirty) override;
  void MouseDown(const Event& event) override;
  void ScrollWheel(const Event& event) override;

 protected:
  void FrameDidChange(const Rect& oldFrame) override;
  void SubviewFrameDidChange(View* subview) override;

 private:
  double BorderWidth() const;
  double ScrollRange() const;
  double HorizontalRange() const;
  void ScrollHorizontallyTo(double position);
  void TrackKnob(const Event& event, bool horizontal);
  // The document's y origin of the visible part for a position 0..1.
  double OriginForPosition(double position) const;

  ClipView* clip_;
  ClipView* headerClip_;
  bool hasVertical_ = true;
  bool hasHorizontal_ = false;
  BorderType border_ = BorderType::None;
};

}  // namespace Platform::UI
