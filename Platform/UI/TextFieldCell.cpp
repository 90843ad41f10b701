/*
 * Holds a text value with its look and draws it as a single line in whatever frame the caller
 * gives. A plain string and an attributed one are kept side by side, and the last one set is the
 * one that counts. DrawWithFrame paints background and border, then leaves the text to
 * DrawInteriorWithFrame.
 */
#include "Platform/UI/TextFieldCell.h"

#include <cmath>

#include "Platform/UI/View.h"

namespace Platform::UI {

TextFieldCell::TextFieldCell(const std::string& text) : value_(text) {}

// Returns a reference into the cell, so a later change of the value changes what the caller sees.
const std::string& TextFieldCell::StringValue() const { return hasAttributed_ ? attributed_.Text() : value_; }

void TextFieldCell::SetStringValue(const std::string& value) {
  value_ = value;
  hasAttributed_ = false;
}

void TextFieldCell::SetAttributedStringValue(const AttributedString& value) {
  attributed_ = value;
  hasAttributed_ = true;
}

AttributedString TextFieldCell::AttributedStringValue() const {
  if (hasAttributed_) return attributed_;
  AttributedString text(value_);
  text.SetAlignment(alignment_);
  return text;
}

Size TextFieldCell::CellSize() const {
  const Size text = AttributedStringValue().Measure(0, font_);
  return Size{std::ceil(text.width + 2 * kPadding), std::ceil(text.height)};
}

void TextFieldCell::DrawWithFrame(Canvas& canvas, const Rect& frame, View& view) {
  if (drawsBackground_) canvas.FillRect(frame, background_);
  if (bordered_) canvas.StrokeRect(frame, Color::Black());
  DrawInteriorWithFrame(canvas, frame, view);
}

void TextFieldCell::DrawInteriorWithFrame(Canvas& canvas, const Rect& frame, View&) {
  const AttributedString text = AttributedStringValue();
  if (text.Empty()) return;
  TextOptions options;
  options.wraps = false;
  options.font = font_;
  options.color = textColor_;
  const double height = std::min(frame.Height(), font_.LineHeight());
  // One line, centred in the frame's height; the box cuts whatever does not fit.
  const Rect box(frame.MinX() + kPadding, frame.MinY() + std::floor((frame.Height() - height) / 2),
                 frame.Width() - 2 * kPadding, height);
  canvas.DrawText(text, box, options);
}

}  // namespace Platform::UI
