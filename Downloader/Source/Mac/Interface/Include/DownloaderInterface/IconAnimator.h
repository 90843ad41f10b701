// The application icon as a progress pie: the coloured icon grows clockwise from the top over
// the grey one as the download advances (never backwards), and at 100 % a four-pointed star
// turns and fades over the full icon for 25 more steps; then the animation ends for good.
#pragma once

#include "Platform/UI/Image.h"

namespace DownloaderInterface {

class IconAnimator {
 public:
  static constexpr double kStep = 0.005;
  static constexpr double kEnd = 1.125;

  // One step towards target (a fraction; 0 or less counts as 0). True when the shown value
  // changed and the icon is to be drawn again.
  bool Tick(double target);
  double Shown() const { return shown_; }
  bool Finished() const { return shown_ >= kEnd; }
  // The icon for the shown value, drawn from the full icon over the grey one (and the star);
  // null without the two icons.
  Platform::UI::ImageRef Draw(const Platform::UI::ImageRef& full, const Platform::UI::ImageRef& grey,
                              const Platform::UI::ImageRef& star) const;

 private:
  double shown_ = 0;
  double drawn_ = -1;
};

}  // namespace DownloaderInterface
