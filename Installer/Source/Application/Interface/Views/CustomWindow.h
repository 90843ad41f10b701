// The class of the installer's main window: it can become the key window even without a title
// bar, so a borderless main window still takes the keys.
#pragma once

#include "Platform/UI/Geometry.h"
#include "Platform/UI/Window.h"

class CustomWindow : public Platform::UI::Window {
 public:
  CustomWindow(const Platform::UI::Rect& contentRect, uint32_t style = Platform::UI::kWindowStandardStyle,
               Platform::UI::WindowKind kind = Platform::UI::WindowKind::Standard);

  bool CanBecomeKeyWindow() const override { return true; }
  bool CaptionHit() const { return captionHit_; }
  Platform::UI::Point InitialLocation() const { return initialLocation_; }

 private:
  Platform::UI::Point initialLocation_;
  bool captionHit_ = false;
};
