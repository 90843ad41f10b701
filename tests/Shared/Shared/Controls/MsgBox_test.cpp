// The skinned message box: OK alone at the right for a notice, Yes and No centred for a question,
// the icon of each, the message centred in its area when it is short, the answer of each button
// and of the keys, and the close box answering 0 with its log line. Shown headless, answered by
// the scripted responder or by posted events, and probed in its PNG.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Platform/SystemLog/SystemLog.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/ScriptedResponder.h"
#include "Platform/UI/Timer.h"
#include "Shared/Controls/MsgBoxController.h"
#include "support/InterfaceTesting.h"
#include "support/SkinFixture.h"

using namespace Platform::UI;
using QuorvaneTest::Probe;

namespace {

constexpr Color kBackground = Color::RGB(0.6, 0.45, 0.25);
constexpr Color kOk = Color::RGB(0.1, 0.7, 0.1);
constexpr Color kYes = Color::RGB(0.1, 0.4, 0.9);
constexpr Color kNo = Color::RGB(0.9, 0.2, 0.2);
constexpr Color kExclamation = Color::RGB(1.0, 0.8, 0.0);
constexpr Color kQuestion = Color::RGB(0.0, 0.8, 0.8);

QuorvaneTest::SkinFixture* skin = nullptr;

class MessageBox : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    skin = new QuorvaneTest::SkinFixture({
        {"messagebox_bg.jpg", 400, 170, kBackground},  // PNG bytes: the decoder goes by content
        {"icon_exclamation.png", 48, 48, kExclamation},
        {"icon_question.png", 40, 40, kQuestion},
        {"btn_ok_off.png", 80, 26, kOk},
        {"btn_yes_off.png", 80, 26, kYes},
        {"btn_no_off.png", 70, 26, kNo},
    });
  }
  static void TearDownTestSuite() {
    delete skin;
    skin = nullptr;
  }
  void SetUp() override {
    box = MsgBoxController::Shared();
    box->localize();
    Platform::SetSystemLogSink([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex);
      log.push_back(line);
    });
  }
  void TearDown() override {
    Platform::SetSystemLogSink(nullptr);
    Application::Shared().SetResponder(nullptr);
  }
  // Shows the box with a responder that takes a PNG of it and then gives the answer.
  int Show(int style, const std::string& message, const std::string& answer, ImageRef* shot = nullptr) {
    ScriptedResponder responder;
    responder.SetPolicy(ScriptedResponder::Policy::Wait);
    Application::Shared().SetResponder(&responder);
    std::unique_ptr<Timer> look = Timer::Schedule(0.001, false, [&](Timer&) {
      if (shot != nullptr) *shot = QuorvaneTest::Shot(*box->msgBox(), "message-box");
      if (answer == "close") {
        box->msgBox()->PerformClose();
      } else if (!answer.empty()) {
        responder.Add(ResponderAnswer{answer, std::nullopt, ""});
        responder.AnswerNow(box->msgBox());
      }
    }, Platform::RunLoopMode::ModalPanel);
    const int result = ShowMessageBox(style, "Title", message);
    Application::Shared().SetResponder(nullptr);
    return result;
  }
  MsgBoxController* box = nullptr;
  std::mutex mutex;  // guards log
  std::vector<std::string> log;
};

TEST_F(MessageBox, ANoticeShowsOKAloneAtTheRightEdge) {
  ImageRef shot;
  EXPECT_EQ(Show(1, "The download has finished.", "btn_ok", &shot), MsgBoxController::kButton1Tag);
  EXPECT_EQ(box->btn1()->Frame(), Rect(300, 10, 80, 26));  // 400 - 80 - 20
  EXPECT_TRUE(box->btn2()->IsHidden());
  EXPECT_EQ(box->btn1()->KeyEquivalent(), kKeyReturn);
  EXPECT_EQ(box->icon()->Frame(), Rect(32, 68, 48, 48));
  ASSERT_TRUE(shot);
  EXPECT_COLOR_NEAR(Probe(shot, 5, 5), kBackground);
  EXPECT_COLOR_NEAR(Probe(shot, 340, 23), kOk);
  EXPECT_COLOR_NEAR(Probe(shot, 56, 92), kExclamation);
  EXPECT_FALSE(box->msgBox()->IsVisible());
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(log, std::vector<std::string>{"nRet = 1"});
}

