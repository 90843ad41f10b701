// The piece map: one row of pixels over the pieces of a download, painted from the pieces the
// sessions hand over. With at least one pixel per piece ("wide") each piece paints its pixels at
// full colour; otherwise each pixel stands for several pieces and its intensity is the share of
// them that are stored, red as soon as one of them failed its check.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/UI/Image.h"
#include "Quorvane/Sys/Containers.h"

namespace DownloaderInterface {

class PieceMap {
 public:
  // Sized once, at the first redraw that knows the piece count; false for a width or count of 0.
  bool Create(int width, int64_t pieceCount);
  bool IsCreated() const { return width_ > 0; }
  int Width() const { return width_; }
  int64_t PieceCount() const { return pieces_; }
  bool IsWide() const { return wide_; }

  // Entries outside the map's pieces are ignored; a negative entry -1-p names piece p as bad.
  void Apply(const Quorvane::STL::Vector<int32_t>& pieces);
  // The pixel's bytes R, G, B, A.
  const uint8_t* PixelAt(int x) const { return &rows_[static_cast<size_t>(x) * 4]; }
  // The row as a picture, w by 1 pixels.
  Platform::UI::ImageRef Picture() const;

 private:
  void Paint(int x, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
  void ApplyWide(int64_t piece, bool bad);
  void ApplyNarrow(int64_t piece, bool bad);

  int width_ = 0;
  int64_t pieces_ = 0;
  bool wide_ = false;
  double perPixel_ = 0;
  std::vector<uint8_t> marks_;  // narrow maps: 0 missing, 1 stored, 255 bad
  std::vector<uint8_t> rows_;   // ((w + 3) / 4) * 16 bytes
};

}  // namespace DownloaderInterface
