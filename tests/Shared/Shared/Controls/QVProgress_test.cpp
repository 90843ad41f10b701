// The skinned progress bar, drawn headless and probed: the fill end from the range, the margins
// and a table of steps; markers hidden inside the fill and drawn at or past it in their stage's
// colour; the stage chosen by the markers passed (the last one added wins) or set, with the
// default pair below 0; the centred text; a hidden bar only noting that it owes a redraw.
#include <gtest/gtest.h>

#include <memory>

#include "Platform/UI/Window.h"
#include "Shared/Controls/QVProgress.h"
#include "support/InterfaceTesting.h"

using namespace Platform::UI;
using QuorvaneTest::Probe;

namespace {

constexpr Color kFull = Color::RGB(0.1, 0.8, 0.1);
constexpr Color kEmpty = Color::RGB(0.25, 0.25, 0.3);
constexpr Color kStageFull = Color::RGB(0.2, 0.3, 0.9);
constexpr Color kStageEmpty = Color::RGB(0.9, 0.9, 0.5);
constexpr double kBarX = 10, kBarY = 8;  // where the bar sits in the window

ImageRef Solid(int w, int h, const Color& c) {
  ImageRef image = Image::Blank(w, h);
  image->Draw([&](Canvas& canvas) { canvas.FillRect(Rect(0, 0, w, h), c); });
  return image;
}

class Progress : public ::testing::Test {
 protected:
  void SetUp() override {
    QuorvaneTest::HeadlessApp();
    window = std::make_unique<Window>(Rect(0, 0, 320, 40));
    bar = window->ContentView()->Add(std::make_unique<QVProgress>(Rect(kBarX, kBarY, 300, 24)));
    bar->SetProgressImage(Solid(300, 24, kFull), Solid(300, 24, kEmpty));
  }
  // The bar's pixel at x from its left edge, half-way up.
  Color At(double x) { return Probe(QuorvaneTest::Shot(*window, "progress"), kBarX + x, kBarY + 12); }

