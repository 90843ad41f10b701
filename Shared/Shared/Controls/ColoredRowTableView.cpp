#include "Shared/Controls/ColoredRowTableView.h"

#include <cmath>

using Platform::UI::Canvas;
using Platform::UI::Color;
using Platform::UI::Rect;

// The grid colour is set again with every background drawn; set here first, so that the first
// drawing does not change it (which would ask for the whole table again).
ColoredRowTableView::ColoredRowTableView(const Rect& frame) : TableView(frame) { SetGridColor(kGridColor); }

std::optional<Color> ColoredRowTableView::ColorForRow(int row) {
  auto* source = dynamic_cast<ColoredRowCategory*>(DataSource());
  // Every object answers the question: one that does not choose gets the default colour.
  if (source == nullptr) return ColoredRowCategory::kDefaultRowColor;
  return source->tableViewColorForRow(*this, row);
}

void ColoredRowTableView::DrawBackgroundInClipRect(Canvas& canvas, const Rect& clip) {
  SetGridColor(kGridColor);
  canvas.FillRect(clip, Color::White());
  const double pitch = RowHeight() + IntercellSpacing().height;
  const Rect visible = VisibleRect();
  for (double y = std::trunc(clip.MinY() / pitch) * pitch; y < clip.MaxY(); y += pitch) {
    const Rect strip = Rect(visible.MinX(), y, visible.Width(), pitch).Intersection(clip);
    const int row = static_cast<int>((y + pitch * 0.5) / pitch);
    const std::optional<Color> color = ColorForRow(row);
    canvas.FillRect(strip, color ? *color : (row % 2 != 0 ? kOddRowColor : Color::White()));
  }
}
