/*
 * Draws a horizontal progress bar from two pictures, a full one for the part already reached and
 * an empty one for the rest. Setters store values, and DrawRect works everything out from them:
 * CurrentFull and CurrentEmpty pick the pair for the stage, FillEnd finds where the full part
 * stops and MarkerX places the marker lines. A negative stage stands for the default pair. With
 * automatic colour on, SetProgress derives the stage from the markers passed, so markers must be
 * added before the progress they should colour.
 */
#include "Shared/Controls/QVProgress.h"

#include <algorithm>
#include <cmath>

using Platform::UI::AttributedString;
using Platform::UI::Canvas;
using Platform::UI::Color;
using Platform::UI::ImageRef;
using Platform::UI::Point;
using Platform::UI::Rect;

QVProgress::QVProgress(const Rect& frame) : View(frame) {}

void QVProgress::SetRange(double min, double max) {
  m_min = min;
  m_max = max;
  m_dirty = true;
  SetNeedsDisplay();
}

void QVProgress::SetProgress(double position) {
  m_lastpos = m_pos;
  m_pos = position;
  if (m_bAutoChangeColor) {
    // The last marker in insertion order that the position has passed wins, whatever its place.
    SetStage(-1);
    // Markers at 10 (stage 0) and 50 (stage 1), added in that order, give stage 1 at position 60
    // but stage 0 at exactly 50, since the comparison is strict. A marker with a negative stage is
    // skipped.
    for (const MarkerItem& marker : markers) {
      if (marker.m_Stage() >= 0 && marker.position() < position) SetStage(marker.m_Stage());
    }
  }
  m_dirty = true;
  drawBar();
}

void QVProgress::SetProgressImage(ImageRef full, ImageRef empty) {
  barFull = std::move(full);
  barEmpty = std::move(empty);
  drawBar();
}

void QVProgress::setText(const std::string& text, const Color& color) {
  m_textString = text;
  m_hasText = true;
  m_textColor = color;
  SetNeedsDisplay();
}

void QVProgress::SetSpace(float left, float right) {
  m_leftspace = left;
  m_rightspace = right;
  m_dirty = true;
  SetNeedsDisplay();
}

void QVProgress::SetSpacetop(float top, float bottom) {
  m_topspace = top;
  m_bottomspace = bottom;
  m_dirty = true;
  SetNeedsDisplay();
}

// Keeps the caller's pointer without copying the table, so the array must stay alive until the
// next setSteps or resetSteps. A null table or a count of zero or less puts FillEnd back on the
// linear scale.
void QVProgress::setSteps(const int* steps, int count) {
  m_Steps = steps;
  m_nStepCount = steps != nullptr ? std::max(0, count) : 0;
  SetNeedsDisplay();
}

void QVProgress::resetSteps() { setSteps(nullptr, 0); }

// A picture's place in its list is the stage it serves. Null pictures are not stored, so pass both
// each time to keep the two lists level.
void QVProgress::AddColoredBarImage(ImageRef full, ImageRef empty) {
  if (full) coloredBarFull.push_back(std::move(full));
  if (empty) coloredBarEmpty.push_back(std::move(empty));
  drawBar();
}

void QVProgress::ResetColoredBar() {
  coloredBarFull.clear();
  coloredBarEmpty.clear();
  m_ProgressStage = -1;
  SetNeedsDisplay();
}

void QVProgress::SetStage(int stage) {
  if (stage > kMaxStage) return;
  m_ProgressStage = stage;
  drawBar();
}

void QVProgress::AddMarker(double position, int stage, bool show) {
  const Color color = stage == 0   ? Color::RGB(1, 0, 0)
                      : stage == 1 ? Color::RGB(1, 1, 0)
                      : stage == 2 ? Color::RGB(0, 1, 0)
                                   : Color::White();
  markers.emplace_back(position, color, stage, show);
}

void QVProgress::ResetMarkers() {
  markers.clear();
  SetNeedsDisplay();
}

void QVProgress::ShowMarkers(bool show) {
  m_bShowMarkers = show;
  drawBar();
}

void QVProgress::drawBar() {
  // A hidden bar asks for no redraw and leaves the flag set.
  if (IsHiddenOrHasHiddenAncestor()) {
    m_dirty = true;
    return;
  }
  SetNeedsDisplay();
  m_dirty = false;
}

void QVProgress::drawBarwithRect(const Rect&) { drawBar(); }

