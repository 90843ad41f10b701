// The error sheet shown and answered by the scripted responder: its texts after expansion and
// without mnemonic markers, its buttons with the skin's pictures chosen by their texts, the icon
// of each status, the answer handed back, the plain layout of the game-folder prompt, the list
// sent to the launcher instead of a sheet in hidden mode, and a PNG of each showing probed.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "InstallerInterface/ErrorSheet.h"
#include "InstallerInterface/InstallPathSheet.h"
#include "InstallerInterface/LocalizedTitles.h"
#include "InterfaceFixture.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Timer.h"
#include "support/TempDir.h"

using namespace Platform::UI;
using QuorvaneTest::Probe;
using QuorvaneTest::HasColor;
using QuorvaneTest::SkinPixel;

namespace {

// Most tests here call ShowErrorList, which holds its caller until a shown sheet is answered, so
// the reply is queued with Answer, or a timer set, before the call. Afterwards they compare the
// returned number, what the responder recorded of the showing and the state left in the sheet's
// own views. The fields of host are set first, since they decide between the skinned and the plain
// layout and whether a sheet appears at all. Two tests skip the showing and call the picture
// choice and the resizing directly.
class ErrorSheetTest : public QuorvaneTest::InterfaceTest {
 protected:
  // The snapshot folder is set before a test can show anything, because LastShot expects each
  // showing it looks at to have left a picture there.
  void SetUp() override {
    InterfaceTest::SetUp();
    responder.SetSnapshotFolder(shots.Path());
  }
  ErrorSheet& sheet() { return ui->Errors(); }
  // ASSERT macros cannot be used in a function that returns a value, so a missing snapshot is
  // recorded as a failure and a null image returned. Callers assert on the image before they probe
  // it.
  ImageRef LastShot() {
    const ShownPanel* shown = responder.Last();
    EXPECT_TRUE(shown != nullptr && !shown->snapshot.empty());
    return shown != nullptr && !shown->snapshot.empty() ? Image::FromFile(shown->snapshot) : nullptr;
  }
  QuorvaneTest::TempDir shots;
};

// The middle status has an empty text, so three statuses go in and two come out. With no default
// answer passed, Return belongs to the first button and Escape to the second.
TEST_F(ErrorSheetTest, TwoButtonsAnsweredWithTheSecondOverASkinnedListWithIcons) {
  const InstallerStatusList list{
      InstallerStatus(InstallerStatus::kError, "The archive is damaged. See www.example.com for help."),
      InstallerStatus(InstallerStatus::kWarning, ""),  // no text: not listed
      InstallerStatus(InstallerStatus::kWarning, "A file was in use."),
  };
  Answer("Cancel");
  const int32_t answer = sheet().ShowErrorList(list, "The install failed.", Localized("{Install}").c_str(),
                                               Localized("{Cancel}").c_str());
  EXPECT_EQ(answer, 2);
  EXPECT_EQ(sheet().getErrorResult(), 2);
  EXPECT_FALSE(sheet().Sheet().IsVisible());
  EXPECT_FALSE(sheet().IsOpen());

  const ShownPanel* shown = responder.Last();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->title, "Korrath Realms");
  EXPECT_EQ(shown->answer, "Cancel");
  ASSERT_EQ(shown->buttons.size(), 2u);
  EXPECT_EQ(shown->buttons[0].label, "Install");
  EXPECT_EQ(shown->buttons[0].keyEquivalent, kKeyReturn);
  EXPECT_EQ(shown->buttons[1].label, "Cancel");
  EXPECT_EQ(shown->buttons[1].keyEquivalent, kKeyEscape);
  ASSERT_EQ(shown->texts.size(), 2u);
  EXPECT_EQ(shown->texts[0], "The install failed.");
  // Two statuses, each after its icon and a blank, one blank line apart; the last line feed gone.
  const std::string& listed = shown->texts[1];
  EXPECT_NE(listed.find(" The archive is damaged. See www.example.com for help.\n\n"), std::string::npos) << listed;
  // The tail is 20 characters: a blank, the 18 of the sentence and one line feed. The first entry
  // ends in two line feeds, the last keeps one.
  EXPECT_EQ(listed.substr(listed.size() - 20), " A file was in use.\n");
  // The link is found in the list; the whole text is grey.
  const TextView& view = sheet().List();
  const size_t at = view.String().find("www.example.com");
  EXPECT_EQ(view.TextStorage().AttributesAt(at).link, "http://www.example.com");
  EXPECT_EQ(view.TextStorage().AttributesAt(0).color, (Color{0.5, 0.5, 0.5, 1.0}));

