/*
 * Draws shapes, images and text on a cairo context, which it reaches through the function table
 * that Drawing() returns. The canvas records in flipped_ whether y grows downwards, and Save and
 * Restore keep that flag in step with cairo's own state stack. Shapes are passed on in the
 * canvas's coordinates, while images and text first move to a local frame with y down, so they
 * stand upright either way. Path calls build up a path that Fill, Stroke or Clip then uses up.
 */
#include "Platform/UI/Canvas.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "DrawingLibrary.h"
#include "NativeAccess.h"
#include "TextEngine.h"

namespace Platform::UI {

namespace {

cairo_t* Cr(void* context) { return static_cast<cairo_t*>(context); }

void SetSource(cairo_t* cr, const Color& color) {
  Drawing().cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
}

// Moves to a y-down frame whose origin is the box's top-left corner.
void EnterTopDown(cairo_t* cr, bool flipped, double x, double top, double bottom) {
  // With y already pointing down, moving the origin to the smaller y is enough.
  if (flipped) {
    Drawing().cairo_translate(cr, x, top);
  } else {
    // With y pointing up, the top edge is the larger y, so the origin goes there and the axis is
    // turned over. For a box from y 10 to 30, local y 5 lands at 25.
    Drawing().cairo_translate(cr, x, bottom);
    Drawing().cairo_scale(cr, 1, -1);
  }
}

}  // namespace

Canvas::Canvas(void* context, bool flipped) : context_(context), flipped_(flipped) {}

void Canvas::Save() {
  Drawing().cairo_save(Cr(context_));
  saved_.push_back(flipped_);
}

void Canvas::Restore() {
  // A Restore without a Save is ignored; passed on, it would put the cairo context into a lasting
  // error state.
  if (saved_.empty()) return;
  Drawing().cairo_restore(Cr(context_));
  flipped_ = saved_.back();
  saved_.pop_back();
}

void Canvas::Translate(double dx, double dy) { Drawing().cairo_translate(Cr(context_), dx, dy); }

void Canvas::Scale(double sx, double sy) {
  Drawing().cairo_scale(Cr(context_), sx, sy);
  // A negative vertical scale turns the y axis over, and images and text drawn later must know it.
  // The horizontal sign does not matter here.
  if (sy < 0) flipped_ = !flipped_;
}

void Canvas::Rotate(double radians) { Drawing().cairo_rotate(Cr(context_), radians); }

void Canvas::SetColor(const Color& color) { SetSource(Cr(context_), color); }
void Canvas::SetLineWidth(double width) { Drawing().cairo_set_line_width(Cr(context_), width); }
void Canvas::SetAntialias(bool on) {
  Drawing().cairo_set_antialias(Cr(context_), on ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}

// In the current coordinates, so the result changes with Translate and Scale; under a rotation it
// is the box around the clip.
Rect Canvas::ClipBounds() const {
  double x0, y0, x1, y1;
  Drawing().cairo_clip_extents(Cr(context_), &x0, &y0, &x1, &y1);
  return Rect(x0, y0, x1 - x0, y1 - y0);
}

void Canvas::MoveTo(Point point) { Drawing().cairo_move_to(Cr(context_), point.x, point.y); }
void Canvas::LineTo(Point point) { Drawing().cairo_line_to(Cr(context_), point.x, point.y); }
void Canvas::AddRect(const Rect& rect) {
  Drawing().cairo_rectangle(Cr(context_), rect.MinX(), rect.MinY(), rect.Width(), rect.Height());
}
// Angles are in radians and grow from the x axis towards positive y, so the arc runs clockwise on
// a flipped canvas and counterclockwise otherwise. If the path has a current point, cairo joins it
// to the start of the arc with a line.
void Canvas::AddArc(Point center, double radius, double a0, double a1) {
  Drawing().cairo_arc(Cr(context_), center.x, center.y, radius, a0, a1);
}
void Canvas::ClosePath() { Drawing().cairo_close_path(Cr(context_)); }
void Canvas::Fill() { Drawing().cairo_fill(Cr(context_)); }
void Canvas::Stroke() { Drawing().cairo_stroke(Cr(context_)); }
// A clip can only shrink the drawing area; widening it again takes a Restore to an earlier Save.
void Canvas::Clip() { Drawing().cairo_clip(Cr(context_)); }
// Call it with no path begun: the rectangle joins the current path, and the clip is made from
// both.
void Canvas::ClipToRect(const Rect& rect) {
  AddRect(rect);
  Clip();
}

void Canvas::FillRect(const Rect& rect, const Color& color) {
  if (rect.IsEmpty()) return;
  cairo_t* cr = Cr(context_);
  // The colour stays set afterwards, so a later Fill or Stroke uses it unless SetColor is called
  // again.
  SetSource(cr, color);
  Drawing().cairo_rectangle(cr, rect.MinX(), rect.MinY(), rect.Width(), rect.Height());
  Drawing().cairo_fill(cr);
}

// Leaves its colour and line width set for later strokes. For a 10 by 10 rectangle at the origin
// and width 2, the path is 8 by 8 starting at 1,1, and the stroke covers exactly 0 to 10.
void Canvas::StrokeRect(const Rect& rect, const Color& color, double width) {
  cairo_t* cr = Cr(context_);
  SetSource(cr, color);
  Drawing().cairo_set_line_width(cr, width);
  // Inside the rectangle, so a one-point border fills the outermost pixels exactly.
  Drawing().cairo_rectangle(cr, rect.MinX() + width / 2, rect.MinY() + width / 2, rect.Width() - width,
                            rect.Height() - width);
  Drawing().cairo_stroke(cr);
}

void Canvas::StrokeLine(Point from, Point to, const Color& color, double width) {
  cairo_t* cr = Cr(context_);
  SetSource(cr, color);
  Drawing().cairo_set_line_width(cr, width);
  Drawing().cairo_move_to(cr, from.x, from.y);
  Drawing().cairo_line_to(cr, to.x, to.y);
  Drawing().cairo_stroke(cr);
}

void Canvas::DrawImage(const Image& image, const Rect& destination, const Rect& source, CompositeOp op,
                       double fraction) {
  // Empty rectangles stop here, which also keeps the divisions by the source's size below from
  // dividing by zero.
  if (destination.IsEmpty() || source.IsEmpty() || fraction <= 0) return;
  cairo_t* cr = Cr(context_);
  Drawing().cairo_save(cr);
  EnterTopDown(cr, flipped_, destination.MinX(), destination.MinY(), destination.MaxY());
  Drawing().cairo_rectangle(cr, 0, 0, destination.Width(), destination.Height());
  Drawing().cairo_clip(cr);
  // Must come before the source is set: cairo fixes a pattern to the coordinates in force at that
  // moment, so a later scale would not stretch the picture.
  Drawing().cairo_scale(cr, destination.Width() / source.Width(), destination.Height() / source.Height());
  // The source's top edge in the picture's rows (row 0 at the top).
  const double top = image.PixelHeight() - source.MaxY();
  Drawing().cairo_set_source_surface(cr, ImageAccess::Surface(image), -source.MinX(), -top);
  cairo_pattern_t* pattern = Drawing().cairo_get_source(cr);
  // Pad: a stretched one-pixel strip keeps its colour to its edges instead of fading out.
  Drawing().cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  // At its own size a picture is copied pixel for pixel; smoothing is used only when it is
  // stretched or shrunk.
  const bool scaled = destination.Width() != source.Width() || destination.Height() != source.Height();
  Drawing().cairo_pattern_set_filter(pattern, scaled ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
  Drawing().cairo_rectangle(cr, 0, 0, source.Width(), source.Height());
  Drawing().cairo_clip(cr);
  // Copy also replaces what lies beneath with the image's transparent parts. The clip set above
  // keeps that within the destination.
  Drawing().cairo_set_operator(cr, op == CompositeOp::Copy ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_OVER);
  Drawing().cairo_paint_with_alpha(cr, std::min(1.0, fraction));
  Drawing().cairo_restore(cr);
}

void Canvas::DrawImage(const Image& image, const Rect& destination) {
  DrawImage(image, destination, Rect(Point(), image.GetSize()));
}

// The origin is the corner with the smallest x and y: top left on a flipped canvas, bottom left
// otherwise.
void Canvas::DrawImageAt(const Image& image, Point origin, double fraction) {
  const Size size = image.GetSize();
  DrawImage(image, Rect(origin, size), Rect(Point(), size), CompositeOp::SourceOver, fraction);
}

void Canvas::DrawText(const AttributedString& text, Point origin, const TextOptions& options) {
  if (text.Empty()) return;
  PangoLayout* layout = TextEngine::Lay(text, options.font, 0, false);
  const Size size = TextEngine::LayoutSize(layout);
  cairo_t* cr = Cr(context_);
  Drawing().cairo_save(cr);
  // The measured height gives the text's top edge when y points up: origin y 10 and height 16 put
  // the top at 26, and the lines run down to 10.
  EnterTopDown(cr, flipped_, origin.x, origin.y, origin.y + size.height);
  SetSource(cr, options.color);
  Drawing().cairo_move_to(cr, 0, 0);
  TextEngine::Show(cr, layout);
  Drawing().cairo_restore(cr);
}

void Canvas::DrawText(const AttributedString& text, const Rect& box, const TextOptions& options) {
  if (text.Empty() || box.IsEmpty()) return;
  PangoLayout* layout = TextEngine::Lay(text, options.font, box.Width(), options.wraps);
  double x = 0;
  if (!options.wraps && (text.Alignment() == TextAlignment::Right || text.Alignment() == TextAlignment::Center)) {
    // One line per paragraph: the layout has no width to align in, so align here.
    const double width = TextEngine::LayoutSize(layout).width;
    // Text wider than the box gives a negative x: 120 in a box of 100 starts at -20 when
    // right-aligned and at -10 when centred. The clip below cuts off what sticks out.
    if (text.Alignment() == TextAlignment::Right) x = box.Width() - width;
    if (text.Alignment() == TextAlignment::Center) x = (box.Width() - width) / 2;
  }
  cairo_t* cr = Cr(context_);
  Drawing().cairo_save(cr);
  EnterTopDown(cr, flipped_, box.MinX(), box.MinY(), box.MaxY());
  Drawing().cairo_rectangle(cr, 0, 0, box.Width(), box.Height());
  // Lines that do not fit the box's height are cut off at its lower edge and do not spill over
  // what lies next to it.
  Drawing().cairo_clip(cr);
  SetSource(cr, options.color);
  Drawing().cairo_move_to(cr, x, 0);
  TextEngine::Show(cr, layout);
  Drawing().cairo_restore(cr);
}

}  // namespace Platform::UI
