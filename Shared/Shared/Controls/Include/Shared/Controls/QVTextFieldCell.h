// A text cell (the peer table's column headers) that draws a thin line on its right edge (when
// it has a title) and its bottom edge, in a chosen colour.
#pragma once

#include <optional>
#include <string>

#include "Platform/UI/Color.h"
#include "Platform/UI/TextFieldCell.h"

class QVTextFieldCell : public Platform::UI::TextFieldCell {
 public:
  // initTextCell: the base initialisation, no border colour.
  explicit QVTextFieldCell(const std::string& text = "");

  void setBorderColor(const Platform::UI::Color& color) { borderColor_ = color; }
  const std::optional<Platform::UI::Color>& borderColor() const { return borderColor_; }

  void DrawWithFrame(Platform::UI::Canvas& canvas, const Platform::UI::Rect& frame, Platform::UI::View& view) override;

 private:
  std::optional<Platform::UI::Color> borderColor_;
};
