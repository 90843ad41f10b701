// The scripted responder: answers from a script (buttons by title, role, tag or identifier, text
// typed into the panel's field), records what each panel showed with a PNG of it, falls back to
// the default button (never leaving a panel open in a hidden run), follows a panel through the
// dialogs it opens, answers alerts and file panels, and refuses scripts it cannot read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "Platform/UI/AboutPanel.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/FilePanel.h"
#include "Platform/UI/ScriptedResponder.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/Window.h"
#include "support/InterfaceTesting.h"
#include "support/TempDir.h"

using namespace Platform::UI;

namespace {

// A modal panel with a message, a field and two buttons that stop the session with 1 and 2.
struct Dialog {
  Window window{Rect(0, 0, 320, 140), kWindowTitled, WindowKind::Panel};
  TextField* message;
  TextField* field;
  Button* ok;
  Button* cancel;
  Dialog(const std::string& title, const std::string& text) {
    window.SetTitle(title);
    View* content = window.ContentView();
    message = content->Add(std::make_unique<TextField>(Rect(20, 100, 280, 20), text));
    field = content->Add(std::make_unique<TextField>(Rect(20, 60, 280, 24)));
    field->SetEditable(true);
    ok = content->Add(std::make_unique<Button>(Rect(220, 16, 80, 26)));
    ok->SetTitle("Save");
    ok->SetKeyEquivalent(kKeyReturn);
    ok->SetAction([](Control*) { Application::Shared().StopModal(1); });
    cancel = content->Add(std::make_unique<Button>(Rect(130, 16, 80, 26)));
    cancel->SetTitle("Cancel");
    cancel->SetTag(9);
    cancel->SetKeyEquivalent(kKeyEscape);
    cancel->SetAction([](Control*) { Application::Shared().StopModal(2); });
  }
  int Run() {
    const int result = Application::Shared().RunModal(&window);
    window.OrderOut();
    return result;
  }
};

class Responder : public ::testing::Test {
 protected:
  void SetUp() override {
    QuorvaneTest::HeadlessApp();
    Application::Shared().SetResponder(&responder);
  }
  void TearDown() override { Application::Shared().SetResponder(nullptr); }
  ScriptedResponder responder;
};

TEST_F(Responder, AnswersFromTheScriptAndRecordsWhatWasShown) {
  QuorvaneTest::TempDir dir;
  responder.SetSnapshotFolder(dir.Path());
  std::string error;
  ASSERT_TRUE(responder.LoadScript("# answers in the order the panels come\n"
                                   "button=Save text=\"/home/player/Game Folder\" title=Choose\n"
                                   "\n"
                                   "button=#9   # the tag of Cancel\n"
                                   "button=cancel\n",
                                   &error))
      << error;
  EXPECT_EQ(responder.Remaining(), 3u);
  {
    Dialog dialog("Choose a folder", "Where shall the game go?");
    EXPECT_EQ(dialog.Run(), 1);
    EXPECT_EQ(dialog.field->StringValue(), "/home/player/Game Folder");
  }
  {
    Dialog dialog("Second", "Again?");
    EXPECT_EQ(dialog.Run(), 2);
  }
  {
    Dialog dialog("Third", "Once more?");
    EXPECT_EQ(dialog.Run(), 2);
  }
  ASSERT_EQ(responder.Shown().size(), 3u);
  const ShownPanel& first = responder.Shown()[0];
  EXPECT_EQ(first.sequence, 1);
  EXPECT_EQ(first.kind, "modal");
  EXPECT_EQ(first.title, "Choose a folder");
  ASSERT_FALSE(first.texts.empty());
  EXPECT_EQ(first.texts[0], "Where shall the game go?");
  ASSERT_EQ(first.buttons.size(), 2u);
  EXPECT_EQ(first.buttons[0].label, "Save");
  EXPECT_EQ(first.buttons[0].keyEquivalent, kKeyReturn);
  EXPECT_EQ(first.answer, "Save");
  EXPECT_TRUE(first.error.empty());
  // The snapshot is the panel as it was before the answer.
  ASSERT_FALSE(first.snapshot.empty());
  const ImageRef shot = Image::FromFile(first.snapshot);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->PixelWidth(), 320);
  EXPECT_EQ(responder.Shown()[1].answer, "Cancel");
  EXPECT_EQ(responder.Remaining(), 0u);
}

