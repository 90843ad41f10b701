/*
 * Draws a table of columns and rows whose values come from a data source at drawing time; only the
 * row count is kept, so ReloadData has to be called when it changes. Column widths, row height and
 * spacing feed Resize, which sets the size of the table and its header, and the same sums serve
 * drawing and hit testing. The table creates its header and gives it away to a scroll view, but
 * keeps a plain pointer to update it.
 */
#include "Platform/UI/TableView.h"

#include <algorithm>
#include <cmath>

#include "InterfaceThread.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/Window.h"

namespace Platform::UI {

namespace {

constexpr Color kHeaderFill = Color::Gray(0.92);
constexpr Color kHeaderLine = Color::Gray(0.7);
constexpr Color kSelection = Color::RGB(0.22, 0.46, 0.84);

}  // namespace

// Both cells exist from the start, and the setters ignore null, so drawing uses them unchecked.
TableColumn::TableColumn(std::string identifier, double width)
    : identifier_(std::move(identifier)),
      width_(width),
      header_(std::make_unique<TableHeaderCell>()),
      data_(std::make_unique<TextFieldCell>()) {}

// Never goes below minWidth_. A column not yet added has no table to tell.
void TableColumn::SetWidth(double width) {
  width_ = std::max(minWidth_, width);
  if (table_ != nullptr) {
    table_->Resize();
    // Asked for even after Resize: inside a wider clip the table keeps the clip's width, so its
    // frame may stay the same while the columns move.
    table_->SetNeedsDisplay();
    if (table_->HeaderView() != nullptr) table_->HeaderView()->SetNeedsDisplay();
  }
}

void TableColumn::SetHeaderCell(std::unique_ptr<TextFieldCell> cell) {
  if (!cell) return;
  header_ = std::move(cell);
  if (table_ != nullptr && table_->HeaderView() != nullptr) table_->HeaderView()->SetNeedsDisplay();
}

void TableColumn::SetDataCell(std::unique_ptr<TextFieldCell> cell) {
  if (!cell) return;
  data_ = std::move(cell);
  if (table_ != nullptr) table_->SetNeedsDisplay();
}

// Measures the header text alone, not the data; SetWidth still applies the minimum.
void TableColumn::SizeToFit() { SetWidth(header_->CellSize().width + 6); }

TableHeaderCell::TableHeaderCell(const std::string& text) : TextFieldCell(text) {
  SetFont(Font::System(Font::SmallSystemFontSize()));
}

void TableHeaderCell::DrawWithFrame(Canvas& canvas, const Rect& frame, View& view) {
  canvas.FillRect(frame, kHeaderFill);
  // The header view is flipped: the bottom edge is at MaxY.
  canvas.FillRect(Rect(frame.MaxX() - 1, frame.MinY() + 2, 1, frame.Height() - 4), kHeaderLine);
  canvas.FillRect(Rect(frame.MinX(), frame.MaxY() - 1, frame.Width(), 1), kHeaderLine);
  // Drawn last, over the fill and the lines.
  DrawInteriorWithFrame(canvas, frame, view);
}

// Holds a plain pointer to the table, which therefore has to outlive it or detach it. The width of
// 100 lasts until the first Resize.
TableHeaderView::TableHeaderView(TableView* table) : View(Rect(0, 0, 100, kHeight)), table_(table) {}

void TableHeaderView::DrawRect(Canvas& canvas, const Rect& dirty) {
  // Also covers the stretch to the right of the last column, where no cell draws.
  canvas.FillRect(dirty, kHeaderFill);
  const auto& columns = table_->TableColumns();
  for (size_t i = 0; i < columns.size(); ++i) {
    // Uses the table's own column positions, so headers stay above their columns whatever the
    // spacing.
    const Rect column = table_->RectOfColumn(static_cast<int>(i));
    const Rect frame(column.MinX(), 0, column.Width(), Bounds().Height());
    if (frame.MaxX() <= dirty.MinX() || frame.MinX() >= dirty.MaxX()) continue;
    columns[i]->HeaderCell()->DrawWithFrame(canvas, frame, *this);
  }
}

TableView::TableView(const Rect& frame) : View(frame) {
  ownedHeader_ = std::make_unique<TableHeaderView>(this);
  header_ = ownedHeader_.get();
}

// If ownedHeader_ is still set, the header was never given away and is freed along with the
// member.
TableView::~TableView() {
  // The header may live on in a scroll view: it must not reach back into a gone table.
  if (header_ != nullptr && !ownedHeader_) {
    header_->RemoveFromSuperview();
  }
}

// Gives the header away once; later calls return null. header_ stays set, so resizing and
// redrawing still reach the header in its new place.
std::unique_ptr<View> TableView::TakeHeaderView() { return std::move(ownedHeader_); }

void TableView::SetDataSource(TableDataSource* source) {
  source_ = source;
  ReloadData();
}

void TableView::ReloadData() {
  QV_UI_THREAD("TableView::ReloadData");
  // No source, or a negative count, means no rows.
  rows_ = source_ != nullptr ? std::max(0, source_->NumberOfRows(*this)) : 0;
  // The selection is kept by index, not by content: row 4 stays selected with five rows and is
  // dropped with four.
  if (selected_ >= rows_) selected_ = -1;
  Resize();
  SetNeedsDisplay();
}

// The column must not be null. The returned pointer stays good as more are added, since the vector
// moves only the owning pointers.
TableColumn* TableView::AddTableColumn(std::unique_ptr<TableColumn> column) {
  column->table_ = this;
  columns_.push_back(std::move(column));
  Resize();
  SetNeedsDisplay();
  if (header_ != nullptr) header_->SetNeedsDisplay();
  return columns_.back().get();
}

// The first match wins when identifiers repeat; null when there is none.
TableColumn* TableView::ColumnWithIdentifier(const std::string& identifier) const {
  for (const auto& column : columns_) {
    if (column->Identifier() == identifier) return column.get();
  }
  return nullptr;
}

void TableView::SetRowHeight(double height) {
  // The minimum of 1 keeps a zero height from making the row pitch, by which RowAtPoint and
  // drawing divide, zero.
  rowHeight_ = std::max(1.0, height);
  Resize();
  SetNeedsDisplay();
}

void TableView::SetIntercellSpacing(Size spacing) {
  spacing_ = spacing;
  Resize();
  SetNeedsDisplay();
}

void TableView::SetGridStyleMask(uint32_t mask) {
  gridStyle_ = mask;
  SetNeedsDisplay();
}

void TableView::SetGridColor(const Color& color) {
  if (color == gridColor_) return;  // also set from inside drawing: no redraw for nothing
  gridColor_ = color;
  SetNeedsDisplay();
}

void TableView::SetBackgroundColor(const Color& color) {
  background_ = color;
  SetNeedsDisplay();
}

// Each column and row brings its spacing: 3 rows of 17 with a spacing of 2 make 57. Inside a
// ClipView the table grows to fill it, so in a clip 200 high it becomes 200 and the area below the
// rows still gets background, grid and clicks.
void TableView::Resize() {
  double width = 0;
  for (const auto& column : columns_) width += column->Width() + spacing_.width;
  const View* clip = Superview();
  double height = rows_ * (rowHeight_ + spacing_.height);
  if (clip != nullptr && dynamic_cast<const ClipView*>(clip) != nullptr) {
    width = std::max(width, clip->Bounds().Width());
    height = std::max(height, clip->Bounds().Height());
  }
  SetFrameSize(Size{width, height});
  // The header gets the same width as the table, so both can scroll sideways equally far.
  if (header_ != nullptr) header_->SetFrameSize(Size{width, TableHeaderView::kHeight});
}

void TableView::ViewDidMoveToWindow() { Resize(); }

Rect TableView::RectOfRow(int row) const {
  const double pitch = rowHeight_ + spacing_.height;
  return Rect(0, row * pitch, Bounds().Width(), pitch);
}

// The rectangle includes the spacing: with widths of 100 and 50 and a spacing of 3, column 1
// starts at 103 and is 53 wide. An index out of range gives a width of 0.
Rect TableView::RectOfColumn(int column) const {
  double x = 0;
  for (int i = 0; i < column && static_cast<size_t>(i) < columns_.size(); ++i) x += columns_[i]->Width() + spacing_.width;
  const double width = column >= 0 && static_cast<size_t>(column) < columns_.size() ? columns_[column]->Width() + spacing_.width : 0;
  return Rect(x, 0, width, Bounds().Height());
}

// Half of the spacing goes to each side, so that column's cell starts at 104.5 and is 50 wide.
Rect TableView::FrameOfCell(int column, int row) const {
  const Rect c = RectOfColumn(column), r = RectOfRow(row);
  return Rect(c.MinX() + spacing_.width / 2, r.MinY() + spacing_.height / 2, c.Width() - spacing_.width, rowHeight_);
}

int TableView::RowAtPoint(Point point) const {
  const double pitch = rowHeight_ + spacing_.height;
  // Tested before the cast, which cuts towards zero and would turn a point just above the table
  // into row 0.
  if (point.y < 0) return -1;
  const int row = static_cast<int>(point.y / pitch);
  return row < rows_ ? row : -1;
}

int TableView::ColumnAtPoint(Point point) const {
  double x = 0;
  for (size_t i = 0; i < columns_.size(); ++i) {
    const double width = columns_[i]->Width() + spacing_.width;
    // The left edge belongs to the column and the right edge to the next one, so no point matches
    // two.
    if (point.x >= x && point.x < x + width) return static_cast<int>(i);
    x += width;
  }
  return -1;
}

// A row past the end clears the selection. Only the old and the new row are redrawn.
void TableView::SelectRow(int row) {
  if (row >= rows_) row = -1;
  if (row == selected_) return;
  if (selected_ >= 0) SetNeedsDisplayInRect(RectOfRow(selected_));
  selected_ = row;
  if (row >= 0) SetNeedsDisplayInRect(RectOfRow(row));
}

void TableView::DrawBackgroundInClipRect(Canvas& canvas, const Rect& clip) { canvas.FillRect(clip, background_); }

void TableView::DrawGridInClipRect(Canvas& canvas, const Rect& clip) {
  if (gridStyle_ == kGridNone) return;
  const double pitch = rowHeight_ + spacing_.height;
  if (gridStyle_ & kGridHorizontal) {
    // Not limited by rows_, so the lines go on below the last row. With a pitch of 20 and a clip
    // from 30 to 70 it takes rows 1 to 3 and puts lines at 39, 59 and 79, the last unit of each
    // row.
    for (int row = static_cast<int>(clip.MinY() / pitch); row * pitch < clip.MaxY(); ++row) {
      canvas.FillRect(Rect(clip.MinX(), (row + 1) * pitch - 1, clip.Width(), 1), gridColor_);
    }
  }
  if (gridStyle_ & kGridVertical) {
    double x = 0;
    for (const auto& column : columns_) {
      x += column->Width() + spacing_.width;
      if (x - 1 >= clip.MinX() && x - 1 < clip.MaxX()) canvas.FillRect(Rect(x - 1, clip.MinY(), 1, clip.Height()), gridColor_);
    }
  }
}

void TableView::DrawCell(Canvas& canvas, TableColumn& column, int row, const Rect& cellFrame) {
  if (source_ == nullptr) return;
  const CellValue value = source_->ObjectValue(*this, column, row);
  if (const auto* image = std::get_if<ImageRef>(&value)) {
    if (*image) {
      const Size size = (*image)->GetSize();
      // Centred, then rounded down to whole units: a middle of 50 and a width of 15 give 42
      // instead of 42.5.
      canvas.DrawImageAt(**image, Point{std::floor(cellFrame.MidX() - size.width / 2),
                                        std::floor(cellFrame.MidY() - size.height / 2)});
    }
    return;
  }
  // One cell serves all rows of the column; its value is replaced just before each drawing and
  // afterwards is that of the last cell drawn.
  TextFieldCell& cell = *column.DataCell();
  if (const auto* text = std::get_if<std::string>(&value)) {
    cell.SetStringValue(*text);
  } else if (const auto* attributed = std::get_if<AttributedString>(&value)) {
    cell.SetAttributedStringValue(*attributed);
  } else {
    // Drawing here would repeat the text left over from another row.
    return;
  }
  cell.DrawWithFrame(canvas, cellFrame, *this);
}

void TableView::DrawRect(Canvas& canvas, const Rect& dirty) {
  // Back to front: background, grid, selection, cells. The selection thus covers the grid lines of
  // its row.
  DrawBackgroundInClipRect(canvas, dirty);
  DrawGridInClipRect(canvas, dirty);
  if (rows_ == 0 || columns_.empty()) return;
  const double pitch = rowHeight_ + spacing_.height;
  const int first = std::max(0, static_cast<int>(dirty.MinY() / pitch));
  // With a pitch of 20, a dirty area from 30 to 60 gives rows 1 to 2; row 3 only touches the edge
  // and is left out.
  const int last = std::min(rows_ - 1, static_cast<int>(std::ceil(dirty.MaxY() / pitch)) - 1);
  // With nothing selected, -1 is below first and the test fails.
  if (selected_ >= first && selected_ <= last) canvas.FillRect(RectOfRow(selected_).Intersection(dirty), kSelection);
  for (size_t c = 0; c < columns_.size(); ++c) {
    const Rect column = RectOfColumn(static_cast<int>(c));
    if (column.MaxX() <= dirty.MinX() || column.MinX() >= dirty.MaxX()) continue;
    for (int row = first; row <= last; ++row) {
      DrawCell(canvas, *columns_[c], row, FrameOfCell(static_cast<int>(c), row));
    }
  }
}

void TableView::MouseDown(const Event& event) {
  // A click outside the rows yields -1 and clears the selection.
  SelectRow(RowAtPoint(ConvertPointFrom(event.location, nullptr)));
}

}  // namespace Platform::UI
