// A table: rows of cells under named columns, asked of a data source as they are drawn, usually
// the document of a scroll view (which shows the header row above it). Only the rows in the
// dirty part are asked for and drawn. The background (drawn first, under the cells) and the
// grid come from DrawBackgroundInClipRect and DrawGridInClipRect, which a subclass may replace.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "Platform/UI/AttributedString.h"
#include "Platform/UI/Color.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/TextFieldCell.h"
#include "Platform/UI/View.h"

namespace Platform::UI {

class TableView;

// What a cell shows: nothing, a text (in the column's cell font and colour), an attributed text,
// or a picture (centred).
using CellValue = std::variant<std::monostate, std::string, AttributedString, ImageRef>;

class TableColumn {
 public:
  explicit TableColumn(std::string identifier, double width = 100);

  const std::string& Identifier() const { return identifier_; }
  double Width() const { return width_; }
  void SetWidth(double width);
  double MinWidth() const { return minWidth_; }
  void SetMinWidth(double width) { minWidth_ = width; }
  // The header's title is its header cell's value.
  std::string Title() const { return header_->StringValue(); }
  void SetTitle(const std::string& title) { header_->SetStringValue(title); }
  TextFieldCell* HeaderCell() const { return header_.get(); }
  void SetHeaderCell(std::unique_ptr<TextFieldCell> cell);
  // The cell that draws this column's values.
  TextFieldCell* DataCell() const { return data_.get(); }
  void SetDataCell(std::unique_ptr<TextFieldCell> cell);
  // Width to what the header's title needs.
  void SizeToFit();
  TableView* GetTableView() const { return table_; }

 private:
  friend class TableView;
  std::string identifier_;
  double width_;
  double minWidth_ = 10;
  std::unique_ptr<TextFieldCell> header_;
  std::unique_ptr<TextFieldCell> data_;
  TableView* table_ = nullptr;
};

class TableDataSource {
 public:
  virtual ~TableDataSource() = default;
  virtual int NumberOfRows(TableView& table) = 0;
  virtual CellValue ObjectValue(TableView& table, TableColumn& column, int row) = 0;
};

// The header row of a table: each column's header cell across its width.
class TableHeaderView : public View {
 public:
  static constexpr double kHeight = 17;
  explicit TableHeaderView(TableView* table);
  bool IsFlipped() const override { return true; }
  void DrawRect(Canvas& canvas, const Rect& dirty) override;

 private:
  TableView* table_;
};

// The cell that draws a column header unless another is set: a light bar with dividing lines.
class TableHeaderCell : public TextFieldCell {
 public:
  explicit TableHeaderCell(const std::string& text = "");
  void DrawWithFrame(Canvas& canvas, const Rect& frame, View& view) override;
};

enum GridStyle : uint32_t { kGridNone = 0, kGridHorizontal = 1, kGridVertical = 2 };

class TableView : public View {
 public:
  explicit TableView(const Rect& frame = Rect());
  ~TableView() override;

  void SetDataSource(TableDataSource* source);
  TableDataSource* DataSource() const { return source_; }
  // Asks the data source again for the number of rows and redraws.
  void ReloadData();
  int NumberOfRows() const { return rows_; }

  TableColumn* AddTableColumn(std::unique_ptr<TableColumn> column);
  const std::vector<std::unique_ptr<TableColumn>>& TableColumns() const { return columns_; }
  TableColumn* ColumnWithIdentifier(const std::string& identifier) const;

  double RowHeight() const { return rowHeight_; }
  void SetRowHeight(double height);
  Size IntercellSpacing() const { return spacing_; }
  void SetIntercellSpacing(Size spacing);
  uint32_t GridStyleMask() const { return gridStyle_; }
  void SetGridStyleMask(uint32_t mask);
  Color GridColor() const { return gridColor_; }
  void SetGridColor(const Color& color);
  Color BackgroundColor() const { return background_; }
  void SetBackgroundColor(const Color& color);

  // The header row, made with the table; a scroll view shows it above the rows. Null once the
  // scroll view holds it (HeaderView then still answers it).
  std::unique_ptr<View> TakeHeaderView();
  TableHeaderView* HeaderView() const { return header_; }

  // Rows and columns in the table's (flipped) coordinates: row r spans r * pitch to (r + 1) *
  // pitch, the pitch being the row height plus the vertical spacing.
  Rect RectOfRow(int row) const;
  Rect RectOfColumn(int column) const;
  Rect FrameOfCell(int column, int row) const;
  // -1 outside the rows.
  int RowAtPoint(Point point) const;
  int ColumnAtPoint(Point point) const;

  int SelectedRow() const { return selected_; }
  void SelectRow(int row);  // -1 clears

  bool IsFlipped() const override { return true; }
  void DrawRect(Canvas& canvas, const Rect& dirty) override;
  void MouseDown(const Event& event) override;
  // The background under the rows; the standard one fills the clip with the background colour.
  virtual void DrawBackgroundInClipRect(Canvas& canvas, const Rect& clip);
  virtual void DrawGridInClipRect(Canvas& canvas, const Rect& clip);
  // One cell's value, drawn by the column's data cell (pictures centred).
  virtual void DrawCell(Canvas& canvas, TableColumn& column, int row, const Rect& cellFrame);

 protected:
  void ViewDidMoveToWindow() override;

 private:
  friend class TableColumn;
  void Resize();  // the frame's height from the rows, its width from the columns

  TableDataSource* source_ = nullptr;
  std::vector<std::unique_ptr<TableColumn>> columns_;
  std::unique_ptr<TableHeaderView> ownedHeader_;
  TableHeaderView* header_ = nullptr;
  int rows_ = 0;
  double rowHeight_ = 16;
  Size spacing_{3, 2};
  uint32_t gridStyle_ = kGridNone;
  Color gridColor_ = Color::Gray(0.75);
  Color background_ = Color::White();
  int selected_ = -1;
};

}  // namespace Platform::UI
