// What a window tells its delegate. Every method has a default, so a delegate overrides only what
// it needs.
#pragma once

namespace Platform::UI {

class Window;

class WindowDelegate {
 public:
  virtual ~WindowDelegate() = default;
  // The user asked to close the window (its close box); false keeps it open.
  virtual bool WindowShouldClose(Window&) { return true; }
  // The window is about to close (still visible).
  virtual void WindowWillClose(Window&) {}
  virtual void WindowDidBecomeKey(Window&) {}
  virtual void WindowDidResignKey(Window&) {}
  virtual void WindowDidMiniaturize(Window&) {}
  virtual void WindowDidDeminiaturize(Window&) {}
  virtual void WindowDidResize(Window&) {}
};

}  // namespace Platform::UI