TEST_F(MessageBox, AQuestionCentresYesAndNoFivePointsApart) {
  ImageRef shot;
  EXPECT_EQ(Show(MsgBoxController::kStyleQuestion, "Download the patch now?", "btn_no", &shot),
            MsgBoxController::kButton2Tag);
  EXPECT_EQ(box->btn1()->Frame(), Rect(122, 10, 80, 26));  // (400 - 155) / 2, truncated
  EXPECT_EQ(box->btn2()->Frame(), Rect(207, 10, 70, 26));
  EXPECT_EQ(box->btn2()->KeyEquivalent(), kKeyEscape);
  EXPECT_EQ(box->icon()->Frame(), Rect(32, 68, 40, 40));  // the picture's own size
  ASSERT_TRUE(shot);
  EXPECT_COLOR_NEAR(Probe(shot, 160, 23), kYes);
  EXPECT_COLOR_NEAR(Probe(shot, 240, 23), kNo);
  EXPECT_COLOR_NEAR(Probe(shot, 52, 88), kQuestion);
  // The keys answer as the buttons do.
  QuorvaneTest::Type(*box->msgBox(), kKeyReturn);
  EXPECT_EQ(ShowMessageBox(MsgBoxController::kStyleQuestion, "Title", "Again?"), MsgBoxController::kButton1Tag);
  QuorvaneTest::Type(*box->msgBox(), kKeyEscape);
  EXPECT_EQ(ShowMessageBox(MsgBoxController::kStyleQuestion, "Title", "Again?"), MsgBoxController::kButton2Tag);
}

TEST_F(MessageBox, AShortMessageIsCentredInItsAreaAndALongOneKeepsTheWholeArea) {
  Show(1, "One line.", "btn_ok");
  const Rect one = box->message()->Frame();
  EXPECT_LT(one.Height(), 89);
  EXPECT_GT(one.Height(), 5);
  EXPECT_NEAR(one.MidY(), 57 + 89 / 2.0, 0.01);
  EXPECT_EQ(one.MinX(), 105);
  EXPECT_EQ(one.Width(), 240);
  std::string tall;
  for (int i = 0; i < 12; ++i) tall += "A line of the notice that goes on and on.\n";
  Show(1, tall, "btn_ok");
  EXPECT_EQ(box->message()->Frame(), Rect(105, 57, 240, 89));
}

TEST_F(MessageBox, TheCloseBoxAnswersZeroAndLogsIt) {
  EXPECT_EQ(Show(MsgBoxController::kStyleQuestion, "Close me", "close"), 0);
  EXPECT_FALSE(box->msgBox()->IsVisible());
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(log, std::vector<std::string>{"nRet = 0"});
}

TEST_F(MessageBox, AHiddenRunGetsTheDefaultAnswer) {
  ScriptedResponder responder;  // no script: the default button
  Application::Shared().SetResponder(&responder);
  EXPECT_EQ(ShowMessageBox(MsgBoxController::kStyleQuestion, "Title", "Go on?"), MsgBoxController::kButton1Tag);
  ASSERT_NE(responder.Last(), nullptr);
  EXPECT_EQ(responder.Last()->answer, "btn_yes");
  EXPECT_EQ(responder.Last()->title, "Title");
  ASSERT_FALSE(responder.Last()->texts.empty());
  EXPECT_EQ(responder.Last()->texts.back(), "Go on?");
}

}  // namespace
