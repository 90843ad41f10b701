// Drawing in the interface layer: view coordinates (flipped and not), pictures upright and their
// source rectangles, text cut at its box, pictures inside text, redraw of marked regions only, hit testing, autoresizing,
// PNG files, and pictures from damaged or absurd bytes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <vector>

#include "Platform/UI/Canvas.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "support/InterfaceTesting.h"
#include "support/TempDir.h"

using namespace Platform::UI;
using QuorvaneTest::Probe;

namespace {

constexpr Color kRed = Color::RGB(1, 0, 0);
constexpr Color kBlue = Color::RGB(0, 0, 1);
constexpr Color kGreen = Color::RGB(0, 1, 0);
const Color kBackground = Color::Gray(0.93);

// A view that draws with a function, and counts and remembers what it was asked to draw.
class PaintView : public View {
 public:
  PaintView(const Rect& frame, bool flipped, std::function<void(Canvas&, const Rect&)> paint)
      : View(frame), flipped_(flipped), paint_(std::move(paint)) {}
  bool IsFlipped() const override { return flipped_; }
  void DrawRect(Canvas& canvas, const Rect& dirty) override {
    dirtyRects.push_back(dirty);
    if (paint_) paint_(canvas, dirty);
  }
  std::vector<Rect> dirtyRects;

 private:
  bool flipped_;
  std::function<void(Canvas&, const Rect&)> paint_;
};

// Red in its top half, blue in its bottom half.
ImageRef TwoBands(int width, int height) {
  ImageRef image = Image::Blank(width, height);
  image->Draw([&](Canvas& canvas) {
    canvas.FillRect(Rect(0, height / 2.0, width, height / 2.0), kRed);
    canvas.FillRect(Rect(0, 0, width, height / 2.0), kBlue);
  });
  return image;
}

class Drawing : public ::testing::Test {
 protected:
  void SetUp() override { QuorvaneTest::HeadlessApp(); }
};

TEST_F(Drawing, UnflippedViewsCountFromTheBottomAndFlippedOnesFromTheTop) {
  Window window(Rect(100, 100, 200, 100));
  auto paintCorner = [](Canvas& canvas, const Rect&) { canvas.FillRect(Rect(0, 0, 10, 10), kRed); };
  window.ContentView()->Add(std::make_unique<PaintView>(Rect(0, 0, 100, 100), false, paintCorner));
  window.ContentView()->Add(std::make_unique<PaintView>(Rect(100, 0, 100, 100), true, paintCorner));
  const ImageRef shot = window.Snapshot();
  ASSERT_TRUE(shot);
  ASSERT_EQ(shot->PixelWidth(), 200);
  EXPECT_COLOR_NEAR(Probe(shot, 2, 2), kRed);      // unflipped: lower-left corner
  EXPECT_COLOR_NEAR(Probe(shot, 2, 97), kBackground);
  EXPECT_COLOR_NEAR(Probe(shot, 102, 97), kRed);   // flipped: upper-left corner
  EXPECT_COLOR_NEAR(Probe(shot, 102, 2), kBackground);
}

TEST_F(Drawing, PicturesComeOutUprightAndSourceRectanglesCountFromTheirBottom) {
  Window window(Rect(0, 0, 300, 40));
  const ImageRef bands = TwoBands(20, 40);
  for (bool flipped : {false, true}) {
    window.ContentView()->Add(std::make_unique<PaintView>(
        Rect(flipped ? 100 : 0, 0, 100, 40), flipped, [&](Canvas& canvas, const Rect&) {
          canvas.DrawImage(*bands, Rect(0, 0, 20, 40));
          // The lower half of the picture, stretched over 20 by 40.
          canvas.DrawImage(*bands, Rect(40, 0, 20, 40), Rect(0, 0, 20, 20));
        }));
  }
  const ImageRef shot = window.Snapshot();
  for (double x : {0.0, 100.0}) {
    EXPECT_COLOR_NEAR(Probe(shot, x + 10, 35), kRed);
    EXPECT_COLOR_NEAR(Probe(shot, x + 10, 5), kBlue);
    EXPECT_COLOR_NEAR(Probe(shot, x + 50, 35), kBlue);
    EXPECT_COLOR_NEAR(Probe(shot, x + 50, 5), kBlue);
  }
}

TEST_F(Drawing, TextIsCutAtItsBox) {
  Window window(Rect(0, 0, 300, 60));
  const Rect box(10, 20, 60, 20);
  window.ContentView()->Add(std::make_unique<PaintView>(Rect(0, 0, 300, 60), false, [&](Canvas& canvas, const Rect&) {
    TextOptions options;
    options.wraps = false;
    options.font = Font::BoldSystem(16);
    canvas.DrawText(AttributedString("MMMMMMMMMMMMMMMMMMMMMMMM"), box, options);
  }));
  const ImageRef shot = window.Snapshot();
  int darkInside = 0, darkOutside = 0;
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 300; ++x) {
      const bool dark = Probe(shot, x, y).red < 0.5;
      (box.Contains(Point{x + 0.5, y + 0.5}) ? darkInside : darkOutside) += dark ? 1 : 0;
    }
  }
  EXPECT_GT(darkInside, 50);
  EXPECT_EQ(darkOutside, 0);
}

