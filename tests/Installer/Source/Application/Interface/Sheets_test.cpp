// The install-path sheet (and its find-game form), the agreement sheet and the web sheet, shown
// and answered by the scripted responder: the texts and buttons shown, the folder check and its
// hint, the folder chooser, the folder handed back, the agreement's read-to-the-end rule, and the
// web views' links.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>

#include "InstallerInterface/AgreementSheet.h"
#include "InstallerInterface/InstallPathSheet.h"
#include "Views/PathView.h"
#include "InstallerInterface/WebSheet.h"
#include "Sheets/WebViewPolicy.h"
#include "Operations/InstallPathValidator.h"
#include "InterfaceFixture.h"
#include "Platform/UI/Workspace.h"
#include "support/TempDir.h"

using namespace Platform::UI;

namespace {

// Links in the path are resolved so that root can be compared as plain text with the folders the
// sheets answer. If realpath fails, for instance because the path does not exist, the path comes
// back unchanged.
std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// Works on its own copy, so the caller's string stays as it was: "/a/b" gives "\a\b". The path
// sheet is given both forms in these tests.
std::string Backslashed(std::string path) {
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
}

// Gives each test a fresh folder tree with Applications/Game in it, and keeps what the path
// sheet's callback was given. The flag answered is not cleared between answers, so a second wait
// within one test would return at once.
class Sheets : public QuorvaneTest::InterfaceTest {
 protected:
  // mkdir makes one level at a time, so Applications has to come before Applications/Game. A
  // failed assertion here keeps the test's body from running.
  void SetUp() override {
    InterfaceTest::SetUp();
    root = RealPath(dir.Path());
    ASSERT_EQ(mkdir((root + "/Applications").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/Applications/Game").c_str(), 0755), 0);
  }
  // Runs the loop until the callback of the path sheet came.
  void WaitForAnswer() {
    // A failed assertion leaves just this helper, not the test that called it, so callers still
    // have to check what was recorded.
    ASSERT_TRUE(Platform::RunLoop::Main().RunUntil([this] { return answered; }, 20000));
  }
  // The callback captures this and writes into the fixture, so it must not be called after the
  // test has ended.
  InstallPathSheet::Callback Recorder() {
    return [this](const char* folder, const std::string& appended, int value) {
      answered = true;
      // A null folder means cancelled and is kept as nullopt, apart from an empty string.
      // Otherwise the text is copied, so it does not depend on the caller's pointer.
      chosen = folder != nullptr ? std::optional<std::string>(folder) : std::nullopt;
      appendedName = appended;
      callbackValue = value;
    };
  }

  QuorvaneTest::TempDir dir;
  std::string root;
  bool answered = false;
  std::optional<std::string> chosen;
  std::string appendedName;
  int callbackValue = 0;
};

TEST_F(Sheets, ThePathSheetShowsTheFolderItsSizeAndSpaceAndHandsBackTheFolderChosen) {
  InstallPathSheet& sheet = ui->Paths();
  // A default that names the appended folder already is cut before it is added again.
  sheet.doPathSheet(Backslashed(root + "/Applications/Game/Game"), "Korrath Realms", "Game", 1500000000, 0, Recorder());
  // The default ended in Game/Game. One Game is cut as the appended name, and the rest is answered
  // with forward slashes and a closing one. The appended name is not part of ResponseText.
  EXPECT_EQ(sheet.ResponseText(), root + "/Applications/Game/");
  EXPECT_TRUE(sheet.Sheet().IsVisible());
  EXPECT_TRUE(sheet.Path().IsVisible());
  // Items run from the deepest level up to the root. Item 0 is the appended Game, still to be
  // created; item 1 is the Game folder made in SetUp, so the two equal names are different levels.
  EXPECT_EQ(sheet.Path().Items().front().name, "Game");
  EXPECT_TRUE(sheet.Path().Items().front().willBeCreated);
  EXPECT_EQ(sheet.Path().Items()[1].name, "Game");
  EXPECT_FALSE(sheet.Path().Items()[1].willBeCreated);
  // Sizes are counted in powers of ten: 1500000000 / 1000000000 = 1.5. With 1024-based units it
  // would read about 1.4.
  EXPECT_EQ(sheet.InstallationSizeNumber().StringValue(), "1.5 GB");
  EXPECT_EQ(sheet.InstallationSizeText().StringValue(), "Installation size:");
  EXPECT_EQ(sheet.DiskSpaceText().StringValue(), "Available disk space:");
  const std::string space = sheet.DiskSpaceNumber().StringValue();
  EXPECT_TRUE(space.ends_with(" MB") || space.ends_with(" GB")) << space;
  // Not enough space for 1.5 GB on a test machine's scratch volume is possible; the check decides.
  const bool room = sheet.InstallButton().IsEnabled();
  EXPECT_EQ(sheet.WillBeInstalledToText().StringValue(),
            room ? "Please choose a folder for the game." : "Not enough space there.");
  EXPECT_EQ(sheet.CancelButton().Title(), "Cancel");
  EXPECT_EQ(sheet.InstallButton().Title(), "Install");
  EXPECT_EQ(sheet.SelectFolderButton().Title(), "Select Folder");
  EXPECT_EQ(ui->OpenSheetCount(), 1);

  // Another folder through the chooser (the responder types its path), then Install.
  sheet.doPathSheet(root + "/Applications", "Korrath Realms", "Game", 1, 0, Recorder());
  // The picture and the height are taken before the answers run, because choosing a deeper folder
  // resizes the sheet and Install hides it.
  ImageRef before = QuorvaneTest::Shot(sheet.Sheet(), "path-sheet");
  const int shownHeight = static_cast<int>(sheet.Sheet().ContentSize().height);
  // The answers are queued in the order the panels will ask: the path sheet, the folder chooser,
  // then the path sheet again. They take effect once the loop runs in WaitForAnswer.
  Answer("Select Folder");
  Answer("ok", (root + "/Applications/Game").c_str());
  Answer("Install");
  WaitForAnswer();
  ASSERT_TRUE(chosen.has_value());
  // The callback gets the folder with backslashes and a closing one, and the appended name
  // separately. FindGamePath, in contrast, answers with forward slashes.
  EXPECT_EQ(*chosen, Backslashed(root + "/Applications/Game") + "\\");
  EXPECT_EQ(appendedName, "Game");
  EXPECT_EQ(callbackValue, 1);
  EXPECT_FALSE(sheet.Sheet().IsVisible());
  EXPECT_FALSE(sheet.Path().IsVisible());
  EXPECT_EQ(ui->OpenSheetCount(), 0);
  const std::vector<ShownPanel>& shown = responder.Shown();
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown[1].kind, "open-panel");
  ASSERT_EQ(shown[1].buttons.size(), 2u);
  EXPECT_EQ(shown[1].buttons[1].label, "Choose");
  // The PNG: a row per level over the texts; the folder icons in the rows.
  ASSERT_TRUE(before);
  // Shown, the sheet grew by its frame, the top edge kept.
  EXPECT_EQ(sheet.Sheet().Frame().Height(), static_cast<double>(sheet.Path().Items().size()) * 24 + 150);
  EXPECT_EQ(before->PixelHeight(), shownHeight);
  // y runs upwards from the bottom edge, so the first row is found by counting down from the top.
  // The probe lies 6 to the right and 9 up inside the icon's square, at (18, height - 19).
  const double rowTop = before->PixelHeight() - 28;  // the first level's icon square
  EXPECT_COLOR_NEAR(QuorvaneTest::Probe(before, 12 + 6, rowTop + 9), Color::Gray(0.75));  // the volume
}

// The check covers the folder with the appended name: Applications exists, but with kMustExist it
// is Applications/Other that has to.
TEST_F(Sheets, CancelEmptiesTheFolderAndAFolderThatFailsTheCheckDisablesInstall) {
  InstallPathSheet& sheet = ui->Paths();
  sheet.doPathSheet(root + "/Applications", "Korrath Realms", "Other", 1, InstallPathValidator::kMustExist, Recorder());
  EXPECT_FALSE(sheet.InstallButton().IsEnabled());  // Applications/Other does not exist
  EXPECT_EQ(sheet.WillBeInstalledToText().StringValue(), "That folder does not exist.");
  Answer("Cancel");
  WaitForAnswer();
  EXPECT_FALSE(chosen.has_value());
  EXPECT_TRUE(sheet.ResponseText().empty());
  const ShownPanel* shown = responder.Last();
  ASSERT_NE(shown, nullptr);
  ASSERT_EQ(shown->buttons.size(), 3u);
  EXPECT_FALSE(shown->buttons[2].enabled);
  EXPECT_EQ(shown->buttons[2].label, "Install");
  EXPECT_EQ(shown->texts[0], "That folder does not exist.");
}

TEST_F(Sheets, TheFindGameFormRunsModallyAndAnswersTheFolderFoundFromAnotherThread) {
  host.classic = true;  // as while the game-folder prompt runs
  // Queued before the thread starts, since the panel can appear as soon as the loop runs.
  Answer("Select Folder");
  Answer("ok", (root + "/Applications/Game").c_str());
  Answer("Select");
  std::string found;
  std::atomic<bool> done{false};
  std::thread asking([&] {
    // This call blocks the worker until the panel has been answered on the main thread, so the
    // main thread has to keep its loop running. The plain string found is read after the join,
    // which makes the worker's write visible.
    found = ui->Paths().FindGamePath(Backslashed(root + "/Missing"), "Korrath Realms");
    done = true;
    Platform::RunLoop::Main().Post([] {});  // wakes the loop to see it
  });
  ASSERT_TRUE(Platform::RunLoop::Main().RunUntil([&] { return done.load(); }, 20000));
  asking.join();
  EXPECT_EQ(found, root + "/Applications/Game/");
  const std::vector<ShownPanel>& shown = responder.Shown();
  ASSERT_GE(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, "panel");
  EXPECT_EQ(shown[0].texts[0], "Please find the game's folder.");
  ASSERT_EQ(shown[0].buttons.size(), 3u);
  EXPECT_EQ(shown[0].buttons[2].label, "Select");
  // The panel's record keeps the state at the time it was shown. Select became usable later, once
  // the chooser had given an existing folder.
  EXPECT_FALSE(shown[0].buttons[2].enabled);  // the missing default folder fails the check
  EXPECT_EQ(Platform::UI::Application::Shared().ModalDepth(), 0u);

  // Cancelled: "".
  Answer("Cancel");
  // Called on the main thread, it runs the modal loop itself and returns when answered, so Cancel
  // must be queued beforehand.
  EXPECT_EQ(ui->Paths().FindGamePath(root, "Korrath Realms"), "");
}

TEST_F(Sheets, TheAgreementMustBeReadToItsEndBeforeItCanBeAccepted) {
  AgreementSheet& sheet = ui->Agreement();
  int answer = 0;
  // Far taller than the sheet, so the end cannot be in view when it opens.
  sheet.Document().SetDocumentHeight(5000);
  sheet.doRtfSheet(root + "/license.rtf", "&Agree", "&Decline", [&](int value) { answer = value; }, true);
  EXPECT_EQ(sheet.Document().URL(), "file://" + root + "/license.rtf");
  EXPECT_EQ(sheet.Button1().Title(), "Agree");
  EXPECT_FALSE(sheet.Button1().IsEnabled());
  EXPECT_EQ(sheet.ScrollToEndText().StringValue(), "Please read the agreement to its end.");
  QuorvaneTest::RunFor(350);  // a few ticks: still at the top
  EXPECT_FALSE(sheet.Button1().IsEnabled());
  EXPECT_TRUE(sheet.IsTiming());
  // The PNG: the first button's title dimmed, the second's black.
  const Rect agree = sheet.Button1().Frame(), decline = sheet.Button2().Frame();
  ImageRef locked = QuorvaneTest::Shot(sheet.Sheet(), "agreement-locked");
  ASSERT_TRUE(locked);
  // The tolerances keep the two apart: the dimmed title's grey of 0.6 is well outside 0.2 of
  // black.
  EXPECT_FALSE(QuorvaneTest::HasColor(locked, agree, Color::Black(), 0.2));
  EXPECT_TRUE(QuorvaneTest::HasColor(locked, agree, Color::Gray(0.6), 0.05));
  EXPECT_TRUE(QuorvaneTest::HasColor(locked, decline, Color::Black(), 0.2));
  // More than the height of 5000, so the end is reached whatever the view's own height. The button
  // is unlocked by the next timer tick, not by the scrolling itself, hence the wait.
  sheet.Document().ScrollBy(100000);
  ASSERT_TRUE(Platform::RunLoop::Main().RunUntil([&] { return sheet.Button1().IsEnabled(); }, 5000));
  EXPECT_EQ(sheet.ScrollToEndText().StringValue(), "Click Agree to accept the agreement.");
  ImageRef open = QuorvaneTest::Shot(sheet.Sheet(), "agreement-open");
  ASSERT_TRUE(open);
  EXPECT_TRUE(QuorvaneTest::HasColor(open, agree, Color::Black(), 0.2));
  // Once the button is unlocked there is nothing left to watch for, and the timer stops.
  EXPECT_FALSE(sheet.IsTiming());
  sheet.Button1().PerformClick();
  EXPECT_EQ(answer, 1);
  EXPECT_FALSE(sheet.Sheet().IsVisible());

  // A document that needs no scrolling is accepted at the first tick; asked from a worker, the
  // answer comes back to it.
  sheet.Document().SetDocumentHeight(0);
  Answer("Decline");
  // 0 can stand for "not answered yet" because the answers are 1 for the first button and 2 for
  // the second.
  std::atomic<int> asked{0};
  std::thread worker([&] {
    asked = sheet.AskAgreement(root + "/license.rtf", "Agree", "Decline", true);
    Platform::RunLoop::Main().Post([] {});
  });
  ASSERT_TRUE(Platform::RunLoop::Main().RunUntil([&] { return asked.load() != 0; }, 20000));
  worker.join();
  EXPECT_EQ(asked.load(), 2);
  ASSERT_NE(responder.Last(), nullptr);
  EXPECT_EQ(responder.Last()->answer, "Decline");

  // Without the rule the first button is there at once.
  sheet.doRtfSheet(root + "/license.rtf", "Agree", "Decline", [&](int value) { answer = value; }, false);
  EXPECT_TRUE(sheet.Button1().IsEnabled());
  EXPECT_EQ(sheet.ScrollToEndText().StringValue(), "");
  // The close box counts as declining. answer still holds 1 from the earlier click, so the 2 must
  // come from this close.
  sheet.Sheet().PerformClose();
  EXPECT_EQ(answer, 2);
}

TEST_F(Sheets, TheAgreementSheetShowsItsDocumentsText) {
  AgreementSheet& sheet = ui->Agreement();
  QuorvaneTest::WriteWholeFile(root + "/agreement.html",
                               "<h1>Licence Agreement</h1><p>" + std::string(40, 'x') + "</p><p>The end.</p>");
  sheet.doRtfSheet(root + "/agreement.html", "Agree", "Decline", [](int) {}, false);
  EXPECT_EQ(sheet.Document().PageText().Text(), "Licence Agreement\n\n" + std::string(40, 'x') + "\n\nThe end.");
  ImageRef shot = QuorvaneTest::Shot(sheet.Sheet(), "agreement-document");
  ASSERT_TRUE(shot);
  // Converting to nullptr gives window coordinates, which are those of the picture. MaxY is the
  // top edge: the short text must show in the top 60 and leave the bottom 60 empty.
  const Rect document = sheet.Document().ConvertRectTo(sheet.Document().Bounds(), nullptr);
  EXPECT_TRUE(QuorvaneTest::HasColor(shot, Rect(document.MinX(), document.MaxY() - 60, 200, 60), Color::Black(), 0.2));
  EXPECT_FALSE(QuorvaneTest::HasColor(shot, Rect(document.MinX(), document.MinY(), 200, 60), Color::Black(), 0.2));
  sheet.Sheet().PerformClose();
}

TEST_F(Sheets, TheWebSheetShowsItsPageAndLinksForANewWindowGoToTheBrowser) {
  WebSheet& sheet = ui->Web();
  sheet.doWebSheet("https://support.example.com/notes.html");
  EXPECT_EQ(sheet.Page().URL(), "https://support.example.com/notes.html");
  EXPECT_EQ(sheet.CloseButton().Title(), "OK");
  EXPECT_TRUE(sheet.Sheet().IsVisible());
  ImageRef shot = QuorvaneTest::Shot(sheet.Sheet(), "web-sheet");
  ASSERT_TRUE(shot);
  EXPECT_TRUE(QuorvaneTest::HasColor(shot, sheet.CloseButton().Frame(), Color::Black(), 0.2));
  QuorvaneTest::Settle();
  EXPECT_TRUE(ui->WebPolicy().HasLoaded());
  // The list of opened addresses is shared by the whole process, so it is emptied for the exact
  // comparison below.
  Workspace::ClearOpenedURLs();
  sheet.Page().Navigate("https://support.example.com/other.html");  // in place
  QuorvaneTest::Settle();
  EXPECT_EQ(sheet.Page().URL(), "https://support.example.com/other.html");
  // Scheme and host are lowered, "." is dropped and "b/.." cancels out, so /a/./b/../c.html
  // becomes /a/c.html. The query is kept, and the sheet's own page does not move.
  sheet.Page().RequestNewWindow("HTTPS://Support.Example.com/a/./b/../c.html?x=1");
  EXPECT_EQ(Workspace::OpenedURLs(), std::vector<std::string>{"https://support.example.com/a/c.html?x=1"});
  EXPECT_EQ(sheet.Page().URL(), "https://support.example.com/other.html");
  Answer("OK");
  EXPECT_TRUE(responder.AnswerNow(&sheet.Sheet()));
  EXPECT_FALSE(sheet.Sheet().IsVisible());
  EXPECT_EQ(ui->OpenSheetCount(), 0);

  // A ".." at the end removes b but leaves the closing slash of its parent. An address without a
  // path gets none added, and mailto, having no "//", passes through unchanged.
  EXPECT_EQ(WebViewPolicy::Standardize("http://h/a/b/.."), "http://h/a/");
  EXPECT_EQ(WebViewPolicy::Standardize("http://h"), "http://h");
  EXPECT_EQ(WebViewPolicy::Standardize("mailto:x@y"), "mailto:x@y");
  // The host is lowered while the user name and the fragment keep their case. A ".." at the root
  // has nothing to remove and is dropped.
  EXPECT_EQ(WebViewPolicy::Standardize("http://User@Host/../x#F"), "http://User@host/x#F");
}

}  // namespace
