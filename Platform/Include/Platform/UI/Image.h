// A picture: pixels with alpha, decoded from PNG, JPEG, BMP and the other formats the system's
// picture decoder knows, or made blank and drawn into. One pixel is one point. Pictures are
// shared (an ImageRef held by every control that shows it) and may be made and read on any
// thread; drawing into one while another thread reads it is the caller's race.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Platform/UI/Color.h"
#include "Platform/UI/Geometry.h"

namespace Platform::UI {

class Canvas;
class Image;
using ImageRef = std::shared_ptr<Image>;

class Image {
 public:
  // Decoding refuses more encoded bytes than this and pictures larger than this on either side
  // or in pixels: outside data never makes the decoder allocate without bound.
  static constexpr size_t kMaxEncodedBytes = 64u << 20;
  static constexpr int kMaxSide = 16384;
  static constexpr int64_t kMaxPixels = int64_t{1} << 26;

  // Null when the bytes are not a picture, are damaged or are too large.
  static ImageRef FromData(const void* data, size_t size);
  static ImageRef FromFile(const std::string& path);
  // Transparent; null for a side below 1 or beyond the limits.
  static ImageRef Blank(int width, int height);
  // From rows of 8-bit red, green, blue, alpha (not premultiplied), the top row first, each row
  // stride bytes apart. Null when the sizes are out of range.
  static ImageRef FromRGBA(int width, int height, const uint8_t* rgba, size_t stride);

  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  Size GetSize() const;
  int PixelWidth() const;
  int PixelHeight() const;
  // The pixel's colour, not premultiplied; row 0 is the top row (as picture files store them).
  // Clear outside the picture.
  Color PixelAt(int x, int y) const;

  // Draws into the picture: the painter's canvas has its origin at the picture's lower-left corner.
  void Draw(const std::function<void(Canvas&)>& painter);
  ImageRef Copy() const;

  std::string EncodePNG() const;
  bool WritePNG(const std::string& path) const;

 private:
  struct Pixels;
  explicit Image(std::unique_ptr<Pixels> pixels);
  std::unique_ptr<Pixels> pixels_;
  friend struct ImageAccess;
};

}  // namespace Platform::UI