  // The PNG: the skin's background, the buttons' pictures chosen by their texts, the icons.
  ImageRef shot = LastShot();
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->PixelWidth(), 420);
  EXPECT_COLOR_NEAR(Probe(shot, 5, 5), SkinPixel("pref_backgnd.png", 5, 5));
  // The first button starts at x 290 and the second at 170, both at y 16. Adding 4 and 13 to each
  // corner lands on the picture's own pixel (4, 13), near the left edge and clear of the label.
  EXPECT_COLOR_NEAR(Probe(shot, 290 + 4, 16 + 13), SkinPixel("btn_ok_off.png", 4, 13));
  EXPECT_COLOR_NEAR(Probe(shot, 170 + 4, 16 + 13), SkinPixel("btn_cancel_off.png", 4, 13));
  const Rect iconColumn(20, 56, 24, 172);
  EXPECT_TRUE(HasColor(shot, iconColumn, Color::RGB(0.85, 0.12, 0.1)));  // the error's
  EXPECT_TRUE(HasColor(shot, iconColumn, Color::RGB(0.95, 0.75, 0.1)));  // the warning's
  EXPECT_FALSE(HasColor(shot, iconColumn, Color::RGB(0.15, 0.4, 0.85)));  // no message
}

// Both showings use the same sheet object, so the second proves that the skinned layout undoes
// what the plain one left behind, such as the second button's zero size and missing key.
TEST_F(ErrorSheetTest, OneButtonInThePlainLayoutThenTwoButtonsSkinnedAgain) {
  host.classic = true;
  Answer("default");
  EXPECT_EQ(sheet().ShowErrorList({InstallerStatus(InstallerStatus::kCancel, "Stopped.")}, "Message",
                                  Localized("{OK}").c_str(), nullptr),
            1);
  const ShownPanel* shown = responder.Last();
  ASSERT_NE(shown, nullptr);
  ASSERT_EQ(shown->buttons.size(), 1u);  // the second one neither shows nor takes Escape
  EXPECT_EQ(shown->buttons[0].label, "OK");
  EXPECT_EQ(sheet().Sheet().ContentSize(), (Size{575, 203}));
  // The button ends at 434 + 127 = 561, which leaves 14 of the 575 points at the right.
  EXPECT_EQ(sheet().Button1().Frame(), Rect(434, 12, 127, 32));
  EXPECT_EQ(sheet().Button2().Frame().size, (Size{0, 0}));
  EXPECT_EQ(sheet().Button2().KeyEquivalent(), "");
  EXPECT_TRUE(sheet().Button1().IsBordered());
  EXPECT_FALSE(sheet().Button1().GetImage());
  EXPECT_EQ(sheet().Message().TextColor(), Color::Black());
  EXPECT_EQ(sheet().ListScroll().GetBorderType(), BorderType::Bezel);
  ImageRef plain = LastShot();
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->PixelWidth(), 575);
  EXPECT_COLOR_NEAR(Probe(plain, 5, 5), sheet().Sheet().BackgroundColor());
  // The cancel's icon is the message one.
  EXPECT_TRUE(HasColor(plain, Rect(20, 60, 24, 93), Color::RGB(0.15, 0.4, 0.85)));

  host.classic = false;
  Answer("Repair");
  // The trailing 2 is the default answer. It moves Return to the second button and leaves the
  // first without a key.
  EXPECT_EQ(sheet().ShowErrorList({}, "Repair it?", Localized("{OK}").c_str(), Localized("{RepairButton}").c_str(), 2),
            2);
  // The record is fetched again, as the earlier pointer was taken for the plain showing.
  shown = responder.Last();
  ASSERT_EQ(shown->buttons.size(), 2u);
  EXPECT_EQ(shown->buttons[1].label, "Repair");
  EXPECT_EQ(shown->buttons[1].keyEquivalent, kKeyReturn);  // the caller's default answer
  EXPECT_EQ(shown->buttons[0].keyEquivalent, "");
  EXPECT_EQ(shown->texts, std::vector<std::string>{"Repair it?"});  // an empty list shows nothing
  EXPECT_EQ(sheet().Sheet().ContentSize(), (Size{420, 300}));
  EXPECT_EQ(sheet().Button2().Frame(), Rect(170, 16, 110, 26));
  ImageRef skinned = LastShot();
  ASSERT_TRUE(skinned);
  EXPECT_COLOR_NEAR(Probe(skinned, 170 + 4, 16 + 13), SkinPixel("btn_repair_off.png", 4, 13));
}