TEST_F(Responder, WithoutAnAnswerTheDefaultButtonIsPressed) {
  Dialog dialog("Question", "Go on?");
  EXPECT_EQ(dialog.Run(), 1);
  ASSERT_NE(responder.Last(), nullptr);
  EXPECT_EQ(responder.Last()->answer, "Save");
}

TEST_F(Responder, AnAnswerForAnotherPanelOrAMissingButtonFallsBackWithoutHanging) {
  responder.Add(ResponderAnswer{"Save", std::nullopt, "Licence"});
  responder.Add(ResponderAnswer{"Reboot", std::nullopt, ""});
  {
    Dialog dialog("Question", "Go on?");
    EXPECT_EQ(dialog.Run(), 1);  // the title did not match: the default was given instead
    EXPECT_NE(responder.Last()->error.find("Licence"), std::string::npos);
  }
  {
    Dialog dialog("Question", "Go on?");
    // No such button: the panel is closed and its session ended.
    EXPECT_EQ(dialog.Run(), kModalResponseAbort);
    EXPECT_EQ(responder.Last()->answer, "close");
    EXPECT_NE(responder.Last()->error.find("Reboot"), std::string::npos);
  }
}

TEST_F(Responder, APanelLeftOpenByItsAnswerIsClosedInAHiddenRun) {
  Dialog dialog("Stubborn", "This button does nothing");
  dialog.ok->SetAction([](Control*) {});
  EXPECT_EQ(dialog.Run(), kModalResponseAbort);
  EXPECT_EQ(responder.Last()->error, "still open after its answer");
}

TEST_F(Responder, APanelIsFollowedThroughTheDialogItOpens) {
  // A panel whose button opens a second dialog; after that one closes the panel gets the next answer.
  Window sheet(Rect(0, 0, 300, 120), kWindowTitled, WindowKind::Panel);
  sheet.SetTitle("Install");
  auto* browse = sheet.ContentView()->Add(std::make_unique<Button>(Rect(10, 10, 90, 26)));
  browse->SetTitle("Browse");
  std::string chosen;
  browse->SetAction([&](Control*) {
    Dialog inner("Pick", "Which folder?");
    if (inner.Run() == 1) chosen = inner.field->StringValue();
  });
  bool installed = false;
  auto* install = sheet.ContentView()->Add(std::make_unique<Button>(Rect(200, 10, 90, 26)));
  install->SetTitle("Install");
  install->SetAction([&](Control*) {
    installed = true;
    sheet.OrderOut();
  });
  std::string error;
  ASSERT_TRUE(responder.LoadScript("button=Browse\nbutton=Save text=/opt/game\nbutton=Install\n", &error)) << error;
  sheet.MakeKeyAndOrderFront();  // a panel shown without a modal session
  QuorvaneTest::Settle();
  EXPECT_EQ(chosen, "/opt/game");
  EXPECT_TRUE(installed);
  EXPECT_FALSE(sheet.IsVisible());
  ASSERT_EQ(responder.Shown().size(), 3u);
  EXPECT_EQ(responder.Shown()[0].kind, "panel");
  EXPECT_EQ(responder.Shown()[1].title, "Pick");
  EXPECT_EQ(responder.Shown()[2].kind, "again");
  EXPECT_EQ(responder.Shown()[2].answer, "Install");
}

TEST_F(Responder, AlertsAreAnsweredAndRecorded) {
  responder.Add(ResponderAnswer{"Cancel", std::nullopt, ""});
  Alert alert;
  alert.SetMessageText("Insert the next disc");
  alert.SetInformativeText("Disc 2 of 3");
  alert.AddButton("Retry");
  alert.AddButton("Cancel");
  EXPECT_EQ(alert.RunModal(), kAlertFirstButtonReturn + 1);
  ASSERT_NE(responder.Last(), nullptr);
  EXPECT_EQ(responder.Last()->kind, "alert");
  ASSERT_EQ(responder.Last()->texts.size(), 2u);
  EXPECT_EQ(responder.Last()->texts[0], "Insert the next disc");
  // Without an answer: the first button.
  EXPECT_EQ(alert.RunModal(), kAlertFirstButtonReturn);

  Window parent(Rect(0, 0, 500, 300));
  parent.MakeKeyAndOrderFront();
  int ended = 0;
  alert.BeginSheetModal(&parent, [&](int code) { ended = code; });
  QuorvaneTest::Settle();
  EXPECT_EQ(ended, kAlertFirstButtonReturn);
  EXPECT_EQ(parent.AttachedSheet(), nullptr);
}

