// What views and pictures draw on: a cairo surface seen through the coordinates of the view (or
// picture) being drawn. In an unflipped view the origin is the lower-left corner and y grows
// upwards; in a flipped one the origin is the upper-left corner and y grows downwards. Pictures
// and text always come out upright. A canvas exists only for the length of a drawing call.
#pragma once

#include <vector>

#include "Platform/UI/AttributedString.h"
#include "Platform/UI/Color.h"
#include "Platform/UI/Geometry.h"
#include "Platform/UI/Image.h"

namespace Platform::UI {

enum class CompositeOp { SourceOver, Copy };

struct TextOptions {
  bool wraps = true;  // break lines at the box's width; otherwise one line per paragraph, cut at the box
  Font font;          // for runs without a font
  Color color = Color::Black();  // for runs without a colour
};

class Canvas {
 public:
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // Graphics state: colour, line width, anti-aliasing, clip and transformation.
  void Save();
  void Restore();
  void Translate(double dx, double dy);
  // A negative y scale flips the coordinates (IsFlipped changes).
  void Scale(double sx, double sy);
  // From the x axis towards the y axis: counter-clockwise on the screen when unflipped.
  void Rotate(double radians);
  bool IsFlipped() const { return flipped_; }
  void SetColor(const Color& color);
  void SetLineWidth(double width);
  void SetAntialias(bool on);
  // The clip's bounding box in the current coordinates.
  Rect ClipBounds() const;

  // A path in the current coordinates; Fill, Stroke and Clip consume it.
  void MoveTo(Point point);
  void LineTo(Point point);
  void AddRect(const Rect& rect);
  // From angle a0 to a1, in radians from the x axis towards the y axis.
  void AddArc(Point center, double radius, double a0, double a1);
  void ClosePath();
  void Fill();
  void Stroke();
  void Clip();
  void ClipToRect(const Rect& rect);

  void FillRect(const Rect& rect, const Color& color);
  void StrokeRect(const Rect& rect, const Color& color, double width = 1);
  void StrokeLine(Point from, Point to, const Color& color, double width = 1);

  // Draws the part source of the picture (in the picture's points, origin at its lower-left
  // corner) scaled into destination, with the given compositing and opacity.
  void DrawImage(const Image& image, const Rect& destination, const Rect& source,
                 CompositeOp op = CompositeOp::SourceOver, double fraction = 1);
  void DrawImage(const Image& image, const Rect& destination);
  // At the picture's own size, its lower-left corner (upper-left when flipped) at origin.
  void DrawImageAt(const Image& image, Point origin, double fraction = 1);

  // The text at its natural size (no wrapping); origin is the lower-left corner of its box
  // (upper-left when flipped).
  void DrawText(const AttributedString& text, Point origin, const TextOptions& options = {});
  // The text laid out from the box's top edge, clipped to the box.
  void DrawText(const AttributedString& text, const Rect& box, const TextOptions& options = {});

 private:
  friend struct CanvasAccess;
  Canvas(void* context, bool flipped);
  void* context_;  // the cairo context
  bool flipped_;
  std::vector<bool> saved_;  // the flip state of each level that Save pushed
};

}  // namespace Platform::UI
