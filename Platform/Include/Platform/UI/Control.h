// A control: a view with a value, a font, an enabled state and an action. The action is the
// control's target and message in one: a function that gets the control that sent it. Controls
// send it when the user acts on them (a click, Return in a text field), or when PerformClick
// does as the user would.
#pragma once

#include <functional>
#include <string>

#include "Platform/UI/AttributedString.h"
#include "Platform/UI/Font.h"
#include "Platform/UI/View.h"

namespace Platform::UI {

class Control : public View {
 public:
  using Action = std::function<void(Control* sender)>;

  explicit Control(const Rect& frame = Rect());

  void SetAction(Action action) { action_ = std::move(action); }
  bool HasAction() const { return static_cast<bool>(action_); }
  // Runs the action (with this control as sender); false without one.
  bool SendAction();

  // A disabled control ignores the mouse and its key equivalent, and draws dimmed.
  virtual bool IsEnabled() const { return enabled_; }
  virtual void SetEnabled(bool enabled);

  // Values. The string value is what the control shows; the number forms read and write it.
  virtual const std::string& StringValue() const { return value_; }
  virtual void SetStringValue(const std::string& value);
  double DoubleValue() const;
  void SetDoubleValue(double value);
  int IntValue() const;
  void SetIntValue(int value);

  const Font& GetFont() const { return font_; }
  void SetFont(const Font& font);
  ControlSize GetControlSize() const { return controlSize_; }
  void SetControlSize(ControlSize size) { controlSize_ = size; }
  TextAlignment Alignment() const { return alignment_; }
  void SetAlignment(TextAlignment alignment);

  // As a user click: highlight, action, unhighlight. Nothing when disabled.
  virtual void PerformClick();
  bool IsHighlighted() const { return highlighted_; }
  void SetHighlighted(bool highlighted);
  // Resizes the frame to what the content needs (origin kept).
  virtual void SizeToFit() {}

 protected:
  // Follows the mouse from the press until the release, in the event-tracking mode of the run
  // loop, highlighting the control while the mouse is over it. True when released over it.
  bool TrackMouse(const Event& down);

 private:
  Action action_;
  bool enabled_ = true;
  bool highlighted_ = false;
  std::string value_;
  Font font_;
  ControlSize controlSize_ = ControlSize::Regular;
  TextAlignment alignment_ = TextAlignment::Natural;
};

}  // namespace Platform::UI
