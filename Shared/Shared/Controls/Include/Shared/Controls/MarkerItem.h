// One marker of a progress bar: a position on its scale, a colour, the stage it selects and
// whether it is drawn.
#pragma once

#include "Platform/UI/Color.h"

class MarkerItem {
 public:
  MarkerItem() = default;
  MarkerItem(double position, const Platform::UI::Color& color, int stage, bool show)
      : bShow(show), pos(position), color_(color), stage_(stage) {}

  bool show() const { return bShow; }
  double position() const { return pos; }
  const Platform::UI::Color& color() const { return color_; }
  int m_Stage() const { return stage_; }

 private:
  bool bShow = false;
  double pos = 0.0;
  Platform::UI::Color color_ = Platform::UI::Color::Clear();
  int stage_ = -1;
};
