// The installer's small views and text helpers: mnemonic markers, links found in a text, the
// install folder drawn level by level with the sheet resized to fit, and the main window that
// swallows what is typed into it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "Views/CustomWindow.h"
#include "Views/InstallerView.h"
#include "InstallerInterface/LocalizedTitles.h"
#include "Views/PathView.h"
#include "Views/URLDetection.h"
#include "Platform/UI/AttributedString.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/TextField.h"
#include "support/InterfaceTesting.h"
#include "support/TempDir.h"

using namespace Platform::UI;
using QuorvaneTest::Probe;

namespace {

TEST(StripMnemonic, RemovesTheFirstMarkerAndABracketedOneWhole) {
  const std::pair<const char*, const char*> cases[] = {
      {"Cancel(&C)", "Cancel"}, {"&OK", "OK"},         {"Save && Quit", "Save & Quit"}, {"Quit", "Quit"},
      {"", ""},                 {"(&C", "(C"},         {"Open(&O) now", "Open now"},     {"A&", "A"},
      {"x(&)", "x()"},          {"&A &B", "A &B"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(StripMnemonic(in), out) << in;
}

struct Link {
  std::string word;
  std::string url;  // "" when not linked
};

// The link on each word of a sentence.
std::vector<Link> Links(const std::string& text) {
  AttributedString string(text);
  DetectURLs(string);
  std::vector<Link> links;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find_first_of(" \n\t", at), text.size());
    if (end > at) {
      const TextAttributes& attributes = string.AttributesAt(at);
      links.push_back({text.substr(at, end - at), attributes.link});
      if (!attributes.link.empty()) {
        EXPECT_EQ(attributes.underline, Underline::Single);
        EXPECT_EQ(attributes.color, Color::RGB(0, 0, 1));
        EXPECT_EQ(string.AttributesAt(end - 1).link, attributes.link);  // the whole word
      }
    }
    at = end + 1;
  }
  return links;
}

TEST(DetectURLs, LinksAddressesAndLeavesEverythingElse) {
  auto links = Links("Visit www.example.com today");
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0].url, "");
  EXPECT_EQ(links[1].url, "http://www.example.com");
  EXPECT_EQ(links[2].url, "");
  // The blanks around a link stay plain.
  AttributedString sentence("Visit www.example.com today");
  DetectURLs(sentence);
  EXPECT_EQ(sentence.AttributesAt(5).link, "");
  EXPECT_EQ(sentence.AttributesAt(21).link, "");

  links = Links("ftp.example.org\nhttps://support.example.com/a?b=1 mailto:help@example.com see:www.x.com "
                "bad://x<y ://nothing");
  ASSERT_EQ(links.size(), 6u);
  EXPECT_EQ(links[0].url, "ftp://ftp.example.org");
  EXPECT_EQ(links[1].url, "https://support.example.com/a?b=1");
  EXPECT_EQ(links[2].url, "mailto:help@example.com");
  EXPECT_EQ(links[3].url, "");  // www. only in its middle
  EXPECT_EQ(links[4].url, "");  // no valid address
  EXPECT_EQ(links[5].url, "");  // no scheme
}

class PathViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QuorvaneTest::HeadlessApp();
    window = std::make_unique<Window>(Rect(100, 100, 400, 200), kWindowTitled, WindowKind::Panel);
    view = window->ContentView()->Add(std::make_unique<PathView>(Rect(0, 60, 400, 140)));
    view->SetAutoresizingMask(kAutoresizeWidth | kAutoresizeHeight);
    view->awakeFromNib();
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const PathView::PathItem& item : view->Items()) names.push_back(item.name);
    return names;
  }
  // Levels from the folder up to its volume's root, found with stat as the view does not: by
  // the device of each level and of its parent.
  static size_t LevelsToRoot(const std::string& folder) {
    size_t levels = 1;
    std::string path = folder;
    while (path != "/") {
      const std::string parent = path.rfind('/') == 0 ? "/" : path.substr(0, path.rfind('/'));
      struct stat a {}, b {};
      stat(path.c_str(), &a);
      stat(parent.c_str(), &b);
      if (a.st_dev != b.st_dev) break;
      path = parent;
      ++levels;
    }
    return levels;
  }
  std::unique_ptr<Window> window;
  PathView* view = nullptr;
};

