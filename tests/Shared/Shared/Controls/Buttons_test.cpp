// The picture buttons and the link button, drawn headless in each state and probed: idle,
// hovered, pressed (seen from a timer of the tracking mode), after the click, disabled (no
// hover, no action), the "_normal" and BMP picture sets; the animated button's frames, columns,
// rows and ends; the link that opens only once it has a URL; a recoloured title.
#include <gtest/gtest.h>

#include <memory>

#include "Platform/UI/Timer.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/Workspace.h"
#include "Shared/Controls/ChangeTextColor.h"
#include "Shared/Controls/RolloverImageButtonEx.h"
#include "Shared/Controls/URLButton.h"
#include "Shared/SkinHandling/VKRAdditions.h"
#include "support/InterfaceTesting.h"
#include "support/SkinFixture.h"

using namespace Platform::UI;
using Platform::RunLoopMode;
using QuorvaneTest::Probe;

namespace {

constexpr Color kOff = Color::RGB(0.1, 0.7, 0.1);
constexpr Color kOver = Color::RGB(0.1, 0.3, 0.9);
constexpr Color kDown = Color::RGB(0.8, 0.1, 0.1);
constexpr Color kDisabled = Color::RGB(0.5, 0.5, 0.5);
constexpr Color kNormal = Color::RGB(0.9, 0.8, 0.1);
constexpr Color kBmpOff = Color::RGB(0.0, 0.6, 0.6);
constexpr Color kBmpOver = Color::RGB(0.6, 0.0, 0.6);
constexpr Color kFrames[] = {Color::RGB(1, 0, 0), Color::RGB(0, 1, 0), Color::RGB(0, 0, 1), Color::RGB(1, 1, 0)};

QuorvaneTest::SkinFixture* skin = nullptr;

class Buttons : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    skin = new QuorvaneTest::SkinFixture({
        {"btn_ok_off.png", 80, 26, kOff},
        {"btn_ok_over.png", 80, 26, kOver},
        {"btn_ok_down.png", 80, 26, kDown},
        {"btn_ok_disabled.png", 80, 26, kDisabled},
        {"btn_plain_normal.png", 60, 20, kNormal},
        {"btn_plain_over.png", 60, 20, kOver},
        {"btn_old_off.bmp", 40, 20, kBmpOff},
        {"btn_old_over.bmp", 40, 20, kBmpOver},
        {"btn_old_down.bmp", 40, 20, kDown},
    });
  }
  static void TearDownTestSuite() {
    delete skin;
    skin = nullptr;
  }
  void SetUp() override {
    window = std::make_unique<Window>(Rect(0, 0, 200, 100));
    window->MakeKeyAndOrderFront();
    button = window->ContentView()->Add(std::make_unique<RolloverImageButton>(Rect(50, 30, 10, 10)));
    button->setImageswithFilename("btn_ok");
    button->SetAction([this](Control*) { ++clicks; });
  }
  Color Centre(const std::string& name) { return Probe(QuorvaneTest::Shot(*window, name), 90, 43); }

  std::unique_ptr<Window> window;
  RolloverImageButton* button = nullptr;
  int clicks = 0;
};

TEST_F(Buttons, APictureButtonShowsEachStateAndSendsItsAction) {
  // Fitted to its picture, origin kept.
  EXPECT_EQ(button->Frame(), Rect(50, 30, 80, 26));
  EXPECT_EQ(button->Identifier(), "btn_ok");
  EXPECT_NE(button->trackingRectTag(), 0);
  EXPECT_COLOR_NEAR(Centre("button-idle"), kOff);
  QuorvaneTest::MoveTo(*window, Point{90, 43});
  QuorvaneTest::Settle();
  EXPECT_COLOR_NEAR(Centre("button-hover"), kOver);

  Color pressed;
  auto look = Timer::Schedule(0.01, false, [&](Timer&) {
    pressed = Centre("button-pressed");
    QuorvaneTest::Release(*window, Point{90, 43});
  }, RunLoopMode::EventTracking);
  QuorvaneTest::Press(*window, Point{90, 43});
  QuorvaneTest::Settle();
  EXPECT_COLOR_NEAR(pressed, kDown);
  EXPECT_EQ(clicks, 1);
  // After the click the picture is the normal one again, though the mouse is still over it.
  EXPECT_COLOR_NEAR(Centre("button-after"), kOff);
  QuorvaneTest::MoveTo(*window, Point{180, 90});
  QuorvaneTest::Settle();
  EXPECT_COLOR_NEAR(Centre("button-left"), kOff);
  // In again: the rectangle was rebuilt when the mouse left, so the hover shows once more.
  QuorvaneTest::MoveTo(*window, Point{60, 35});
  QuorvaneTest::Settle();
  EXPECT_COLOR_NEAR(Centre("button-again"), kOver);
}

