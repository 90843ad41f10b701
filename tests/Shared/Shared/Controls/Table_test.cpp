// The coloured-row table and the bordered header cell, drawn headless and probed: every row tan
// for a data source that chooses nothing, white and light blue rows for one that answers nil,
// its own colours otherwise; a redraw that starts in the middle of a row paints that row's strip;
// the header cell's right line only with a title, and its bottom line always.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "Platform/UI/ScrollView.h"
#include "Platform/UI/Window.h"
#include "Shared/Controls/ColoredRowTableView.h"
#include "Shared/Controls/QVTextFieldCell.h"
#include "support/InterfaceTesting.h"

using namespace Platform::UI;
using QuorvaneTest::Probe;

namespace {

constexpr Color kTan = Color::RGB(0.8118, 0.7137, 0.4863);
constexpr Color kLightBlue = Color::RGB(0.929, 0.953, 0.996);
constexpr Color kBorder = Color::RGB(0.6, 0.4941, 0.2784);
constexpr Color kHeaderFill = Color::RGB(0.8118, 0.7137, 0.4863);

// Rows and no colours of its own.
class Plain : public TableDataSource {
 public:
  int NumberOfRows(TableView&) override { return 40; }
  CellValue ObjectValue(TableView&, TableColumn&, int) override { return std::monostate(); }
};

// Answers each row's colour from a table, nil where it has none.
class Painted : public Plain, public ColoredRowCategory {
 public:
  std::optional<Color> tableViewColorForRow(TableView&, int row) override {
    auto it = colors.find(row);
    if (it == colors.end()) return std::nullopt;
    return it->second;
  }
  std::map<int, Color> colors;
};

class Table : public ::testing::Test {
 protected:
  void SetUp() override {
    QuorvaneTest::HeadlessApp();
    window = std::make_unique<Window>(Rect(0, 0, 300, 217));
    scroll = window->ContentView()->Add(std::make_unique<ScrollView>(Rect(0, 0, 300, 217)));
    table = scroll->SetDocument(std::make_unique<ColoredRowTableView>());
    column = table->AddTableColumn(std::make_unique<TableColumn>("connection", 120));
    table->AddTableColumn(std::make_unique<TableColumn>("done", 60));
  }
  // The colour in the middle of a row, in a column without cells drawn.
  Color RowColor(const ImageRef& shot, int row) {
    const double pitch = table->RowHeight() + table->IntercellSpacing().height;
    return Probe(shot, 250, 200 - (row + 0.5) * pitch);
  }
  std::unique_ptr<Window> window;
  ScrollView* scroll = nullptr;
  ColoredRowTableView* table = nullptr;
  TableColumn* column = nullptr;
};

TEST_F(Table, ADataSourceThatChoosesNoColourGetsTanRows) {
  Plain source;
  table->SetDataSource(&source);
  const ImageRef shot = QuorvaneTest::Shot(*window, "rows-tan");
  for (int row : {0, 1, 2, 7}) EXPECT_COLOR_NEAR(RowColor(shot, row), kTan);
  EXPECT_EQ(table->GridColor(), ColoredRowTableView::kGridColor);
}

TEST_F(Table, NilColoursGiveWhiteEvenAndLightBlueOddRowsAndOwnColoursWin) {
  Painted source;
  source.colors[3] = Color::RGB(0.9, 0.2, 0.2);
  table->SetDataSource(&source);
  const ImageRef shot = QuorvaneTest::Shot(*window, "rows-painted");
  EXPECT_COLOR_NEAR(RowColor(shot, 0), Color::White());
  EXPECT_COLOR_NEAR(RowColor(shot, 1), kLightBlue);
  EXPECT_COLOR_NEAR(RowColor(shot, 2), Color::White());
  EXPECT_COLOR_NEAR(RowColor(shot, 3), Color::RGB(0.9, 0.2, 0.2));
  // Scrolled: the colours follow the rows, not the screen.
  const double pitch = table->RowHeight() + table->IntercellSpacing().height;
  scroll->ScrollToPoint(Point{0, pitch});
  const ImageRef moved = QuorvaneTest::Shot(*window, "rows-scrolled");
  EXPECT_COLOR_NEAR(RowColor(moved, 0), kLightBlue);
  EXPECT_COLOR_NEAR(RowColor(moved, 2), Color::RGB(0.9, 0.2, 0.2));
}

TEST_F(Table, ARedrawFromTheMiddleOfARowPaintsThatRowsStrip) {
  Painted source;
  table->SetDataSource(&source);
  window->DisplayIfNeeded();
  const double pitch = table->RowHeight() + table->IntercellSpacing().height;
  source.colors[2] = Color::RGB(0, 0, 1);
  source.colors[3] = Color::RGB(0, 1, 0);
  source.colors[5] = Color::RGB(1, 0, 1);
  // From half-way down row 2 to half-way down row 3.
  table->SetNeedsDisplayInRect(Rect(0, 2.5 * pitch, table->Bounds().Width(), pitch));
  const ImageRef shot = QuorvaneTest::Shot(*window, "rows-partial");
  const auto at = [&](double y) { return Probe(shot, 250, 200 - y); };
  EXPECT_COLOR_NEAR(at(2.75 * pitch), Color::RGB(0, 0, 1));  // row 2's lower half: its new colour
  EXPECT_COLOR_NEAR(at(2.25 * pitch), Color::White());       // its upper half was not redrawn
  EXPECT_COLOR_NEAR(at(3.25 * pitch), Color::RGB(0, 1, 0));
  EXPECT_COLOR_NEAR(at(3.75 * pitch), kLightBlue);
  EXPECT_COLOR_NEAR(at(5.5 * pitch), kLightBlue);  // row 5 is outside the redraw
}

TEST_F(Table, TheHeaderCellDrawsItsRightLineOnlyWithATitleAndItsBottomLineAlways) {
  Painted source;
  table->SetDataSource(&source);
  for (const auto& c : table->TableColumns()) {
    auto cell = std::make_unique<QVTextFieldCell>(c->Identifier() == "connection" ? "Connection" : "");
    EXPECT_FALSE(cell->borderColor());
    cell->setBorderColor(kBorder);
    cell->SetDrawsBackground(true);
    cell->SetBackgroundColor(kHeaderFill);
    cell->SetTextColor(Color::RGB(0.1451, 0.0667, 0.0588));
    c->SetHeaderCell(std::move(cell));
  }
  const ImageRef shot = QuorvaneTest::Shot(*window, "header");
  // The header row is the window's top 17 points; the first column spans 0 to 123.
  const Rect first = table->RectOfColumn(0), second = table->RectOfColumn(1);
  const auto lineAt = [&](double x) {
    // Without anti-aliasing the one-point line falls on one of the two columns at its edge.
    const Color a = Probe(shot, x - 1, 208), b = Probe(shot, x, 208);
    return QuorvaneTest::Near(a, kBorder) || QuorvaneTest::Near(b, kBorder);
  };
  EXPECT_TRUE(lineAt(first.MaxX() - 1));    // titled: the right line
  EXPECT_FALSE(lineAt(second.MaxX() - 1));  // no title: none
  EXPECT_COLOR_NEAR(Probe(shot, first.MidX() + 40, 208), kHeaderFill);
  // The bottom line, under both cells.
  const auto bottomAt = [&](double x) {
    return QuorvaneTest::Near(Probe(shot, x, 200), kBorder) || QuorvaneTest::Near(Probe(shot, x, 201), kBorder);
  };
  EXPECT_TRUE(bottomAt(first.MidX()));
  EXPECT_TRUE(bottomAt(second.MidX()));
}

}  // namespace