const ImageRef& QVProgress::CurrentFull() const {
  static const ImageRef none;
  // The stage read as an unsigned number: negative stages select the default pair too. A stage
  // without a picture of its own draws nothing rather than reading past the list.
  if (static_cast<unsigned>(m_ProgressStage) <= kMaxStage) {
    return static_cast<size_t>(m_ProgressStage) < coloredBarFull.size() ? coloredBarFull[m_ProgressStage] : none;
  }
  return barFull;
}

const ImageRef& QVProgress::CurrentEmpty() const {
  static const ImageRef none;
  if (static_cast<unsigned>(m_ProgressStage) <= kMaxStage) {
    return static_cast<size_t>(m_ProgressStage) < coloredBarEmpty.size() ? coloredBarEmpty[m_ProgressStage] : none;
  }
  return barEmpty;
}

// Gives the distance from the view's left edge. With a 300-point picture, 13 points of space at
// each end and a range of 0 to 100, position 50 lands at 274 * 50 / 100 + 13 = 150. An empty range
// gives the left space rather than dividing by zero.
double QVProgress::MarkerX(double position) const {
  const ImageRef& full = CurrentFull();
  const double width = full ? full->GetSize().width : Bounds().Width();
  const double span = m_max - m_min;
  if (span == 0) return m_leftspace;
  return (width - m_leftspace - m_rightspace) * (position - m_min) / span + m_leftspace;
}

int QVProgress::FillEnd() const {
  const ImageRef& full = CurrentFull();
  if (!full) return 0;
  const double width = full->GetSize().width;
  const double span = m_max - m_min;
  double filled = 0;
  if (m_Steps != nullptr && m_nStepCount > 0) {
    if (m_pos != m_min && span != 0) {
      // Outside the table's range the nearest entry stands (the callers stay within it).
      const double at = (m_pos - m_min) * (m_nStepCount - 1) / span;
      // With 5 steps over 0 to 100, position 60 gives 60 * 4 / 100 = 2.4, cut down to entry 2; the
      // entry is a width in points, not a fraction.
      const int index = static_cast<int>(std::clamp(at, 0.0, static_cast<double>(m_nStepCount - 1)));
      filled = m_Steps[index];
    }
  } else if (span != 0) {
    filled = (width - m_leftspace - m_rightspace) * (m_pos - m_min) / span;
  }
  // The left space counts as filled even at the minimum, so the left cap shows the full picture
  // from the start.
  return static_cast<int>(filled + m_leftspace);
}

Rect QVProgress::calcRectwithLast(double last, double now) const {
  const Rect b = Bounds();
  if (!CurrentFull()) return b;
  const double x0 = MarkerX(std::min(last, now)), x1 = MarkerX(std::max(last, now));
  return Rect(b.MinX() + x0, b.MinY() + m_topspace, x1 - x0, b.Height() - m_topspace - m_bottomspace);
}

void QVProgress::DrawRect(Canvas& canvas, const Rect&) {
  const ImageRef& full = CurrentFull();
  if (!full) return;
  const ImageRef& empty = CurrentEmpty();
  const double W = full->GetSize().width, H = full->GetSize().height;
  const Rect b = Bounds();
  const double F = FillEnd();
  // Source and target have the same size, so the pictures are cut at F and not stretched, and the
  // two parts meet there without overlap.
  if (F > 0) canvas.DrawImage(*full, Rect(b.MinX(), b.MinY(), std::min(F, W), H), Rect(0, 0, std::min(F, W), H));
  if (empty && F < W) {
    const double from = std::max(0.0, F);
    canvas.DrawImage(*empty, Rect(b.MinX() + from, b.MinY(), W - from, H), Rect(from, 0, W - from, H));
  }
  if (m_hasText && !m_textString.empty()) {
    const AttributedString text(m_textString);
    const Platform::UI::Size size = text.Measure();
    Platform::UI::TextOptions options;
    options.color = m_textColor;
    canvas.DrawText(text, Point{W / 2 - size.width / 2, H / 2 - size.height / 2}, options);
  }
  if (!m_bShowMarkers) return;
  for (const MarkerItem& marker : markers) {
    const double x = MarkerX(marker.position());
    // Markers inside the filled part are hidden.
    if (F > x || !marker.show()) continue;
    canvas.StrokeLine(Point{b.MinX() + x, b.MinY() + 6}, Point{b.MinX() + x, b.MinY() + H - 6}, marker.color());
  }
}
