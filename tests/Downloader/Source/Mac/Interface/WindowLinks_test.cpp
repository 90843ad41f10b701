// Links out of the downloader's windows: a release-notes link that asks for a new window opens in
// the user's browser and leaves the pane as it was, while a plain link loads in the pane; a click
// on the licence's "more information" line opens the legal questions page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Downloader/StringTable.h"
#include "DownloaderInterface/LicenseWindow.h"
#include "DownloaderInterface/MainWindow.h"
#include "Platform/UI/Workspace.h"
#include "support/InterfaceTesting.h"

namespace {

namespace UI = Platform::UI;

TEST(ReleaseNotesLinks, ANewWindowOpensInTheBrowserAndNothingInThePane) {
  QuorvaneTest::HeadlessApp();
  UI::Workspace::ClearOpenedURLs();
  DownloaderInterface::MainWindow main;
  main.GetWindow().OrderFront();
  EXPECT_FALSE(main.notesDelegate.Committed());
  main.ShowNotes("http://notes.invalid/index.html");
  QuorvaneTest::Settle();
  EXPECT_TRUE(main.notesDelegate.Committed());

  main.splashWeb->RequestNewWindow("https://elsewhere.invalid/page");
  QuorvaneTest::Settle();
  EXPECT_EQ(UI::Workspace::OpenedURLs(), std::vector<std::string>{"https://elsewhere.invalid/page"});
  EXPECT_EQ(main.splashWeb->URL(), "http://notes.invalid/index.html");

  main.splashWeb->Navigate("http://notes.invalid/more.html");
  QuorvaneTest::Settle();
  EXPECT_EQ(main.splashWeb->URL(), "http://notes.invalid/more.html");
  EXPECT_EQ(UI::Workspace::OpenedURLs().size(), 1u);
  main.GetWindow().OrderOut();
  UI::Workspace::ClearOpenedURLs();
}

TEST(LicenseLinks, TheMoreInformationLineOpensTheLegalQuestionsPage) {
  QuorvaneTest::HeadlessApp();
  Downloader::SetUiLanguage("enUS");
  UI::Workspace::ClearOpenedURLs();
  DownloaderInterface::LicenseWindow window;
  window.Localize();
  window.GetWindow().MakeKeyAndOrderFront();
  const UI::Rect line = window.moreInfo->Frame();
  QuorvaneTest::Click(window.GetWindow(), UI::Point{line.MidX(), line.MidY()});
  QuorvaneTest::Settle();
  const Quorvane::STL::String page = Downloader::GetLocalizedString("LegalFAQURL");
  ASSERT_EQ(std::string(page.c_str()).rfind("https://", 0), 0u);
  EXPECT_EQ(UI::Workspace::OpenedURLs(), std::vector<std::string>{page.c_str()});
  window.GetWindow().OrderOut();
  UI::Workspace::ClearOpenedURLs();
}

}  // namespace
