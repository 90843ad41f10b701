// The picture behind a window and its geometry as the window system reports it, for the back ends.
#pragma once

#include <cairo.h>

#include "Platform/UI/Window.h"

namespace Platform::UI {

struct WindowAccess {
  // The window's picture, drawn up to date first where needed; null before the first drawing.
  static cairo_surface_t* Surface(Window& window);
  // The user moved or resized the window: takes the new content rectangle (screen coordinates)
  // without telling the back end again.
  static void MovedByWindowSystem(Window& window, const Rect& content);
};

}  // namespace Platform::UI
