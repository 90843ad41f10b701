// The layer's larger views: a table asks its data source only for the rows it draws and scrolls
// under its header; a text view grows with its text, opens links and takes broken text; a web
// view reports its loads later, as a real one does, and draws the text of a local page with its
// paragraphs; a table wider than its scroll view scrolls sideways with its header; a window
// appears wholly on the screen; the workspace opens only harmless URLs.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Platform/UI/Button.h"
#include "Platform/UI/ProgressIndicator.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/TextView.h"
#include "Platform/UI/WebView.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/Workspace.h"
#include "support/InterfaceTesting.h"
#include "support/TempDir.h"

using namespace Platform::UI;
using QuorvaneTest::Probe;

namespace {

class Rows : public TableDataSource {
 public:
  int NumberOfRows(TableView&) override { return count; }
  CellValue ObjectValue(TableView&, TableColumn& column, int row) override {
    asked.insert(row);
    if (column.Identifier() == "picture") return picture;
    return column.Identifier() + " " + std::to_string(row);
  }
  int count = 1000;
  std::set<int> asked;
  ImageRef picture;
};

class Views : public ::testing::Test {
 protected:
  void SetUp() override { QuorvaneTest::HeadlessApp(); }
};

TEST_F(Views, ATableAsksOnlyForTheRowsItDrawsAndScrollsUnderItsHeader) {
  Window window(Rect(0, 0, 400, 217));
  auto* scroll = window.ContentView()->Add(std::make_unique<ScrollView>(Rect(0, 0, 400, 217)));
  auto* table = scroll->SetDocument(std::make_unique<TableView>());
  table->AddTableColumn(std::make_unique<TableColumn>("name", 200))->SetTitle("Name");
  table->AddTableColumn(std::make_unique<TableColumn>("picture", 100));
  Rows rows;
  rows.picture = Image::Blank(8, 8);
  rows.picture->Draw([](Canvas& c) { c.FillRect(Rect(0, 0, 8, 8), Color::RGB(1, 0, 1)); });
  table->SetDataSource(&rows);
  ASSERT_NE(scroll->HeaderView(), nullptr);
  // 200 points under a 17-point header: rows of 18 points, 11 and a bit of the twelfth.
  const double pitch = table->RowHeight() + table->IntercellSpacing().height;
  ASSERT_EQ(pitch, 18);
  ImageRef shot = window.Snapshot();
  EXPECT_EQ(*rows.asked.begin(), 0);
  EXPECT_EQ(*rows.asked.rbegin(), 11);
  // Row 0's picture, centred in its cell just under the header.
  const Rect cell = table->FrameOfCell(1, 0);
  EXPECT_COLOR_NEAR(Probe(shot, cell.MidX(), 200 - cell.MidY()), Color::RGB(1, 0, 1));

  rows.asked.clear();
  scroll->ScrollToPoint(Point{0, 500 * pitch});
  shot = window.Snapshot();
  EXPECT_EQ(*rows.asked.begin(), 500);
  EXPECT_LE(*rows.asked.rbegin(), 512);
  EXPECT_EQ(table->RowAtPoint(Point{10, scroll->DocumentVisibleRect().MinY() + 1}), 500);
  // A click on a visible row selects it.
  QuorvaneTest::Click(window, Point{50, 200 - pitch * 2 - 5});
  QuorvaneTest::Settle();
  EXPECT_EQ(table->SelectedRow(), 502);
  // Fewer rows: the table shrinks and the selection that no longer exists goes.
  rows.count = 3;
  table->ReloadData();
  EXPECT_EQ(table->SelectedRow(), -1);
  EXPECT_DOUBLE_EQ(scroll->VerticalScrollerPosition(), 1);
}

TEST_F(Views, ATextViewGrowsWithItsTextAndOpensItsLinks) {
  Window window(Rect(0, 0, 300, 100));
  auto* scroll = window.ContentView()->Add(std::make_unique<ScrollView>(Rect(0, 0, 300, 100)));
  auto* text = scroll->SetDocument(std::make_unique<TextView>(Rect(0, 0, 285, 100)));
  text->Append("first line\n");
  const double one = text->LayoutHeight();
  for (int i = 0; i < 50; ++i) text->Append("line " + std::to_string(i) + "\n");
  EXPECT_GT(text->LayoutHeight(), one * 20);
  EXPECT_GE(text->Frame().Height(), text->LayoutHeight() - 1);
  text->ScrollToEndOfDocument();
  EXPECT_DOUBLE_EQ(scroll->VerticalScrollerPosition(), 1);

  std::string opened;
  text->SetLinkHandler([&](const std::string& url) { opened = url; });
  text->SetString("");
  AttributedString linked("see ");
  TextAttributes link;
  link.link = "https://example.org/notes";
  link.underline = Underline::Single;
  linked.Append("the notes", link);
  text->SetAttributedString(linked);
  scroll->ScrollToTop();
  // The link's text starts after "see ": a click a little into it, on the first line.
  const double x = TextView::kInset + AttributedString("see ").Measure().width + 10;
  const Point inWindow = text->ConvertPointTo(Point{x, TextView::kInset + 5}, nullptr);
  QuorvaneTest::Click(window, inWindow);
  QuorvaneTest::Settle();
  EXPECT_EQ(opened, "https://example.org/notes");

  // Broken UTF-8 from outside is shown with replacement characters, not dropped or crashed on.
  text->SetString(std::string("peer \xff\xfe said hi"));
  EXPECT_NE(text->String().find("said hi"), std::string::npos);
  EXPECT_GT(text->LayoutHeight(), 0);
}

TEST_F(Views, AWebViewReportsItsLoadsLaterAndHandsNewWindowsToItsDelegate) {
  struct Delegate : WebViewDelegate {
    std::string log;
    void WebViewDidCommitLoad(WebView&, const std::string& url) override { log += "commit " + url + ";"; }
    void WebViewDidFinishLoad(WebView&, const std::string& url) override { log += "finish " + url + ";"; }
    bool WebViewShouldNavigate(WebView&, const std::string& url) override { return url.rfind("file:", 0) == 0; }
    void WebViewNewWindowRequested(WebView&, const std::string& url) override { log += "window " + url + ";"; }
  } delegate;
  Window window(Rect(0, 0, 300, 200));
  auto* web = window.ContentView()->Add(std::make_unique<WebView>(Rect(0, 0, 300, 200)));
  web->SetDelegate(&delegate);
  web->LoadURL("file:///notes.html?enUS");
  EXPECT_EQ(delegate.log, "");  // never from inside the call
  QuorvaneTest::Settle();
  EXPECT_EQ(delegate.log, "commit file:///notes.html?enUS;finish file:///notes.html?enUS;");
  delegate.log.clear();
  web->Navigate("https://elsewhere.example/");
  web->RequestNewWindow("https://elsewhere.example/new");
  QuorvaneTest::Settle();
  EXPECT_EQ(delegate.log, "window https://elsewhere.example/new;");
  EXPECT_EQ(web->URL(), "file:///notes.html?enUS");
  EXPECT_DOUBLE_EQ(web->VerticalScrollPosition(), 1);  // nothing to scroll
  web->SetDocumentHeight(1200);
  web->ScrollToTop();
  EXPECT_DOUBLE_EQ(web->VerticalScrollPosition(), 0);
  web->ScrollBy(1000);
  EXPECT_DOUBLE_EQ(web->VerticalScrollPosition(), 1);
}

TEST_F(Views, AWebViewDrawsTheTextOfALocalPageWithItsParagraphs) {
  QuorvaneTest::TempDir dir;
  const std::string page = dir.Path() + "/Notes page.html";
  QuorvaneTest::WriteWholeFile(page,
                               "<html><head><title>Hidden</title><style>p { color: red }</style></head><body>"
                               "<h1>Release&nbsp;2.0</h1><p>Fixes &amp; changes,\n   <a href=\"https://x.example/\">more</a>."
                               "<script>document.write('no')</script><!-- <p>gone</p> --><p>Second&#33;</p></body></html>");
  Window window(Rect(0, 0, 300, 200));
  auto* web = window.ContentView()->Add(std::make_unique<WebView>(Rect(0, 0, 300, 200)));
  web->LoadURL("file://" + dir.Path() + "/Notes%20page.html?enUS");
  EXPECT_EQ(web->PageText().Text(), "Release\xc2\xa0" "2.0\n\nFixes & changes, more.\n\nSecond!");
  EXPECT_EQ(web->PageText().AttributesAt(web->PageText().Text().find("more")).link, "https://x.example/");
  // Dark text in the top lines of the view, white paper below them.
  ImageRef shot = QuorvaneTest::Shot(window, "web-view-page");
  int inked = 0;
  for (double x = 4; x < 200; x += 1) {
    for (double y = 150; y < 196; y += 1) inked += Probe(shot, x, y).red < 0.5 ? 1 : 0;
  }
  EXPECT_GT(inked, 40);
  for (double y = 2; y < 100; y += 7) EXPECT_COLOR_NEAR(Probe(shot, 150, y), Color::White());
  // Neither a page that is missing nor one of another scheme leaves text behind.
  web->LoadURL("file://" + dir.Path() + "/missing.html");
  EXPECT_TRUE(web->PageText().Empty());
  web->LoadURL("https://x.example/notes.html");
  EXPECT_TRUE(web->PageText().Empty());
}

TEST_F(Views, ATableWiderThanItsScrollViewScrollsSidewaysWithItsHeader) {
  Window window(Rect(0, 0, 300, 200));
  auto* scroll = window.ContentView()->Add(std::make_unique<ScrollView>(Rect(0, 0, 300, 200)));
  scroll->SetHasHorizontalScroller(true);
  auto* table = scroll->SetDocument(std::make_unique<TableView>());
  for (int i = 0; i < 5; ++i) table->AddTableColumn(std::make_unique<TableColumn>("c" + std::to_string(i), 100));
  Rows rows;
  rows.count = 3;
  table->SetDataSource(&rows);
  window.Display();
  const Rect knob = scroll->HorizontalKnobRect();
  ASSERT_FALSE(knob.IsEmpty());
  EXPECT_LT(knob.Width(), scroll->HorizontalScrollerRect().Width() * 0.6);  // 285 of some 505 points
  EXPECT_DOUBLE_EQ(scroll->HorizontalScrollerPosition(), 0);
  // A click in the track right of the knob pages there; the header follows the rows.
  QuorvaneTest::Click(window, Point{290 - 15 - 4, 7});
  QuorvaneTest::Settle();
  EXPECT_GT(scroll->HorizontalScrollerPosition(), 0.3);
  EXPECT_DOUBLE_EQ(scroll->HeaderView()->Superview()->Bounds().MinX(), scroll->ContentView()->Bounds().MinX());
  ImageRef shot = QuorvaneTest::Shot(window, "table-scrolled-sideways");
  EXPECT_COLOR_NEAR(Probe(shot, scroll->HorizontalKnobRect().MidX(), 7), Color::Gray(0.62));
}

TEST_F(Views, AWindowAppearsWhollyOnTheScreen) {
  const Rect screen = QuorvaneTest::HeadlessApp().ScreenFrame();
  struct Case {
    Rect content;
    Point expectedOrigin;  // of the content
  } cases[] = {
      {Rect(10, 10 - 480, 640, 480), Point{10, 0}},                                      // below the bottom edge
      {Rect(screen.MaxX() - 100, 300, 640, 480), Point{screen.MaxX() - 640, 300}},        // off the right edge
      {Rect(-50, screen.MaxY() - 100, 300, 200), Point{0, screen.MaxY() - 22 - 200}},    // above the top edge
      {Rect(100, 100, 300, screen.Height() + 50), Point{100, screen.MaxY() - 22 - screen.Height() - 50}},  // top first
      {Rect(100, 100, 300, 200), Point{100, 100}},                                        // already on it
  };
  for (const Case& c : cases) {
    Window window(c.content);
    window.OrderFront();
    EXPECT_EQ(window.ContentRect().origin, c.expectedOrigin) << c.content.MinX() << "," << c.content.MinY();
    // Moved off again while shown, it comes back.
    window.SetFrameOrigin(Point{screen.MaxX(), screen.MaxY()});
    EXPECT_LE(window.Frame().MaxX(), screen.MaxX());
    EXPECT_LE(window.Frame().MaxY(), screen.MaxY());
    window.OrderOut();
  }
}

TEST_F(Views, ACheckBoxTogglesOnEachClickAndAProgressBarFillsToItsValue) {
  Window window(Rect(0, 0, 300, 100));
  window.MakeKeyAndOrderFront();
  auto* check = window.ContentView()->Add(std::make_unique<Button>(Rect(10, 60, 10, 10), ButtonType::Switch));
  check->SetTitle("Enable peer-to-peer");
  check->SizeToFit();
  std::vector<int> states;
  check->SetAction([&](Control* sender) { states.push_back(static_cast<Button*>(sender)->State()); });
  const Point on{check->Frame().MinX() + 7, check->Frame().MidY()};
  QuorvaneTest::Click(window, on);
  QuorvaneTest::Click(window, on);
  QuorvaneTest::Settle();
  EXPECT_EQ(states, (std::vector<int>{1, 0}));
  auto* bar = window.ContentView()->Add(std::make_unique<ProgressIndicator>(Rect(10, 10, 202, 20)));
  bar->SetMaxValue(1000);
  bar->SetDoubleValue(250);
  EXPECT_EQ(bar->FilledRect(), Rect(1, 1, 50, 18));
  bar->SetDoubleValue(5000);  // kept within the range
  EXPECT_DOUBLE_EQ(bar->DoubleValue(), 1000);
  const ImageRef shot = QuorvaneTest::Shot(window, "progress-indicator");
  EXPECT_COLOR_NEAR(Probe(shot, 200, 20), Color::RGB(0.25, 0.5, 0.9));
}

TEST_F(Views, TheWorkspaceOpensOnlyHarmlessURLs) {
  Workspace::ClearOpenedURLs();
  EXPECT_TRUE(Workspace::OpenURL("https://support.example/faq"));
  EXPECT_TRUE(Workspace::OpenURL("mailto:help@example.org"));
  for (const char* bad : {"javascript:alert(1)", "-rf", "https://a b", "http://x\n--y", "", "relative/path"}) {
    EXPECT_FALSE(Workspace::OpenURL(bad)) << bad;
  }
  EXPECT_EQ(Workspace::OpenedURLs(), (std::vector<std::string>{"https://support.example/faq", "mailto:help@example.org"}));
}

}  // namespace