TEST_F(Drawing, PicturesInsideTextAreMeasuredAndDrawnWithIt) {
  ImageRef square = Image::Blank(16, 16);
  square->Draw([](Canvas& canvas) { canvas.FillRect(Rect(0, 0, 16, 16), kRed); });
  AttributedString text;
  text.AppendImage(square);
  text.Append(" after the picture\nand a second line");
  // Measured twice: the layout copies the picture's attribute each time.
  EXPECT_GE(text.Measure(200).width, 16);
  EXPECT_EQ(text.Measure(200), text.Measure(200));
  Window window(Rect(0, 0, 200, 60));
  window.ContentView()->Add(std::make_unique<PaintView>(Rect(0, 0, 200, 60), false, [&](Canvas& canvas, const Rect&) {
    canvas.DrawText(text, Rect(0, 0, 200, 60));
  }));
  const ImageRef shot = window.Snapshot();
  // The picture sits on the first line's baseline at the left edge.
  bool red = false;
  for (int y = 30; y < 60 && !red; ++y) red = QuorvaneTest::Near(Probe(shot, 6, y), kRed);
  EXPECT_TRUE(red);
}

TEST_F(Drawing, OnlyTheMarkedRegionIsDrawnAgain) {
  Window window(Rect(0, 0, 100, 100));
  Color fill = kRed;
  auto* view = window.ContentView()->Add(std::make_unique<PaintView>(
      Rect(0, 0, 100, 100), false, [&](Canvas& canvas, const Rect& dirty) { canvas.FillRect(dirty, fill); }));
  window.DisplayIfNeeded();
  ASSERT_FALSE(view->dirtyRects.empty());
  EXPECT_EQ(view->dirtyRects.back(), Rect(0, 0, 100, 100));
  view->dirtyRects.clear();
  window.DisplayIfNeeded();
  EXPECT_TRUE(view->dirtyRects.empty());  // nothing marked, nothing drawn

  fill = kGreen;
  view->SetNeedsDisplayInRect(Rect(10, 10, 20, 20));
  EXPECT_TRUE(window.NeedsDisplay());
  const ImageRef shot = window.Snapshot();
  ASSERT_EQ(view->dirtyRects.size(), 1u);
  EXPECT_EQ(view->dirtyRects[0], Rect(10, 10, 20, 20));
  EXPECT_COLOR_NEAR(Probe(shot, 15, 15), kGreen);
  EXPECT_COLOR_NEAR(Probe(shot, 50, 50), kRed);  // outside the region: last time's paint stays
}

TEST_F(Drawing, HitTestingFindsTheDeepestVisibleView) {
  Window window(Rect(0, 0, 200, 200));
  auto* outer = window.ContentView()->Add(std::make_unique<PaintView>(Rect(20, 20, 160, 160), true, nullptr));
  // In the flipped outer view (10, 10) is near its top-left corner.
  auto* inner = outer->Add(std::make_unique<PaintView>(Rect(10, 10, 50, 50), false, nullptr));
  auto* hidden = outer->Add(std::make_unique<PaintView>(Rect(100, 100, 50, 50), false, nullptr));
  hidden->SetHidden(true);
  // Window point (40, 160): 20 + 10 + 10 across, 200 - 20 - 10 - 10 up from the bottom.
  EXPECT_EQ(window.ContentView()->HitTest(Point{40, 160}), inner);
  EXPECT_EQ(window.ContentView()->HitTest(Point{150, 50}), outer);  // the hidden view is not hit
  EXPECT_EQ(window.ContentView()->HitTest(Point{5, 5}), window.ContentView());
  EXPECT_EQ(window.ContentView()->HitTest(Point{250, 5}), nullptr);
  // Conversions agree with the hit: the inner view's origin is its lower-left corner.
  const Point local = inner->ConvertPointFrom(Point{40, 160}, nullptr);
  EXPECT_NEAR(local.x, 10, 1e-9);
  EXPECT_NEAR(local.y, 40, 1e-9);
  EXPECT_EQ(inner->ConvertPointTo(local, nullptr), (Point{40, 160}));
}

