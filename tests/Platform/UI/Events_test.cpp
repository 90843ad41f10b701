// Input through the interface layer as a user gives it: clicks that end inside or outside a
// button (the pressed picture shown while the mouse is held, seen from a timer of the tracking
// mode), disabled buttons, Return and Escape, typing, a sheet over its window, a modal session
// inside a modal session, timers that fire only in their modes, hovering, the close box, menu
// keys, pop-ups and scrolling.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Platform/UI/Application.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/PopUpButton.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/Timer.h"
#include "Platform/UI/Window.h"
#include "support/InterfaceTesting.h"

using namespace Platform::UI;
using Platform::RunLoopMode;
using QuorvaneTest::Probe;

namespace {

constexpr Color kIdle = Color::RGB(0.2, 0.6, 0.2);
constexpr Color kPressed = Color::RGB(0.6, 0.1, 0.1);

ImageRef Solid(int width, int height, const Color& color) {
  ImageRef image = Image::Blank(width, height);
  image->Draw([&](Canvas& canvas) { canvas.FillRect(Rect(0, 0, width, height), color); });
  return image;
}

// A picture button whose pressed picture shows while the mouse is held.
Button* AddPictureButton(Window& window, const Rect& frame, int* clicks) {
  auto button = std::make_unique<Button>(frame, ButtonType::MomentaryChange);
  button->SetBordered(false);
  button->SetImage(Solid(static_cast<int>(frame.Width()), static_cast<int>(frame.Height()), kIdle));
  button->SetAlternateImage(Solid(static_cast<int>(frame.Width()), static_cast<int>(frame.Height()), kPressed));
  button->SetAction([clicks](Control*) { ++*clicks; });
  return window.ContentView()->Add(std::move(button));
}

class Events : public ::testing::Test {
 protected:
  void SetUp() override { QuorvaneTest::HeadlessApp(); }
  Application& app() { return Application::Shared(); }
};

TEST_F(Events, AClickSendsTheActionAndThePressedPictureShowsWhileTheMouseIsHeld) {
  Window window(Rect(0, 0, 200, 100));
  window.MakeKeyAndOrderFront();
  int clicks = 0;
  AddPictureButton(window, Rect(50, 30, 80, 30), &clicks);

  // Pressed, then a look from a timer of the tracking mode (the only mode running while the
  // mouse is held), then released over the button.
  Color whilePressed, whileOutside;
  std::unique_ptr<Timer> second;
  std::unique_ptr<Timer> first = Timer::Schedule(0.01, false, [&](Timer&) {
    whilePressed = Probe(window.Snapshot(), 90, 45);
    app().PostEvent(Event::Mouse(EventType::MouseDragged, &window, Point{5, 5}));
    second = Timer::Schedule(0.01, false, [&](Timer&) {
      whileOutside = Probe(window.Snapshot(), 90, 45);
      app().PostEvent(Event::Mouse(EventType::MouseDragged, &window, Point{90, 45}));
      app().PostEvent(Event::Mouse(EventType::MouseUp, &window, Point{90, 45}));
    }, RunLoopMode::EventTracking);
  }, RunLoopMode::EventTracking);
  QuorvaneTest::Press(window, Point{90, 45});
  QuorvaneTest::Settle();
  EXPECT_COLOR_NEAR(whilePressed, kPressed);
  EXPECT_COLOR_NEAR(whileOutside, kIdle);  // dragged out: no longer highlighted
  EXPECT_EQ(clicks, 1);                   // released over it again: a click
  EXPECT_COLOR_NEAR(Probe(window.Snapshot(), 90, 45), kIdle);
}

TEST_F(Events, AReleaseOutsideTheButtonSendsNothing) {
  Window window(Rect(0, 0, 200, 100));
  window.MakeKeyAndOrderFront();
  int clicks = 0;
  AddPictureButton(window, Rect(50, 30, 80, 30), &clicks);
  QuorvaneTest::Press(window, Point{90, 45});
  app().PostEvent(Event::Mouse(EventType::MouseDragged, &window, Point{150, 90}));
  QuorvaneTest::Release(window, Point{150, 90});
  QuorvaneTest::Settle();
  EXPECT_EQ(clicks, 0);
  QuorvaneTest::Click(window, Point{90, 45});
  QuorvaneTest::Settle();
  EXPECT_EQ(clicks, 1);
}

TEST_F(Events, ADisabledButtonTakesNeitherClicksNorItsKey) {
  Window window(Rect(0, 0, 200, 100));
  window.MakeKeyAndOrderFront();
  int clicks = 0;
  Button* button = AddPictureButton(window, Rect(50, 30, 80, 30), &clicks);
  button->SetKeyEquivalent(kKeyReturn);
  button->SetEnabled(false);
  QuorvaneTest::Click(window, Point{90, 45});
  QuorvaneTest::Type(window, kKeyReturn);
  QuorvaneTest::Settle();
  EXPECT_EQ(clicks, 0);
  // Drawn dimmed: half the picture over the window's background.
  const Color dimmed = Probe(window.Snapshot(), 90, 45);
  EXPECT_GT(dimmed.red, kIdle.red + 0.2);
  button->SetEnabled(true);
  QuorvaneTest::Type(window, kKeyReturn);
  QuorvaneTest::Settle();
  EXPECT_EQ(clicks, 1);
}

TEST_F(Events, ReturnAndEscapeClickTheDefaultAndCancelButtonsAndTypingGoesToTheField) {
  Window window(Rect(0, 0, 300, 120), kWindowStandardStyle, WindowKind::Panel);
  window.MakeKeyAndOrderFront();
  std::string pressed;
  auto add = [&](const char* title, const char* key, double x) {
    auto* b = window.ContentView()->Add(std::make_unique<Button>(Rect(x, 10, 80, 26)));
    b->SetTitle(title);
    b->SetKeyEquivalent(key);
    b->SetAction([&pressed, title](Control*) { pressed += title; });
  };
  add("OK", kKeyReturn, 200);
  add("Cancel", kKeyEscape, 110);
  auto* field = window.ContentView()->Add(std::make_unique<TextField>(Rect(10, 70, 280, 24)));
  field->SetEditable(true);
  int changes = 0;
  field->SetOnTextChange([&](TextField&) { ++changes; });
  QuorvaneTest::Click(window, Point{50, 80});
  QuorvaneTest::Settle();
  EXPECT_TRUE(field->IsFirstResponder());
  for (const char* key : {"G", "a", "m", "e", "x", kKeyBackspace}) QuorvaneTest::Type(window, key);
  QuorvaneTest::Type(window, kKeyReturn);  // the field has no action: the default button
  QuorvaneTest::Type(window, kKeyEscape);
  QuorvaneTest::Settle();
  EXPECT_EQ(field->StringValue(), "Game");
  EXPECT_EQ(changes, 6);
  EXPECT_EQ(pressed, "OKCancel");
}

TEST_F(Events, ASheetTakesTheInputOfItsWindowUntilItEnds) {
  Window parent(Rect(100, 100, 400, 300));
  parent.MakeKeyAndOrderFront();
  int parentClicks = 0;
  AddPictureButton(parent, Rect(10, 10, 60, 30), &parentClicks);
  Window sheet(Rect(0, 0, 200, 100), kWindowTitled, WindowKind::Panel);
  sheet.SetBackgroundColor(Color::RGB(0, 0, 1));
  int sheetClicks = 0;
  AddPictureButton(sheet, Rect(10, 10, 60, 30), &sheetClicks);
  int ended = -1;
  parent.BeginSheet(&sheet, [&](int code) { ended = code; });
  EXPECT_EQ(parent.AttachedSheet(), &sheet);
  EXPECT_TRUE(sheet.IsKeyWindow());
  // Hung from the top edge of the window's content, centred.
  EXPECT_EQ(sheet.ContentRect().MaxY(), parent.ContentRect().MaxY());
  EXPECT_EQ(sheet.ContentRect().MidX(), parent.ContentRect().MidX());
  const int beeps = app().BeepCount();
  QuorvaneTest::Click(parent, Point{40, 25});
  QuorvaneTest::Click(sheet, Point{40, 25});
  QuorvaneTest::Settle();
  EXPECT_EQ(parentClicks, 0);
  EXPECT_GT(app().BeepCount(), beeps);
  EXPECT_EQ(sheetClicks, 1);
  // The window's picture shows the sheet over it.
  const ImageRef shot = parent.Snapshot();
  EXPECT_COLOR_NEAR(Probe(shot, 200, 250), Color::RGB(0, 0, 1));
  EXPECT_COLOR_NEAR(Probe(shot, 20, 250), Color::Gray(0.93));

  parent.EndSheet(&sheet, 42);
  EXPECT_EQ(ended, 42);
  EXPECT_FALSE(sheet.IsVisible());
  EXPECT_EQ(parent.AttachedSheet(), nullptr);
  QuorvaneTest::Click(parent, Point{40, 25});
  QuorvaneTest::Settle();
  EXPECT_EQ(parentClicks, 1);
}

TEST_F(Events, AModalSessionRunsInsideAModalSession) {
  Window outer(Rect(0, 0, 300, 200), kWindowTitled, WindowKind::Panel);
  Window inner(Rect(0, 0, 200, 100), kWindowTitled, WindowKind::Panel);
  Window behind(Rect(400, 0, 100, 100));
  behind.OrderFront();
  int behindClicks = 0, innerResult = 0;
  AddPictureButton(behind, Rect(0, 0, 100, 100), &behindClicks);
  auto* openInner = outer.ContentView()->Add(std::make_unique<Button>(Rect(10, 10, 100, 30)));
  openInner->SetAction([&](Control*) {
    EXPECT_EQ(app().ModalDepth(), 1u);
    innerResult = app().RunModal(&inner);
    EXPECT_EQ(app().ModalWindow(), &outer);
  });
  auto* stopInner = inner.ContentView()->Add(std::make_unique<Button>(Rect(10, 10, 100, 30)));
  stopInner->SetAction([&](Control*) {
    EXPECT_EQ(app().ModalDepth(), 2u);
    // While the inner session runs, the outer window and the one behind take no clicks.
    EXPECT_TRUE(app().IsWindowBlocked(&outer));
    EXPECT_TRUE(app().IsWindowBlocked(&behind));
    app().StopModal(7);
  });
  auto* stopOuter = outer.ContentView()->Add(std::make_unique<Button>(Rect(150, 10, 100, 30)));
  stopOuter->SetAction([&](Control*) { app().StopModal(3); });

  // The clicks go in as the user would make them: into the queue, before the sessions start.
  QuorvaneTest::Click(outer, Point{50, 25});
  QuorvaneTest::Click(behind, Point{50, 50});  // refused: the outer session owns the input
  QuorvaneTest::Click(inner, Point{50, 25});
  QuorvaneTest::Click(outer, Point{200, 25});
  const int result = app().RunModal(&outer);
  EXPECT_EQ(innerResult, 7);
  EXPECT_EQ(result, 3);
  EXPECT_EQ(behindClicks, 0);
  EXPECT_EQ(app().ModalDepth(), 0u);
}

TEST_F(Events, ATimerOfTheModalModeFiresInADialogAndNotOutside) {
  Window dialog(Rect(0, 0, 200, 100), kWindowTitled, WindowKind::Panel);
  int modalTicks = 0, defaultTicks = 0;
  auto modalTimer = Timer::Schedule(0.005, true, [&](Timer&) {
    if (++modalTicks == 3) app().StopModal(1);
  }, RunLoopMode::ModalPanel);
  auto defaultTimer = Timer::Schedule(0.005, true, [&](Timer&) { ++defaultTicks; });
  // Outside any dialog only the default timer runs.
  QuorvaneTest::RunFor(80);
  EXPECT_EQ(modalTicks, 0);
  EXPECT_GT(defaultTicks, 0);
  const int before = defaultTicks;
  EXPECT_EQ(app().RunModal(&dialog), 1);
  EXPECT_EQ(modalTicks, 3);
  EXPECT_EQ(defaultTicks, before);  // the default timer waited while the dialog ran
  modalTimer->Invalidate();
  EXPECT_FALSE(modalTimer->IsValid());
  QuorvaneTest::RunFor(30);
  EXPECT_EQ(modalTicks, 3);
}

TEST_F(Events, HoveringCrossesTrackingRectangles) {
  // A view that notes the mouse entering and leaving its tracking rectangle.
  class Hover : public View {
   public:
    using View::View;
    void MouseEntered(const Event&) override { log += "in "; }
    void MouseExited(const Event&) override { log += "out "; }
    std::string log;
  };
  Window window(Rect(0, 0, 200, 100));
  window.OrderFront();
  auto* view = window.ContentView()->Add(std::make_unique<Hover>(Rect(50, 20, 50, 50)));
  QuorvaneTest::MoveTo(window, Point{10, 10});
  QuorvaneTest::Settle();
  const int tag = view->AddTrackingRect(view->Bounds(), false);
  EXPECT_NE(tag, 0);
  for (Point p : {Point{60, 30}, Point{70, 40}, Point{150, 90}, Point{75, 45}}) QuorvaneTest::MoveTo(window, p);
  QuorvaneTest::Settle();
  EXPECT_EQ(view->log, "in out in ");
  view->RemoveTrackingRect(tag);
  QuorvaneTest::MoveTo(window, Point{150, 90});
  QuorvaneTest::Settle();
  EXPECT_EQ(view->log, "in out in ");
}

TEST_F(Events, TheCloseBoxAsksTheDelegate) {
  struct Delegate : WindowDelegate {
    bool allow = false;
    int asked = 0, closing = 0;
    bool WindowShouldClose(Window&) override {
      ++asked;
      return allow;
    }
    void WindowWillClose(Window&) override { ++closing; }
  } delegate;
  Window window(Rect(0, 0, 100, 100));
  window.SetDelegate(&delegate);
  window.MakeKeyAndOrderFront();
  QuorvaneTest::Post(Event::Close(&window));
  QuorvaneTest::Settle();
  EXPECT_EQ(delegate.asked, 1);
  EXPECT_TRUE(window.IsVisible());
  delegate.allow = true;
  QuorvaneTest::Post(Event::Close(&window));
  QuorvaneTest::Settle();
  EXPECT_EQ(delegate.closing, 1);
  EXPECT_FALSE(window.IsVisible());
  EXPECT_NE(app().KeyWindow(), &window);
}

TEST_F(Events, CommandKeysChooseMenuItemsTheDelegateAllows) {
  struct Delegate : ApplicationDelegate {
    bool allow = true;
    bool ValidateMenuItem(const MenuItem&) override { return allow; }
  } delegate;
  app().SetDelegate(&delegate);
  int quits = 0;
  auto menu = std::make_unique<Menu>("Main");
  Menu* file = menu->AddItem("File")->SetSubmenu(std::make_unique<Menu>("File"));
  file->AddItem("Quit", [&](MenuItem&) { ++quits; }, "q");
  app().SetMainMenu(std::move(menu));
  Window window(Rect(0, 0, 100, 100));
  window.MakeKeyAndOrderFront();
  QuorvaneTest::Type(window, "q", kModifierControl);
  QuorvaneTest::Settle();
  EXPECT_EQ(quits, 1);
  delegate.allow = false;
  QuorvaneTest::Type(window, "q", kModifierControl);
  QuorvaneTest::Settle();
  EXPECT_EQ(quits, 1);
  app().SetDelegate(nullptr);
  app().SetMainMenu(nullptr);
}

TEST_F(Events, APopUpTakesTheItemUnderTheRelease) {
  Window window(Rect(100, 300, 300, 200));
  window.MakeKeyAndOrderFront();
  auto* popup = window.ContentView()->Add(std::make_unique<PopUpButton>(Rect(20, 150, 150, 24)));
  for (const char* item : {"Slow", "Normal", "Fast"}) popup->AddItem(item);
  int actions = 0;
  popup->SetAction([&](Control*) { ++actions; });
  EXPECT_EQ(popup->TitleOfSelectedItem(), "Slow");
  // The list opens below the button: its third row is 2.5 rows below the button's bottom edge.
  const Point third{60, 150 - 2.5 * PopUpButton::kItemHeight};
  QuorvaneTest::Press(window, Point{60, 160});
  app().PostEvent(Event::Mouse(EventType::MouseDragged, &window, third));
  QuorvaneTest::Release(window, third);
  QuorvaneTest::Settle();
  EXPECT_EQ(popup->TitleOfSelectedItem(), "Fast");
  EXPECT_EQ(actions, 1);
  EXPECT_EQ(app().Windows().size(), 1u);  // the list is gone
  window.MakeFirstResponder(popup);
  QuorvaneTest::Type(window, kKeyUp);
  QuorvaneTest::Settle();
  EXPECT_EQ(popup->TitleOfSelectedItem(), "Normal");
  EXPECT_EQ(actions, 2);
}

TEST_F(Events, TheWheelAndTheKnobScrollAndATrackingTimerRunsWhileTheKnobIsDragged) {
  Window window(Rect(0, 0, 200, 200));
  window.MakeKeyAndOrderFront();
  auto* scroll = window.ContentView()->Add(std::make_unique<ScrollView>(Rect(0, 0, 200, 200)));
  // An unflipped document four times the height of the view.
  scroll->SetDocumentView(std::make_unique<View>(Rect(0, 0, 185, 800)));
  EXPECT_DOUBLE_EQ(scroll->VerticalScrollerPosition(), 0);
  EXPECT_EQ(scroll->DocumentVisibleRect(), Rect(0, 600, 185, 200));  // the top of the document
  QuorvaneTest::Post(Event::Scroll(&window, Point{100, 100}, -6));
  QuorvaneTest::Settle();
  EXPECT_NEAR(scroll->DocumentVisibleRect().MinY(), 540, 1e-9);
  // Drag the knob to the bottom of the track, looking at the position from a tracking timer.
  const Rect knob = scroll->KnobRect();
  double during = -1;
  auto look = Timer::Schedule(0.01, false, [&](Timer&) {
    during = scroll->VerticalScrollerPosition();
    QuorvaneTest::Release(window, Point{knob.MidX(), -500});
  }, RunLoopMode::EventTracking);
  QuorvaneTest::Press(window, Point{knob.MidX(), knob.MidY()});
  app().PostEvent(Event::Mouse(EventType::MouseDragged, &window, Point{knob.MidX(), -500}));
  QuorvaneTest::Settle();
  EXPECT_DOUBLE_EQ(during, 1);
  EXPECT_DOUBLE_EQ(scroll->VerticalScrollerPosition(), 1);
  EXPECT_EQ(scroll->DocumentVisibleRect(), Rect(0, 0, 185, 200));
  scroll->ScrollToTop();
  EXPECT_DOUBLE_EQ(scroll->VerticalScrollerPosition(), 0);
}

}  // namespace
