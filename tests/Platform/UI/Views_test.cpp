// The layer's larger views: a table asks its data source only for the rows it draws and scrolls
// under its header; a text view grows with its text, opens links and takes broken text; a web
// view reports its loads later, as a real one does; the workspace opens only harmless URLs.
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
