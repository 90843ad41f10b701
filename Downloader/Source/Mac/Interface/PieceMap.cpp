/*
 * Draws piece states into a picture one pixel high. Create sets the size and base colour, Apply
 * takes piece reports, and Picture makes an image of the current pixels. With at least as many
 * pixels as pieces, each piece paints its own pixels; otherwise pixels summarise several pieces
 * from stored marks.
 */
#include "DownloaderInterface/PieceMap.h"

#include <algorithm>
#include <cmath>

namespace DownloaderInterface {

bool PieceMap::Create(int width, int64_t pieceCount) {
  if (width <= 0 || pieceCount <= 0) return false;
  width_ = width;
  pieces_ = pieceCount;
  wide_ = width >= pieceCount;
  perPixel_ = static_cast<double>(pieceCount) / width;
  marks_.assign(wide_ ? 0 : static_cast<size_t>(pieceCount), 0);
  // Room is rounded up to four pixels of four bytes: width 5 gives 32 bytes.
  rows_.assign(static_cast<size_t>((width + 3) / 4) * 16, 0);
  for (int x = 0; x < width; ++x) Paint(x, 0x40, 0x13, 0x13, 0xFF);
  return true;
}

void PieceMap::Paint(int x, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  uint8_t* pixel = &rows_[static_cast<size_t>(x) * 4];
  pixel[0] = r;
  pixel[1] = g;
  pixel[2] = b;
  pixel[3] = a;
}

void PieceMap::Apply(const Quorvane::STL::Vector<int32_t>& pieces) {
  if (!IsCreated()) return;
  for (int32_t entry : pieces) {
    const bool bad = entry < 0;
    // Negative entries report bad pieces, shifted by one so that piece 0 can be bad too: -1 is
    // piece 0, -4 is piece 3.
    const int64_t piece = bad ? -1 - static_cast<int64_t>(entry) : entry;
    if (piece >= pieces_) continue;
    if (wide_) {
      ApplyWide(piece, bad);
    } else {
      ApplyNarrow(piece, bad);
    }
  }
}

void PieceMap::ApplyWide(int64_t piece, bool bad) {
  // Here perPixel_ is at most 1. Five pieces on 10 pixels give 0.5, so piece 2 paints pixels 4 and
  // 5.
  const auto first = static_cast<int64_t>(std::floor(piece / perPixel_));
  const int64_t end = std::min<int64_t>(static_cast<int64_t>(std::floor((piece + 1) / perPixel_)), width_);
  for (int64_t x = first; x < end; ++x) {
    if (bad) {
      Paint(static_cast<int>(x), 0xFF, 0x00, 0x00, 0xFF);
    } else {
      Paint(static_cast<int>(x), 0x91, 0x24, 0x00, 0xFF);
    }
  }
}

void PieceMap::ApplyNarrow(int64_t piece, bool bad) {
  marks_[static_cast<size_t>(piece)] = bad ? 255 : 1;
  const auto bound = [this](int64_t x) {
    return std::min<int64_t>(static_cast<int64_t>(std::floor(static_cast<double>(x) * perPixel_)), pieces_);
  };
  // The pixel whose range holds the piece.
  int64_t x = static_cast<int64_t>(std::floor(piece / perPixel_));
  while (x < width_ && piece >= bound(x + 1)) ++x;
  if (x >= width_) return;
  const int64_t begin = bound(x), end = bound(x + 1);
  if (end <= begin) return;
  bool badPixel = bad;
  int64_t stored = 0;
  for (int64_t p = begin; p < end; ++p) {
    if (marks_[static_cast<size_t>(p)] == 255) badPixel = true;
    if (marks_[static_cast<size_t>(p)] != 0) ++stored;
  }
  // One bad piece turns the whole pixel full red; otherwise colour and alpha grow with the share
  // stored.
  const double share = static_cast<double>(badPixel ? end - begin : stored) / static_cast<double>(end - begin);
  const auto level = [share](double full) { return static_cast<uint8_t>(share * full); };
  if (badPixel) {
    Paint(static_cast<int>(x), level(255), 0, 0, level(255));
  } else {
    Paint(static_cast<int>(x), level(145), level(36), 0, level(255));
  }
}

Platform::UI::ImageRef PieceMap::Picture() const {
  if (!IsCreated()) return nullptr;
  return Platform::UI::Image::FromRGBA(width_, 1, rows_.data(), rows_.size());
}

}  // namespace DownloaderInterface
