// A skin archive of solid-coloured pictures for tests of the widget kit, so that a pixel probe
// knows which picture it sees: made with the archive writer in a temporary folder and opened as
// the process's skin (a process opens its skin once, so each test program makes one).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/UI/Canvas.h"
#include "Platform/UI/Image.h"
#include "Shared/SkinHandling/SkinResMng.h"
#include "support/InterfaceTesting.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace QuorvaneTest {

struct SolidPicture {
  std::string name;
  int width;
  int height;
  Platform::UI::Color color;
};

inline std::string SolidPng(int width, int height, const Platform::UI::Color& color) {
  Platform::UI::ImageRef image = Platform::UI::Image::Blank(width, height);
  image->Draw([&](Platform::UI::Canvas& canvas) { canvas.FillRect(Platform::UI::Rect(0, 0, width, height), color); });
  return image->EncodePNG();
}

// An uncompressed 24-bit BMP of one colour, written by hand (rows bottom-up, padded to 4 bytes).
inline std::string SolidBmp(int width, int height, const Platform::UI::Color& color) {
  const int row = (width * 3 + 3) / 4 * 4;
  const uint32_t size = 54 + static_cast<uint32_t>(row * height);
  std::string bmp(size, '\0');
  const auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<char>(v >> (8 * i));
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(2, size);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  bmp[26] = 1;
  bmp[28] = 24;
  put32(34, static_cast<uint32_t>(row * height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const size_t at = 54 + static_cast<size_t>(y) * row + x * 3;
      bmp[at] = static_cast<char>(color.blue * 255);
      bmp[at + 1] = static_cast<char>(color.green * 255);
      bmp[at + 2] = static_cast<char>(color.red * 255);
    }
  }
  return bmp;
}

class SkinFixture {
 public:
  // Pictures whose name ends in ".bmp" are BMP files, all others PNG (whatever the extension).
  explicit SkinFixture(const std::vector<SolidPicture>& pictures) {
    HeadlessApp();
    std::vector<ArchiveFile> files;
    for (const SolidPicture& p : pictures) {
      const bool bmp = p.name.size() > 4 && p.name.compare(p.name.size() - 4, 4, ".bmp") == 0;
      files.push_back({p.name, bmp ? SolidBmp(p.width, p.height, p.color) : SolidPng(p.width, p.height, p.color)});
    }
    EXPECT_TRUE(MakeArchive(dir_ / "Fixture.vkr", files));
    SkinResMng::Instance()->SetArchiveName("Fixture.vkr");
    EXPECT_TRUE(SkinResMng::Instance()->Open(dir_.Path().c_str()));
  }
  const TempDir& Dir() const { return dir_; }

 private:
  TempDir dir_;
};

}  // namespace QuorvaneTest
