/*
 * Keeps a control's value as one string, which the numeric accessors parse and format, and sends
 * its action. The setters ask for a redraw; those for the value, enabling and highlighting do so
 * only on a real change. PerformClick flashes the highlight and sends the action itself, while
 * TrackMouse only reports whether the button was released inside.
 */
#include "Platform/UI/Control.h"

#include <cstdio>
#include <cstdlib>

#include "InterfaceThread.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Window.h"

namespace Platform::UI {

Control::Control(const Rect& frame) : View(frame) {}

bool Control::SendAction() {
  QV_UI_THREAD("Control::SendAction");
  if (!action_) return false;
  Action action = action_;  // the action may replace or clear itself
  action(this);
  return true;
}

void Control::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  SetNeedsDisplay();
}

void Control::SetStringValue(const std::string& value) {
  QV_UI_THREAD("Control::SetStringValue");
  if (value == value_) return;
  value_ = value;
  SetNeedsDisplay();
}

// Text that does not start with a number reads as 0, and "12px" reads as 12.
double Control::DoubleValue() const { return std::strtod(StringValue().c_str(), nullptr); }

void Control::SetDoubleValue(double value) {
  // %g keeps six significant digits: 1234567 is stored as "1.23457e+06", which IntValue then reads
  // as 1.
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  SetStringValue(text);
}

int Control::IntValue() const { return static_cast<int>(std::strtol(StringValue().c_str(), nullptr, 10)); }
void Control::SetIntValue(int value) { SetStringValue(std::to_string(value)); }

void Control::SetFont(const Font& font) {
  font_ = font;
  SetNeedsDisplay();
}

void Control::SetAlignment(TextAlignment alignment) {
  alignment_ = alignment;
  SetNeedsDisplay();
}

void Control::SetHighlighted(bool highlighted) {
  if (highlighted == highlighted_) return;
  highlighted_ = highlighted;
  SetNeedsDisplay();
}

void Control::PerformClick() {
  QV_UI_THREAD("Control::PerformClick");
  if (!IsEnabled()) return;
  SetHighlighted(true);
  SetHighlighted(false);
  SendAction();
}

bool Control::TrackMouse(const Event& down) {
  Window* window = GetWindow();
  if (window == nullptr || !Application::IsInitialized()) return false;
  Application& app = Application::Shared();
  SetHighlighted(Bounds().Contains(ConvertPointFrom(down.location, nullptr)));
  for (;;) {
    std::optional<Event> event = app.NextEvent(EventMask(EventType::MouseUp) | EventMask(EventType::MouseDragged), -1,
                                               RunLoopMode::EventTracking);
    // The control may have left its window during the wait; that counts as no click.
    if (!event || GetWindow() != window) {
      SetHighlighted(false);
      return false;
    }
    // A release over another window is outside, even if its coordinates would fit the bounds.
    const bool inside = event->window == window && Bounds().Contains(ConvertPointFrom(event->location, nullptr));
    if (event->type == EventType::MouseUp) {
      SetHighlighted(false);
      return inside;
    }
    SetHighlighted(inside);
  }
}

}  // namespace Platform::UI
