// A pop-up button: shows the selected item of a list; a press opens the list below it, and the
// item under the mouse at the release becomes the selection and sends the action. While it is
// the first responder the arrow keys move the selection.
#pragma once

#include <string>
#include <vector>

#include "Platform/UI/Control.h"

namespace Platform::UI {

class PopUpButton : public Control {
 public:
  static constexpr double kItemHeight = 20;

  explicit PopUpButton(const Rect& frame = Rect());

  void AddItem(const std::string& title);
  void RemoveAllItems();
  size_t ItemCount() const { return items_.size(); }
  const std::string& ItemTitle(size_t index) const;
  // -1 when empty.
  int IndexOfSelectedItem() const { return selected_; }
  // Out-of-range indexes are ignored. Sends no action.
  void SelectItemAtIndex(int index);
  std::string TitleOfSelectedItem() const;

  void DrawRect(Canvas& canvas, const Rect& dirty) override;
  void MouseDown(const Event& event) override;
  void KeyDown(const Event& event) override;
  bool AcceptsFirstResponder() const override { return IsEnabled(); }

 private:
  std::vector<std::string> items_;
  int selected_ = -1;
};

}  // namespace Platform::UI
