// The drawing types behind the public classes, for the layer's own files only: the cairo surface
// of a picture, the cairo context of a canvas.
#pragma once

#include <cairo.h>

#include "Platform/UI/Canvas.h"
#include "Platform/UI/Image.h"

namespace Platform::UI {

struct ImageAccess {
  static cairo_surface_t* Surface(const Image& image);
  // Takes its own reference on the surface (an ARGB32 image surface).
  static ImageRef Wrap(cairo_surface_t* surface);
};

struct CanvasAccess {
  static Canvas Make(cairo_t* context, bool flipped) { return Canvas(context, flipped); }
  static cairo_t* Context(Canvas& canvas) { return static_cast<cairo_t*>(canvas.context_); }
  static void SetFlipped(Canvas& canvas, bool flipped) { canvas.flipped_ = flipped; }
};

// A cairo context whose user space is y-up with its origin at the surface's lower-left corner.
cairo_t* CreateUnflippedContext(cairo_surface_t* surface);

}  // namespace Platform::UI