TEST_F(Buttons, ADisabledPictureButtonKeepsItsPictureAndSendsNothing) {
  button->SetKeyEquivalent(kKeyReturn);
  button->SetEnabled(false);
  EXPECT_FALSE(button->IsEnabled());
  EXPECT_COLOR_NEAR(Centre("disabled"), kDisabled);
  QuorvaneTest::MoveTo(*window, Point{90, 43});
  QuorvaneTest::Click(*window, Point{90, 43});
  QuorvaneTest::Type(*window, kKeyReturn);
  QuorvaneTest::Settle();
  EXPECT_EQ(clicks, 0);
  EXPECT_COLOR_NEAR(Centre("disabled-hover"), kDisabled);
  button->SetEnabled(true);
  QuorvaneTest::Type(*window, kKeyReturn);
  QuorvaneTest::Settle();
  EXPECT_EQ(clicks, 1);
  EXPECT_COLOR_NEAR(Centre("enabled-again"), kOff);
  // Inactive: no rollover.
  button->setActive(false);
  QuorvaneTest::MoveTo(*window, Point{10, 10});
  QuorvaneTest::MoveTo(*window, Point{90, 43});
  QuorvaneTest::Settle();
  EXPECT_COLOR_NEAR(Centre("inactive-hover"), kOff);
}

TEST_F(Buttons, PictureSetsByNameExtensionAndGroup) {
  // No "_off" picture: the "_normal" one serves.
  button->setImageswithFilename("btn_plain");
  EXPECT_EQ(button->Frame().size, (Size{60, 20}));
  EXPECT_COLOR_NEAR(Probe(QuorvaneTest::Shot(*window, "normal-set"), 80, 40), kNormal);
  EXPECT_FALSE(button->disabledImage());
  EXPECT_TRUE(button->autoRelease());
  // BMP pictures: disabled shows the off picture.
  button->setImageswithBMPFilename("btn_old");
  button->SetEnabled(false);
  EXPECT_COLOR_NEAR(Probe(QuorvaneTest::Shot(*window, "bmp-disabled"), 70, 40), kBmpOff);
  button->SetEnabled(true);
  // A group the caller keeps: no release later.
  ButtonImageGroup group{VKRAdditions::imageNamed("btn_ok_down.png"), nullptr, nullptr, nullptr};
  button->setImages(group);
  EXPECT_FALSE(button->autoRelease());
  EXPECT_EQ(button->normalImage(), group.normal);
  // A set with no pictures at all leaves a button of no size, drawn as nothing.
  button->setImageswithFilename("btn_none");
  EXPECT_EQ(button->Frame().size, (Size{0, 0}));
}

