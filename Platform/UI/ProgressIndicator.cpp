/*
 * Draws a progress bar: a filled share of the track for a known amount, or stripes across it when
 * indeterminate. A value is clamped as it is set, against the limits of that moment, so set the
 * limits first; changing them later leaves value_ as it is.
 */
#include "Platform/UI/ProgressIndicator.h"

#include <algorithm>

namespace Platform::UI {

namespace {

constexpr Color kTrack = Color::Gray(0.88);
constexpr Color kLine = Color::Gray(0.6);
constexpr Color kFill = Color::RGB(0.25, 0.5, 0.9);

}  // namespace

ProgressIndicator::ProgressIndicator(const Rect& frame) : View(frame) {}

void ProgressIndicator::SetMinValue(double value) {
  min_ = value;
  SetNeedsDisplay();
}

void ProgressIndicator::SetMaxValue(double value) {
  max_ = value;
  SetNeedsDisplay();
}

void ProgressIndicator::SetDoubleValue(double value) {
  // std::clamp needs its limits in order, whichever way round they were set.
  const double low = std::min(min_, max_), high = std::max(min_, max_);
  value = std::clamp(value, low, high);
  if (value == value_) return;
  value_ = value;
  SetNeedsDisplay();
}

void ProgressIndicator::SetIndeterminate(bool indeterminate) {
  indeterminate_ = indeterminate;
  SetNeedsDisplay();
}

Rect ProgressIndicator::FilledRect() const {
  const Rect inner = Bounds().Inset(1, 1);
  if (indeterminate_) return inner;
  const double span = max_ - min_;
  // From 0 to 200 a value of 50 fills 0.25 of the width; an empty or reversed range fills nothing.
  const double fraction = span > 0 ? std::clamp((value_ - min_) / span, 0.0, 1.0) : 0;
  return Rect(inner.MinX(), inner.MinY(), inner.Width() * fraction, inner.Height());
}

void ProgressIndicator::DrawRect(Canvas& canvas, const Rect&) {
  canvas.FillRect(Bounds(), kTrack);
  canvas.StrokeRect(Bounds(), kLine);
  const Rect filled = FilledRect();
  if (!indeterminate_) {
    canvas.FillRect(filled, kFill);
    return;
  }
  // Stripes say "busy" without saying how much.
  canvas.Save();
  canvas.ClipToRect(filled);
  // A stripe leans right by the bar's height, so the first one starts that far to the left, or a
  // corner would stay bare. Steps of 12 with stripes 6 wide leave equal gaps.
  for (double x = filled.MinX() - filled.Height(); x < filled.MaxX(); x += 12) {
    canvas.SetColor(kFill);
    canvas.MoveTo(Point{x, filled.MinY()});
    canvas.LineTo(Point{x + 6, filled.MinY()});
    canvas.LineTo(Point{x + 6 + filled.Height(), filled.MaxY()});
    canvas.LineTo(Point{x + filled.Height(), filled.MaxY()});
    canvas.ClosePath();
    canvas.Fill();
  }
  canvas.Restore();
}

}  // namespace Platform::UI
