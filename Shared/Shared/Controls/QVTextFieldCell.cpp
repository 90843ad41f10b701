/*
 * Draws a text cell as the base class does, then adds a line along the bottom edge and, when the
 * cell has text, one down its right side.
 */
#include "Shared/Controls/QVTextFieldCell.h"

using Platform::UI::Canvas;
using Platform::UI::Point;
using Platform::UI::Rect;

QVTextFieldCell::QVTextFieldCell(const std::string& text) : TextFieldCell(text) {}

void QVTextFieldCell::DrawWithFrame(Canvas& canvas, const Rect& frame, Platform::UI::View& view) {
  TextFieldCell::DrawWithFrame(canvas, frame, view);
  canvas.Save();
  // Save and Restore keep this setting and the colour from reaching later drawing.
  canvas.SetAntialias(false);
  if (borderColor_) canvas.SetColor(*borderColor_);
  const double x = frame.MinX(), y = frame.MinY(), w = frame.Width(), h = frame.Height();
  if (!StringValue().empty()) {
    canvas.MoveTo(Point{x + w - 1, y});
    canvas.LineTo(Point{x + w - 1, y + h});
  }
  // The bottom edge, in the header's flipped coordinates.
  canvas.MoveTo(Point{x, y + h});
  canvas.LineTo(Point{x + w, y + h});
  canvas.Stroke();
  canvas.Restore();
}
