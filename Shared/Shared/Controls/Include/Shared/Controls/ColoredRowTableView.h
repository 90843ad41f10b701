// A table whose every row is painted in a colour its data source chooses, under a brown grid.
#pragma once

#include <optional>

#include "Platform/UI/Color.h"
#include "Platform/UI/TableView.h"

// What a data source answers for the colour of a row. A data source that does not take this on
// answers the default colour for every row, as if it did; answering nothing (nullopt) gives white
// even rows and light blue odd ones.
class ColoredRowCategory {
 public:
  static constexpr Platform::UI::Color kDefaultRowColor = Platform::UI::Color::RGB(0.8118, 0.7137, 0.4863, 1.0);
  virtual ~ColoredRowCategory() = default;
  virtual std::optional<Platform::UI::Color> tableViewColorForRow(Platform::UI::TableView& /*table*/, int /*row*/) {
    return kDefaultRowColor;
  }
};

class ColoredRowTableView : public Platform::UI::TableView {
 public:
  static constexpr Platform::UI::Color kGridColor = Platform::UI::Color::RGB(0.5294, 0.4235, 0.2157, 1.0);
  static constexpr Platform::UI::Color kOddRowColor = Platform::UI::Color::RGB(0.929, 0.953, 0.996, 1.0);

  explicit ColoredRowTableView(const Platform::UI::Rect& frame = Platform::UI::Rect());

  // The data source's colour for the row (its default when it does not choose).
  std::optional<Platform::UI::Color> ColorForRow(int row);
  void DrawBackgroundInClipRect(Platform::UI::Canvas& canvas, const Platform::UI::Rect& clip) override;
};
