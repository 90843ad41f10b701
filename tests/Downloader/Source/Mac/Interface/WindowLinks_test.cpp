// Links out of the downloader's windows: a release-notes link that asks for a new window opens in
// the user's browser and leaves the pane as it was, while a plain link loads in the pane; a click
// on the licence's "more information" line opens the legal questions page. The licence's buttons
// show their skin pictures, which carry their own words, with no title drawn over them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "Downloader/StringTable.h"
#include "DownloaderInterface/LicenseWindow.h"
#include "DownloaderInterface/MainWindow.h"
#include "Platform/UI/Workspace.h"
#include "Shared/SkinHandling/SkinResMng.h"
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

TEST(LicenseButtons, ShowTheirWordedPicturesWithoutATitleOverThem) {
  QuorvaneTest::HeadlessApp();
  Downloader::SetUiLanguage("enUS");
  SkinResMng::Instance()->SetArchiveName("SkinDownloader.vkr");
  ASSERT_TRUE(SkinResMng::Instance()->Open(QV_SKIN_DIR));
  DownloaderInterface::LicenseWindow window;
  window.LoadSkin();
  window.Localize();
  EXPECT_FALSE(window.accept->Title().empty());  // kept, for what reads it
  UI::ImageRef shot = QuorvaneTest::Shot(window.GetWindow(), "license-buttons");
  ASSERT_TRUE(shot);
  for (auto [button, picture] : {std::pair{window.accept, "btn_agree_off.png"}, std::pair{window.decline, "btn_disagree_off.png"}}) {
    const UI::ImageRef skin = button->GetImage();
    ASSERT_TRUE(skin) << picture;
    const UI::Rect frame = button->Frame();
    const UI::Size size = skin->GetSize();
    const double left = std::floor(frame.MidX() - size.width / 2), bottom = std::floor(frame.MidY() - size.height / 2);
    // Every pixel of the picture as the skin has it: no other words drawn across.
    int differing = 0;
    // Inside its rounded edge, where it is opaque.
    for (int x = 6; x < size.width - 6; ++x) {
      for (int y = 5; y < size.height - 5; ++y) {
        differing += !QuorvaneTest::Near(QuorvaneTest::Probe(shot, left + x, bottom + y), QuorvaneTest::SkinPixel(picture, x, y));
      }
    }
    EXPECT_EQ(differing, 0) << picture;
  }
  // Without its picture a button still shows its title.
  window.accept->SetImage(nullptr);
  UI::ImageRef bare = QuorvaneTest::Shot(window.GetWindow(), "license-button-without-picture");
  const UI::Rect frame = window.accept->Frame();
  int inked = 0;
  for (double x = frame.MinX(); x < frame.MaxX(); ++x) {
    for (double y = frame.MinY(); y < frame.MaxY(); ++y) inked += QuorvaneTest::Probe(bare, x, y).red < 0.3;
  }
  EXPECT_GT(inked, 10);
}

}  // namespace