TEST_F(Responder, FilePanelsTakeThePathOfTheAnswerAndRefuseWhatTheyMayNotChoose) {
  QuorvaneTest::TempDir dir;
  const std::string game = dir / "Game";
  ASSERT_EQ(mkdir(game.c_str(), 0700), 0);
  QuorvaneTest::WriteWholeFile(dir / "file.txt", "x");
  OpenPanel folders;
  folders.SetCanChooseFiles(false);
  folders.SetCanChooseDirectories(true);
  folders.SetPrompt("Choose");
  responder.Add(ResponderAnswer{"default", game + "/", ""});
  ASSERT_EQ(folders.RunModal(), kFilePanelOK);
  char resolved[4096];
  ASSERT_NE(realpath(game.c_str(), resolved), nullptr);
  EXPECT_EQ(folders.Filename(), resolved);
  EXPECT_EQ(responder.Last()->kind, "open-panel");

  // A file where a folder is wanted: the panel stays open, and is then closed as cancelled.
  responder.Add(ResponderAnswer{"Choose", dir / "file.txt", ""});
  EXPECT_EQ(folders.RunModal(), kFilePanelCancel);
  EXPECT_TRUE(folders.Filenames().empty());

  SavePanel save;
  save.SetRequiredFileType("log");
  responder.Add(ResponderAnswer{"default", dir / "errors", ""});
  ASSERT_EQ(save.RunModal(dir.Path(), "errors.log"), kFilePanelOK);
  EXPECT_EQ(save.Filename(), dir / "errors.log");
  EXPECT_EQ(responder.Last()->kind, "save-panel");
}

TEST_F(Responder, ScriptsItCannotReadAreRefusedWhole) {
  struct Case {
    const char* script;
    const char* error;
  };
  const Case cases[] = {
      {"button=OK\ncolour=red\n", "line 2: unknown key \"colour\""},
      {"button=\"never closed\n", "line 1: unterminated quote"},
      {"text=/tmp\n", "line 1: an answer needs a button"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(responder.LoadScript(c.script, &error)) << c.script;
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(responder.Remaining(), 0u);
  }
  std::string error;
  ASSERT_TRUE(responder.LoadScript("button=\"Save && Quit\" text=\"a \\\"quoted\\\" name\"", &error)) << error;
  Dialog dialog("Quoting", "");
  dialog.ok->SetTitle("Save && Quit");
  EXPECT_EQ(dialog.Run(), 1);
  EXPECT_EQ(dialog.field->StringValue(), "a \"quoted\" name");
}

TEST_F(Responder, TheAboutPanelShowsItsOptionsAndIsClosedInAHiddenRun) {
  AboutPanelOptions options;
  options.applicationName = "Downloader";
  options.applicationVersion = "3.1.2";
  options.version = "5";
  options.copyright = "(c) the makers";
  AboutPanel::OrderFront(options);
  ASSERT_NE(AboutPanel::Panel(), nullptr);
  EXPECT_EQ(AboutPanel::Panel()->Title(), "Downloader");
  QuorvaneTest::Settle();
  ASSERT_NE(responder.Last(), nullptr);
  EXPECT_EQ(responder.Last()->kind, "panel");
  EXPECT_EQ(responder.Last()->texts, (std::vector<std::string>{"Downloader", "Version 3.1.2 (5)", "(c) the makers"}));
  // Nothing to press: the panel is closed as its close box would.
  EXPECT_EQ(responder.Last()->answer, "close");
  EXPECT_FALSE(AboutPanel::Panel()->IsVisible());
  // Without options beyond the name, only the name shows.
  AboutPanel::OrderFront(AboutPanelOptions{"Installer", "", "", "", nullptr});
  QuorvaneTest::Settle();
  EXPECT_EQ(responder.Last()->texts, std::vector<std::string>{"Installer"});
}

TEST_F(Responder, WaitLeavesThePanelToTheTest) {
  responder.SetPolicy(ScriptedResponder::Policy::Wait);
  Dialog dialog("Waiting", "Nobody answers this");
  QuorvaneTest::Type(dialog.window, kKeyEscape);  // the test answers it, as a user
  EXPECT_EQ(dialog.Run(), 2);
  EXPECT_TRUE(responder.Last()->answer.empty());
  // Put away unanswered, the panel's next showing is answered afresh.
  responder.Add(ResponderAnswer{"Save", std::nullopt, ""});
  EXPECT_EQ(dialog.Run(), 1);
  ASSERT_EQ(responder.Shown().size(), 2u);
  EXPECT_EQ(responder.Last()->answer, "Save");
}

}  // namespace
