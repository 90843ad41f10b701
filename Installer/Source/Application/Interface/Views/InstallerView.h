// The main window's content view. It draws nothing and ends the mouse and key events that reach
// it, so nothing typed into the main window goes further.
#pragma once

#include "Platform/UI/View.h"

class InstallerView : public Platform::UI::View {
 public:
  explicit InstallerView(const Platform::UI::Rect& frame = Platform::UI::Rect()) : View(frame) {}

  bool IsOpaque() const override { return true; }
  bool AcceptsFirstResponder() const override { return true; }
  void DrawRect(Platform::UI::Canvas&, const Platform::UI::Rect&) override {}
  void MouseDown(const Platform::UI::Event&) override {}
  void MouseUp(const Platform::UI::Event&) override {}
  void KeyDown(const Platform::UI::Event&) override {}

  // The window is never resized or timed from here.
  int WindowHeight() const { return 0; }
  double GetEventAllowedTime() const { return 0.0; }
};