TEST_F(ErrorSheetTest, TheCloseBoxIsTheFirstButtonAndEmptiesTheChosenFolder) {
  Answer("close");
  // The sheet has a Cancel button, yet closing it counts as answer 1, not 2. Callers cannot tell
  // the close box from the first button by the number.
  EXPECT_EQ(sheet().ShowErrorList({InstallerStatus(InstallerStatus::kError, "x")}, "m", "&OK", "Cancel(&C)"), 1);
  EXPECT_TRUE(ui->Paths().ResponseText().empty());
  EXPECT_EQ(ui->OpenSheetCount(), 0);
}

TEST_F(ErrorSheetTest, PicturesFollowTheUnexpandedTexts) {
  RolloverImageButton& button = sheet().Button1();
  // Pictures are compared by their encoded bytes, so a separate copy of the same image still
  // matches. A button without a picture gives false instead of a null access.
  const auto shows = [&](const std::string& set) {
    return button.normalImage() && button.normalImage()->EncodePNG() == VKRAdditions::imageNamed(set + "_off.png")->EncodePNG();
  };
  sheet().selectButtonImage(button, Localized("{Install}"));
  EXPECT_TRUE(shows("btn_ok"));
  sheet().selectButtonImage(button, Localized("{Cancel}"));
  EXPECT_TRUE(shows("btn_cancel"));
  // The button still shows the cancel picture from the step before, so finding btn_ok proves that
  // an unmatched text actively sets the fallback.
  sheet().selectButtonImage(button, "Cancel");  // stripped already: not the localized text
  EXPECT_TRUE(shows("btn_ok"));
  sheet().selectButtonImage(button, Localized("{RepairButton}"));
  EXPECT_TRUE(shows("btn_repair"));
  EXPECT_EQ(sheet().IconForLevel(InstallerStatus::kOk), sheet().IconForLevel(InstallerStatus::kCancel));
  EXPECT_EQ(sheet().IconForLevel(InstallerStatus::kMessage), sheet().IconForLevel(InstallerStatus::kCancel));
  EXPECT_NE(sheet().IconForLevel(InstallerStatus::kWarning), sheet().IconForLevel(InstallerStatus::kError));
  EXPECT_EQ(sheet().IconForLevel(9), sheet().IconForLevel(InstallerStatus::kError));
}

TEST_F(ErrorSheetTest, ConnectedToTheLauncherTheListGoesThereAndNoSheetShows) {
  host.connected = true;
  const InstallerStatusList list{InstallerStatus(InstallerStatus::kError, "first"), InstallerStatus(InstallerStatus::kError, ""),
                                 InstallerStatus(InstallerStatus::kWarning, "second")};
  // Nobody answers: the callers' defaults stand.
  EXPECT_EQ(sheet().ShowErrorList(list, "Failed", "OK", nullptr), 1);
  host.cancelled = true;
  EXPECT_EQ(sheet().ShowErrorList(list, "Again", "OK", Localized("{RepairButton}").c_str(), 2), 2);
  // ShowErrorList handed back the default of 2, but the stored result stays 0 because no sheet was
  // answered. The returned value is the one to use here.
  EXPECT_EQ(sheet().getErrorResult(), 0);
  EXPECT_TRUE(responder.Shown().empty());
  const auto sent = host.Messages();
  ASSERT_EQ(sent.size(), 2u);
  // The message comes first, then "||", then each status text with its own line feed. The empty
  // status adds nothing, not even a blank line.
  EXPECT_EQ(sent[0].text, "Failed||first\nsecond\n");
  EXPECT_EQ(sent[0].a, 1);
  EXPECT_FALSE(sent[0].flag);
  EXPECT_EQ(sent[1].text, "Again||first\nsecond\n");
  EXPECT_EQ(sent[1].a, 3);  // after a cancel
  EXPECT_TRUE(sent[1].flag);  // the user may repair
}

