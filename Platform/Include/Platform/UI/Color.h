// A colour: red, green, blue and alpha, each from 0 to 1, not premultiplied. Device and
// calibrated colours are the same here.
#pragma once

#include <cstdint>

namespace Platform::UI {

struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  static constexpr Color RGB(double r, double g, double b, double a = 1) { return Color{r, g, b, a}; }
  // From bytes 0 to 255.
  static constexpr Color Bytes(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    return Color{r / 255.0, g / 255.0, b / 255.0, a / 255.0};
  }
  static constexpr Color Gray(double white, double a = 1) { return Color{white, white, white, a}; }
  static constexpr Color Black() { return Color{0, 0, 0, 1}; }
  static constexpr Color White() { return Color{1, 1, 1, 1}; }
  static constexpr Color Clear() { return Color{0, 0, 0, 0}; }

  bool operator==(const Color&) const = default;
};

}  // namespace Platform::UI
