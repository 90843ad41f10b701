/*
 * Animates a round progress display on an icon. Tick moves the shown value a step at a time and
 * reports whether a redraw is due; Draw then renders that value, as a growing sector of the full
 * icon over the grey one below 1, and as the full icon with a turning, fading star from 1 to kEnd.
 */
#include "DownloaderInterface/IconAnimator.h"

#include <algorithm>
#include <cmath>

#include "Platform/UI/Canvas.h"

namespace DownloaderInterface {

namespace UI = Platform::UI;

namespace {
constexpr double kPi = 3.141592;
}

// Below 1 the value climbs towards the target without passing it, and does not go back when the
// target falls. From 1 on the target no longer matters and the value runs to kEnd.
bool IconAnimator::Tick(double target) {
  if (target < 0) target = 0;
  // Steps land on multiples of kStep, so that 100 steps make 0.5 exactly.
  const auto step = [](double d) { return std::round((d + kStep) / kStep) * kStep; };
  if (shown_ >= 1.0) {
    if (shown_ < kEnd) shown_ = step(shown_);
  } else if (target > shown_) {
    shown_ = std::min(step(shown_), target);
  }
  if (shown_ == drawn_) return false;
  drawn_ = shown_;
  return true;
}

UI::ImageRef IconAnimator::Draw(const UI::ImageRef& full, const UI::ImageRef& grey, const UI::ImageRef& star) const {
  if (!full || !grey) return nullptr;
  constexpr double kSize = 128;
  // Drawing goes onto a copy, so the grey picture can be used again.
  UI::ImageRef icon = grey->Copy();
  const double d = shown_;
  icon->Draw([&](UI::Canvas& canvas) {
    const UI::Rect all(0, 0, kSize, kSize);
    if (d < 1.0) {
      // From the centre straight up, clockwise through the corners passed, to the angle of d.
      canvas.MoveTo(UI::Point{64, 64});
      canvas.LineTo(UI::Point{64, 192});
      // Each row is the fraction at which the edge passes a corner, then that corner. At 0.25 the
      // outline runs from the centre over (64,192) and (128,128) to about (192,64); points beyond
      // the icon keep its whole edge inside the sector.
      const double corners[4][3] = {{0.125, 128, 128}, {0.375, 128, 0}, {0.625, 0, 0}, {0.875, 0, 128}};
      for (const auto& corner : corners) {
        if (d >= corner[0]) canvas.LineTo(UI::Point{corner[1], corner[2]});
      }
      canvas.LineTo(UI::Point{64 + 128 * std::sin(2 * kPi * d), 64 + 128 * std::cos(2 * kPi * d)});
      canvas.ClosePath();
      canvas.Clip();
      canvas.DrawImage(*full, all, all, UI::CompositeOp::Copy, 1.0);
      return;
    }
    canvas.DrawImage(*full, all, all, UI::CompositeOp::Copy, 1.0);
    if (d < kEnd && star) {
      canvas.Save();
      canvas.Translate(64, 64);
      canvas.Rotate(-2 * kPi * d);
      canvas.Scale(2, 2);
      // The opacity falls from 1 at d = 1 to 0 at 1.125, while the star makes an eighth of a turn.
      canvas.DrawImage(*star, UI::Rect(-64, -64, 128, 128), all, UI::CompositeOp::SourceOver, std::cos((d - 1) * 4 * kPi));
      canvas.Restore();
    }
  });
  return icon;
}

}  // namespace DownloaderInterface
