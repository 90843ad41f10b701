// A plain progress bar: the part of its width from the minimum to the value, filled.
#pragma once

#include "Platform/UI/Color.h"
#include "Platform/UI/View.h"

namespace Platform::UI {

class ProgressIndicator : public View {
 public:
  explicit ProgressIndicator(const Rect& frame = Rect());

  double MinValue() const { return min_; }
  double MaxValue() const { return max_; }
  double DoubleValue() const { return value_; }
  void SetMinValue(double value);
  void SetMaxValue(double value);
  // Kept within the range.
  void SetDoubleValue(double value);
  // An indeterminate bar shows that work goes on without saying how much.
  bool IsIndeterminate() const { return indeterminate_; }
  void SetIndeterminate(bool indeterminate);
  // The filled part, in the view's coordinates.
  Rect FilledRect() const;

  void DrawRect(Canvas& canvas, const Rect& dirty) override;

 private:
  double min_ = 0;
  double max_ = 100;
  double value_ = 0;
  bool indeterminate_ = false;
};

}  // namespace Platform::UI
