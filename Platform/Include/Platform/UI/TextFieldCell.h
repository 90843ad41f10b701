// A text cell: draws a value (text or attributed text) into a rectangle of a view without being a
// view itself. Tables draw their cells and column headers with cells; a subclass changes how a
// cell draws by overriding DrawWithFrame.
#pragma once

#include <string>

#include "Platform/UI/AttributedString.h"
#include "Platform/UI/Canvas.h"
#include "Platform/UI/Color.h"
#include "Platform/UI/Font.h"

namespace Platform::UI {

class View;

class TextFieldCell {
 public:
  static constexpr double kPadding = 2;  // between the frame's sides and the text

  explicit TextFieldCell(const std::string& text = "");
  virtual ~TextFieldCell() = default;

  const std::string& StringValue() const;
  void SetStringValue(const std::string& value);
  void SetAttributedStringValue(const AttributedString& value);
  // The attributed value, or the plain one in the cell's font and colour.
  AttributedString AttributedStringValue() const;

  const Font& GetFont() const { return font_; }
  void SetFont(const Font& font) { font_ = font; }
  Color TextColor() const { return textColor_; }
  void SetTextColor(const Color& color) { textColor_ = color; }
  Color BackgroundColor() const { return background_; }
  void SetBackgroundColor(const Color& color) { background_ = color; }
  bool DrawsBackground() const { return drawsBackground_; }
  void SetDrawsBackground(bool draws) { drawsBackground_ = draws; }
  bool IsBordered() const { return bordered_; }
  void SetBordered(bool bordered) { bordered_ = bordered; }
  TextAlignment Alignment() const { return alignment_; }
  void SetAlignment(TextAlignment alignment) { alignment_ = alignment; }

  // The size that holds the value on one line, padding included.
  Size CellSize() const;
  // Background, border, then the interior.
  virtual void DrawWithFrame(Canvas& canvas, const Rect& frame, View& view);
  // The value, one line, vertically centred, cut at the frame.
  virtual void DrawInteriorWithFrame(Canvas& canvas, const Rect& frame, View& view);

 private:
  std::string value_;
  AttributedString attributed_;
  bool hasAttributed_ = false;
  Font font_ = Font::System();
  Color textColor_ = Color::Black();
  Color background_ = Color::White();
  bool drawsBackground_ = false;
  bool bordered_ = false;
  TextAlignment alignment_ = TextAlignment::Natural;
};

}  // namespace Platform::UI
