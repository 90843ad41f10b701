// A text field: a label (not editable, the default) or a field the user types into. An editable
// field takes the keys while it is the first responder; Return sends its action (or, without one,
// goes on to the window's default button). Text is drawn from the top of the field, wrapped to
// its width unless told otherwise.
#pragma once

#include <functional>
#include <string>

#include "Platform/UI/AttributedString.h"
#include "Platform/UI/Color.h"
#include "Platform/UI/Control.h"

namespace Platform::UI {

class TextField : public Control {
 public:
  explicit TextField(const Rect& frame = Rect(), const std::string& text = "");

  // The plain value; setting it drops an attributed value.
  void SetStringValue(const std::string& value) override;
  // An attributed value; StringValue then answers its text.
  void SetAttributedStringValue(const AttributedString& value);
  // The value as drawn: the attributed value, or the plain one in the field's font and colour.
  AttributedString AttributedStringValue() const;

  bool IsEditable() const { return editable_; }
  void SetEditable(bool editable) { editable_ = editable; }
  bool IsSelectable() const { return selectable_; }
  void SetSelectable(bool selectable) { selectable_ = selectable; }
  bool IsBezeled() const { return bezeled_; }
  void SetBezeled(bool bezeled);
  bool IsBordered() const { return bordered_; }
  void SetBordered(bool bordered);
  bool DrawsBackground() const { return drawsBackground_; }
  void SetDrawsBackground(bool draws);
  Color BackgroundColor() const { return background_; }
  void SetBackgroundColor(const Color& color);
  Color TextColor() const { return textColor_; }
  void SetTextColor(const Color& color);
  bool Wraps() const { return wraps_; }
  void SetWraps(bool wraps);

  // Called after each change the user makes (typing, or the scripted responder's answer).
  void SetOnTextChange(std::function<void(TextField&)> onChange) { onChange_ = std::move(onChange); }
  // Replaces the text as if the user typed it: the change callback runs.
  void ReplaceTextAsUser(const std::string& text);

  // The width that holds the text on one line (the height: its lines); origin kept.
  void SizeToFit() override;
  void DrawRect(Canvas& canvas, const Rect& dirty) override;
  bool AcceptsFirstResponder() const override { return editable_ && IsEnabled(); }
  void MouseDown(const Event& event) override;
  void KeyDown(const Event& event) override;

 private:
  Rect TextRect() const;

  AttributedString attributed_;
  bool hasAttributed_ = false;
  bool editable_ = false;
  bool selectable_ = false;
  bool bezeled_ = false;
  bool bordered_ = false;
  bool drawsBackground_ = false;
  Color background_ = Color::White();
  Color textColor_ = Color::Black();
  bool wraps_ = true;
  std::function<void(TextField&)> onChange_;
};

}  // namespace Platform::UI