TEST_F(Buttons, TheAnimatedButtonCountsItsFramesAndStopsOrLoopsAtTheEnds) {
  auto* ex = window->ContentView()->Add(std::make_unique<RolloverImageButtonEx>(Rect(0, 0, 64, 64)));
  // A strip of 256 by 64 with frames of 64 by 64, left to right.
  ImageRef strip = Image::Blank(256, 64);
  strip->Draw([](Canvas& c) {
    for (int i = 0; i < 4; ++i) c.FillRect(Rect(i * 64, 0, 64, 64), kFrames[i]);
  });
  ex->setAniImage(strip, Size{64, 64}, 4);
  EXPECT_EQ(ex->columns(), 4);
  EXPECT_EQ(ex->rows(), 1);
  EXPECT_EQ(ex->lastFrame(), 3);
  ex->setAniImagewithCnt(strip, Size{64, 64}, 4, 2, -1);
  EXPECT_EQ(ex->columns(), 2);
  ex->setAniImage(strip, Size{64, 64}, 4);

  ex->setInterval(60);  // the timer never fires in this test: frames are stepped by hand
  ex->play();
  EXPECT_TRUE(ex->isPlaying());
  ex->setCurFrame(2);
  EXPECT_COLOR_NEAR(Probe(QuorvaneTest::Shot(*window, "frame-2"), 32, 32), kFrames[2]);
  ex->setCurFrame(4);
  ex->setCurFrame(-1);
  EXPECT_EQ(ex->curFrame(), 2);
  // Forward without looping: past the last frame it stops and shows frame 0.
  ex->nextFrame();
  EXPECT_EQ(ex->curFrame(), 3);
  ex->nextFrame();
  EXPECT_FALSE(ex->isPlaying());
  EXPECT_EQ(ex->curFrame(), 0);
  // Backward with looping: from frame 0 to the last.
  ex->setForward(false);
  ex->setLoop(true);
  ex->play();
  ex->nextFrame();
  EXPECT_EQ(ex->curFrame(), 3);
  EXPECT_COLOR_NEAR(Probe(QuorvaneTest::Shot(*window, "frame-3"), 32, 32), kFrames[3]);
  // Disabling stops it.
  ex->SetEnabled(false);
  EXPECT_FALSE(ex->isPlaying());

  // Two rows: row 0 is the top of the strip.
  ImageRef square = Image::Blank(128, 128);
  square->Draw([](Canvas& c) {
    c.FillRect(Rect(0, 64, 64, 64), kFrames[0]);
    c.FillRect(Rect(64, 64, 64, 64), kFrames[1]);
    c.FillRect(Rect(0, 0, 64, 64), kFrames[2]);
    c.FillRect(Rect(64, 0, 64, 64), kFrames[3]);
  });
  ex->SetEnabled(true);
  ex->setAniImage(square, Size{64, 64}, 4);
  EXPECT_EQ(ex->rows(), 2);
  ex->play();
  for (int frame = 0; frame < 4; ++frame) {
    SCOPED_TRACE(frame);
    ex->setCurFrame(frame);
    EXPECT_COLOR_NEAR(Probe(QuorvaneTest::Shot(*window, "square-frame"), 32, 32), kFrames[frame]);
  }
  ex->stop();
}

TEST_F(Buttons, TheAnimationTimerAdvancesTheFrames) {
  auto* ex = window->ContentView()->Add(std::make_unique<RolloverImageButtonEx>(Rect(0, 0, 64, 64)));
  ImageRef strip = Image::Blank(256, 64);
  ex->setAniImage(strip, Size{64, 64}, 4);
  ex->setInterval(0.01);
  ex->play();
  EXPECT_TRUE(Platform::RunLoop::Main().RunUntil([&] { return !ex->isPlaying(); }, 20000));
  EXPECT_EQ(ex->curFrame(), 0);
}

TEST_F(Buttons, ALinkButtonOpensItsURLOnlyOnceItHasOne) {
  Workspace::ClearOpenedURLs();
  auto* link = window->ContentView()->Add(std::make_unique<URLButton>(Rect(10, 70, 10, 10)));
  link->setTitleAsURL("More Info");
  ASSERT_FALSE(link->AttributedTitle().Runs().empty());
  const TextAttributes& style = link->AttributedTitle().Runs()[0].attributes;
  EXPECT_EQ(style.underline, Underline::Single);
  EXPECT_COLOR_NEAR(*style.color, Color::RGB(1.0, 0.7529, 0.0));
  EXPECT_GT(link->Frame().Width(), 20);  // fitted to its title
  const Point inside{link->Frame().MidX(), link->Frame().MidY()};
  QuorvaneTest::Click(*window, inside);
  QuorvaneTest::Settle();
  EXPECT_TRUE(Workspace::OpenedURLs().empty());
  link->setURL("https://support.example/more");
  QuorvaneTest::Click(*window, inside);
  QuorvaneTest::Settle();
  EXPECT_EQ(Workspace::OpenedURLs(), std::vector<std::string>{"https://support.example/more"});
  link->setTextColor(Color::RGB(0, 0, 1), Color::RGB(1, 0, 0));
  EXPECT_COLOR_NEAR(*link->AttributedTitle().Runs()[0].attributes.color, Color::RGB(0, 0, 1));
  EXPECT_COLOR_NEAR(*link->AttributedAlternateTitle().Runs()[0].attributes.color, Color::RGB(1, 0, 0));
}

TEST_F(Buttons, ChangeTextColorRecoloursAnyButtonsTitle) {
  auto* check = window->ContentView()->Add(std::make_unique<Button>(Rect(10, 10, 10, 10), ButtonType::Switch));
  check->SetTitle("Allow peer-to-peer");
  changeTextColor(*check, Color::Gray(0.8));
  EXPECT_EQ(check->Title(), "Allow peer-to-peer");
  EXPECT_COLOR_NEAR(*check->AttributedTitle().Runs()[0].attributes.color, Color::Gray(0.8));
  EXPECT_GT(check->Frame().Width(), 100);
}

}  // namespace