TEST_F(PathViewTest, ANewFolderIsShownBelowTheExistingLevelsDownFromTheVolumeRoot) {
  QuorvaneTest::TempDir dir;
  const std::string applications = dir / "Applications";
  ASSERT_EQ(mkdir(applications.c_str(), 0755), 0);
  view->setPath(applications, "Game");
  const std::vector<std::string> names = Names();
  ASSERT_EQ(names.size(), LevelsToRoot(applications) + 1);
  EXPECT_EQ(names[0], "Game");
  EXPECT_TRUE(view->Items()[0].willBeCreated);
  EXPECT_EQ(view->Items()[0].icon, PathView::FolderIcon());
  EXPECT_EQ(names[1], "Applications");
  EXPECT_FALSE(view->Items()[1].willBeCreated);
  EXPECT_EQ(view->Items().back().icon, PathView::VolumeIcon());
  EXPECT_EQ(view->Path(), applications);

  // Missing levels without a new folder are left out; with one, every missing level shows.
  view->setPath(applications + "/Missing/Deeper", "");
  EXPECT_EQ(Names().front(), "Applications");
  view->setPath(applications + "/Missing/", "Game");
  ASSERT_GE(Names().size(), 3u);
  EXPECT_EQ(Names()[0], "Game");
  EXPECT_EQ(Names()[1], "Missing");
  EXPECT_EQ(Names()[2], "Applications");
}

TEST_F(PathViewTest, TheSheetGrowsByOneRowPerLevel) {
  QuorvaneTest::TempDir dir;
  ASSERT_EQ(mkdir((dir / "A").c_str(), 0755), 0);
  EXPECT_EQ(view->BaseHeight(), 200);
  view->setPath(dir / "A", "Game");
  const double rows = static_cast<double>(view->Items().size());
  // Hidden: the content is one row lower than the rows and the base.
  EXPECT_EQ(window->ContentSize(), (Size{400, rows * 24 + 200 - 24}));
  EXPECT_EQ(window->ContentSize().width, 400);
  // Showing: the frame takes the rows and the base, its top edge kept.
  view->setVisible(true);
  const double top = window->Frame().MaxY();
  view->setPath(dir / "A", "");
  const double shown = static_cast<double>(view->Items().size());
  EXPECT_EQ(window->Frame().Height(), shown * 24 + 200);
  EXPECT_EQ(window->Frame().MaxY(), top);
}

TEST_F(PathViewTest, LevelsAreDrawnAsAStaircaseFromTheRootDown) {
  QuorvaneTest::TempDir dir;
  ASSERT_EQ(mkdir((dir / "A").c_str(), 0755), 0);
  view->setPath(dir / "A", "Game");
  window->Display();
  ImageRef shot = QuorvaneTest::Shot(*window, "path-view");
  ASSERT_TRUE(shot);
  const double h = view->Frame().Height(), y0 = view->Frame().MinY();
  const size_t count = view->Items().size();
  // Level k's icon square at (12 + 20k, h - 28 - 24k) of the view: the root's is the disk (grey
  // face), the deepest's a folder (light blue body).
  const auto iconCentre = [&](size_t k) {
    return Point{12 + 20.0 * k + 6, y0 + h - 28 - 24.0 * k + 9};
  };
  EXPECT_COLOR_NEAR(Probe(shot, iconCentre(0).x, iconCentre(0).y), Color::Gray(0.75));
  EXPECT_COLOR_NEAR(Probe(shot, iconCentre(count - 1).x, iconCentre(count - 1).y), Color::RGB(0.45, 0.7, 0.95));
  // Nothing to the left of the deepest level's step.
  EXPECT_COLOR_NEAR(Probe(shot, 5, iconCentre(count - 1).y), window->BackgroundColor());
}

TEST(InstallerViewTest, TheMainWindowSwallowsKeysAndBecomesKeyWithoutATitle) {
  QuorvaneTest::HeadlessApp();
  CustomWindow window(Rect(0, 0, 300, 100), kWindowBorderless);
  EXPECT_TRUE(window.CanBecomeKeyWindow());
  EXPECT_FALSE(window.CaptionHit());
  auto* view = static_cast<InstallerView*>(window.SetContentView(std::make_unique<InstallerView>(Rect(0, 0, 300, 100))));
  // The window's default button would take Return if the view passed the key on.
  int clicks = 0;
  auto* button = view->Add(std::make_unique<Button>(Rect(200, 10, 80, 26)));
  button->SetKeyEquivalent(kKeyReturn);
  button->SetAction([&](Control*) { ++clicks; });
  window.MakeKeyAndOrderFront();
  EXPECT_TRUE(window.IsKeyWindow());
  EXPECT_TRUE(window.MakeFirstResponder(view));
  QuorvaneTest::Type(window, kKeyReturn);
  QuorvaneTest::Settle();
  EXPECT_EQ(clicks, 0);
  // Without the view in front the key does reach the button: the test can see a passed-on key.
  window.MakeFirstResponder(nullptr);
  QuorvaneTest::Type(window, kKeyReturn);
  QuorvaneTest::Settle();
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(view->IsOpaque());
  EXPECT_EQ(view->WindowHeight(), 0);
  EXPECT_EQ(view->GetEventAllowedTime(), 0.0);
  window.OrderOut();
}

}  // namespace