TEST_F(Drawing, SubviewsFollowTheirSuperviewByTheirMasks) {
  Window window(Rect(0, 0, 200, 100));
  auto* wide = window.ContentView()->Add(std::make_unique<View>(Rect(10, 10, 180, 20)));
  wide->SetAutoresizingMask(kAutoresizeWidth);
  auto* pinned = window.ContentView()->Add(std::make_unique<View>(Rect(150, 60, 40, 30)));
  pinned->SetAutoresizingMask(kAutoresizeMinXMargin | kAutoresizeMinYMargin);
  window.SetContentSize(Size{300, 150});
  EXPECT_EQ(window.ContentView()->Frame(), Rect(0, 0, 300, 150));
  EXPECT_EQ(wide->Frame(), Rect(10, 10, 280, 20));
  EXPECT_EQ(pinned->Frame(), Rect(250, 110, 40, 30));
  EXPECT_EQ(window.Snapshot()->PixelWidth(), 300);
}

TEST_F(Drawing, WindowsAreWrittenAsPngFilesThatReadBack) {
  QuorvaneTest::TempDir dir;
  Window window(Rect(0, 0, 64, 32));
  window.ContentView()->Add(std::make_unique<PaintView>(
      Rect(0, 0, 32, 32), false, [](Canvas& canvas, const Rect&) { canvas.FillRect(Rect(0, 0, 32, 32), kBlue); }));
  const std::string path = dir / "window.png";
  ASSERT_TRUE(window.WritePNG(path));
  const ImageRef back = Image::FromFile(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->PixelWidth(), 64);
  EXPECT_EQ(back->PixelHeight(), 32);
  EXPECT_COLOR_NEAR(Probe(back, 10, 10), kBlue);
  EXPECT_COLOR_NEAR(Probe(back, 50, 10), kBackground);
  EXPECT_FALSE(window.WritePNG(dir / "missing-folder/window.png"));
}

TEST_F(Drawing, BadPictureBytesGiveNoPicture) {
  const ImageRef good = TwoBands(8, 8);
  const std::string png = good->EncodePNG();
  ASSERT_TRUE(Image::FromData(png.data(), png.size()));
  const std::string garbage = "this is not a picture at all";
  EXPECT_FALSE(Image::FromData(garbage.data(), garbage.size()));
  EXPECT_FALSE(Image::FromData(png.data(), png.size() / 2));  // cut short
  EXPECT_FALSE(Image::FromData(nullptr, 10));
  // A well-formed header that claims 100000 by 100000 pixels is refused before anything that
  // size is made.
  std::string huge = png;
  const unsigned char side[4] = {0x00, 0x01, 0x86, 0xA0};
  huge.replace(16, 4, reinterpret_cast<const char*>(side), 4);
  huge.replace(20, 4, reinterpret_cast<const char*>(side), 4);
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(huge.data() + 12), 17);
  const unsigned char crcBytes[4] = {static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
                                     static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
  huge.replace(29, 4, reinterpret_cast<const char*>(crcBytes), 4);
  EXPECT_FALSE(Image::FromData(huge.data(), huge.size()));
  // The BMP decoder sizes its buffers from the header alone: a header that claims a picture of
  // about 4 GB is refused before the decoder sees it, and a small BMP still decodes.
  const auto bmp = [](int32_t width, int32_t height) {
    std::string bytes(70, '\0');
    const auto put32 = [&](size_t at, uint32_t value) {
      for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
    };
    bytes[0] = 'B', bytes[1] = 'M';
    put32(2, 70), put32(10, 54), put32(14, 40);
    put32(18, static_cast<uint32_t>(width)), put32(22, static_cast<uint32_t>(height));
    bytes[26] = 1, bytes[28] = 24;  // one plane, 24 bits a pixel, rows of 8 bytes below
    put32(34, 16);
    return bytes;
  };
  const std::string small = bmp(2, 2);
  const ImageRef decoded = Image::FromData(small.data(), small.size());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->PixelWidth(), 2);
  for (const auto& [width, height] : {std::pair{0x7FFF0000, 0x7FFF0000}, std::pair{60000, -60000}, std::pair{-2, 2}}) {
    const std::string claimed = bmp(width, height);
    EXPECT_FALSE(Image::FromData(claimed.data(), claimed.size())) << width << " x " << height;
  }
  EXPECT_FALSE(Image::Blank(0, 10));
  EXPECT_FALSE(Image::Blank(Image::kMaxSide + 1, 1));
}

}  // namespace