TEST_F(ErrorSheetTest, AnOpenSheetIsCancelledWithTheSecondAnswer) {
  // The timer is set before the sheet opens and in the modal panel's mode, since ShowErrorList
  // keeps this thread in that mode until an answer comes. No reply is queued, so only the timer
  // can end the sheet.
  std::unique_ptr<Timer> cancel = Timer::Schedule(0.05, false, [&](Timer&) { sheet().cancelErrorDialog(); },
                                                  Platform::RunLoopMode::ModalPanel);
  // Cancelling gives 2 even though this sheet has no second button.
  EXPECT_EQ(sheet().ShowErrorList({InstallerStatus(InstallerStatus::kError, "x")}, "m", "OK", nullptr), 2);
  EXPECT_FALSE(sheet().Sheet().IsVisible());
  sheet().cancelErrorDialog();  // none open: nothing
  EXPECT_EQ(sheet().getErrorResult(), 2);
}

TEST_F(ErrorSheetTest, ListsAskedFromTwoThreadsAtOnceAreShownOneAfterTheOther) {
  // Which thread's sheet comes first is not fixed, so both replies are the same. The differing
  // defaults, 1 and 2, show that each caller got the answer to its own list.
  Answer("default");
  Answer("default");
  std::atomic<int> done{0};
  int32_t first = 0, second = 0;
  const auto ask = [&](int32_t* answer, const char* message, int32_t defaultAnswer) {
    *answer = sheet().ShowErrorList({InstallerStatus(InstallerStatus::kWarning, message)}, message, "OK", "Skip",
                                    defaultAnswer);
    // The count is raised before the empty task is posted, so a main loop woken by that task
    // already sees the new value.
    ++done;
    Platform::RunLoop::Main().Post([] {});
  };
  std::thread a(ask, &first, "first list", 1), b(ask, &second, "second list", 2);
  // The main loop runs here while the threads ask, because joining first would block this thread
  // and leave the loop standing still.
  ASSERT_TRUE(Platform::RunLoop::Main().RunUntil([&] { return done.load() == 2; }, 30000));
  // The two answers are plain integers written by the threads, so they are read only after both
  // joins.
  a.join();
  b.join();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  ASSERT_EQ(responder.Shown().size(), 2u);
  // Only a difference is checked, as either list may come first. Equal texts would mean that one
  // list had replaced the other.
  EXPECT_NE(responder.Shown()[0].texts, responder.Shown()[1].texts);
  EXPECT_FALSE(sheet().IsOpen());
}

TEST_F(ErrorSheetTest, TheListIsFittedToItsTextWithinBoundsAndTheSheetKeepsItsOrigin) {
  sheet().setClassicErrorSheet();  // content 575 by 203, the list 93 high at the bottom 60
  Window& window = sheet().Sheet();
  const double bottom = window.ContentRect().MinY();
  std::string lines;
  for (int i = 0; i < 100; ++i) lines += "Line " + std::to_string(i) + "\n";
  sheet().List().SetString(lines);
  sheet().resizeErrorSheet();  // far too long: the list stops at 350
  // Everything around the list takes 203 - 93 = 110 points, so a list of 350 makes the sheet 460
  // high.
  EXPECT_EQ(window.ContentSize().height, 203 + 350 - 93);
  EXPECT_EQ(sheet().ListScroll().Frame().Height(), 350);
  EXPECT_EQ(window.ContentRect().MinY(), bottom);

  sheet().List().SetString("One line");
  const double wanted = sheet().List().LayoutHeight() + 8;
  // This guards the next step: the text must ask for so little height that the sheet's minimum
  // decides, not the text.
  ASSERT_LT(wanted, 60);
  sheet().resizeErrorSheet();  // the sheet would be lower than its least height
  EXPECT_EQ(window.ContentSize().height, window.MinSize().height);
  // The second fitting starts from the sizes the first one left, 460 and 350, whose difference is
  // still 110. The list gets the minimum height less 110, not the height its text wanted.
  EXPECT_EQ(sheet().ListScroll().Frame().Height(), window.MinSize().height - (203 + 350 - 93 - 350));
  EXPECT_EQ(window.ContentRect().MinY(), bottom);
}

}  // namespace