  std::unique_ptr<Window> window;
  QVProgress* bar = nullptr;
};

TEST_F(Progress, TheFillEndFollowsTheRangeTheMarginsAndTheStepTable) {
  static const int steps[] = {0, 40, 100};
  struct Case {
    double min, max, position;
    float left, right;
    const int* steps;
    int count;
    int fillEnd;
  };
  const Case cases[] = {
      {0, 1, 0.5, 13, 13, nullptr, 0, 150},   // 13 + 274 / 2
      {0, 100, 50, 13, 13, steps, 3, 53},     // the entry at index 1, plus the left margin
      {0, 100, 0, 13, 13, steps, 3, 13},      // at the minimum: no entry is read
      {0, 100, 100, 0, 0, nullptr, 0, 300},
      {0, 1000, 250, 0, 0, nullptr, 0, 75},
  };
  for (const Case& c : cases) {
    bar->SetRange(c.min, c.max);
    bar->SetSpace(c.left, c.right);
    if (c.steps != nullptr) {
      bar->setSteps(c.steps, c.count);
    } else {
      bar->resetSteps();
    }
    bar->SetProgress(c.position);
    EXPECT_EQ(bar->FillEnd(), c.fillEnd) << c.position;
    if (c.fillEnd >= 2) EXPECT_COLOR_NEAR(At(c.fillEnd - 2), kFull);
    if (c.fillEnd <= 298) EXPECT_COLOR_NEAR(At(c.fillEnd + 2), kEmpty);
  }
  EXPECT_DOUBLE_EQ(bar->doubleValue(), 250);
  EXPECT_DOUBLE_EQ(bar->lastPosition(), 100);
}

TEST_F(Progress, MarkersInsideTheFillAreHiddenAndTheOthersDrawnInTheirStagesColour) {
  bar->SetRange(0, 1);
  bar->SetSpace(13, 13);
  bar->SetPoDAutoChange(false);
  bar->AddMarker(0.3, 2, true);   // x = 95.2, inside the fill: hidden
  bar->AddMarker(0.8, 0, true);   // x = 232.2: drawn red
  bar->AddMarker(0.9, 1, false);  // its show flag is clear
  bar->AddMarker(137.0 / 274, 1, true);  // exactly at the fill end (150): drawn
  bar->ShowMarkers(true);
  bar->SetProgress(0.5);
  ASSERT_EQ(bar->FillEnd(), 150);
  const ImageRef shot = QuorvaneTest::Shot(*window, "progress-markers");
  const auto column = [&](double x) { return Probe(shot, kBarX + x, kBarY + 12); };
  // A one-point line over a pixel edge shares two pixel columns; the marker's colour dominates.
  const Color red = column(232);
  EXPECT_GT(red.red, red.green + 0.3);
  EXPECT_COLOR_NEAR(column(95), kFull);
  EXPECT_COLOR_NEAR(column(259), kEmpty);
  const Color yellow = column(150);
  EXPECT_GT(yellow.red, 0.5);
  EXPECT_GT(yellow.green, 0.5);
  // The lines stop 6 points short of the picture's top and bottom.
  EXPECT_COLOR_NEAR(Probe(shot, kBarX + 232, kBarY + 2), kEmpty);
  bar->ShowMarkers(false);
  EXPECT_COLOR_NEAR(Probe(window->Snapshot(), kBarX + 232, kBarY + 12), kEmpty);
}

TEST_F(Progress, TheStageFollowsTheLastMarkerPassedOrIsSet) {
  bar->AddColoredBarImage(Solid(300, 24, kStageFull), Solid(300, 24, kStageEmpty));
  bar->SetRange(0, 100);
  // Stages 1 and 0, added in that order, both passed: the later one, 0, wins.
  bar->AddMarker(20, 1, false);
  bar->AddMarker(10, 0, false);
  bar->AddMarker(90, 2, false);  // not passed
  bar->SetProgress(50);
  EXPECT_EQ(bar->GetStage(), 0);
  EXPECT_COLOR_NEAR(At(100), kStageFull);
  EXPECT_COLOR_NEAR(At(200), kStageEmpty);
  bar->SetProgress(5);  // nothing passed: the default pair
  EXPECT_EQ(bar->GetStage(), -1);
  EXPECT_COLOR_NEAR(At(2), kFull);
  // Set by hand: 5 is refused, a negative stage selects the default pair.
  bar->SetPoDAutoChange(false);
  bar->SetStage(0);
  bar->SetStage(5);
  EXPECT_EQ(bar->GetStage(), 0);
  bar->SetStage(-3);
  EXPECT_EQ(bar->GetStage(), -3);
  bar->SetProgress(50);
  EXPECT_COLOR_NEAR(At(100), kFull);
  // A stage without pictures of its own draws nothing rather than reading past the list.
  bar->SetStage(3);
  EXPECT_EQ(bar->FillEnd(), 0);
  EXPECT_COLOR_NEAR(At(100), Color::Gray(0.93));
  bar->ResetColoredBar();
  EXPECT_EQ(bar->GetStage(), -1);
}

TEST_F(Progress, TheTextIsCentredAndAHiddenBarOnlyNotesTheRedrawItOwes) {
  bar->SetRange(0, 1);
  bar->SetProgress(0);
  bar->setText("50%", Color::White());
  const ImageRef shot = QuorvaneTest::Shot(*window, "progress-text");
  int white = 0;
  for (int x = 130; x < 170; ++x) {
    for (int y = 4; y < 20; ++y) white += QuorvaneTest::Near(Probe(shot, kBarX + x, kBarY + y), Color::White(), 0.2);
  }
  EXPECT_GT(white, 5);
  EXPECT_COLOR_NEAR(At(20), kEmpty);  // away from the text
  // Without a full picture nothing is drawn, text included.
  bar->SetProgressImage(nullptr, nullptr);
  EXPECT_COLOR_NEAR(Probe(window->Snapshot(), kBarX + 150, kBarY + 12), Color::Gray(0.93));
  EXPECT_EQ(bar->calcRectwithLast(0, 1), bar->Bounds());

  bar->SetProgressImage(Solid(300, 24, kFull), nullptr);
  bar->SetSpacetop(3, 3);
  EXPECT_EQ(bar->calcRectwithLast(1, 0), Rect(0, 3, 300, 18));
  bar->SetHidden(true);
  bar->SetProgress(0.5);
  EXPECT_TRUE(bar->IsDirty());
  bar->SetHidden(false);
  bar->drawBar();
  EXPECT_FALSE(bar->IsDirty());
}

}  // namespace
