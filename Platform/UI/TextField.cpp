/*
 * Draws a text field and edits its text in place. The value is either a plain string held by
 * Control or an attributed one, with a flag telling which counts, and AttributedStringValue turns
 * both into one form for measuring and drawing. A click makes an editable field first responder;
 * keys then reach KeyDown, which changes text at its end and passes the result through
 * ReplaceTextAsUser, so the change handler hears of it. Keys it has no use for go on to Control.
 */
#include "Platform/UI/TextField.h"

#include <cmath>

#include "InterfaceThread.h"
#include "Platform/UI/Window.h"

namespace Platform::UI {

namespace {

constexpr double kTextInset = 2;
constexpr Color kBezelLine = Color::Gray(0.6);
constexpr Color kDimmed = Color::Gray(0.55);

// Looks at the first byte alone: control codes and 0x7F are refused, while bytes from 0x80 up
// pass, so a UTF-8 letter such as "é" counts as typed.
bool IsTypedText(const std::string& characters) {
  if (characters.empty()) return false;
  const unsigned char first = static_cast<unsigned char>(characters[0]);
  if (first < 0x20 || first == 0x7F) return false;
  return characters.rfind(kSpecialKeyPrefix, 0) != 0;  // the arrows and other keys that type nothing
}

// Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, so no half character
// remains: for "é", C3 A9, both bytes go.
void DropLastCharacter(std::string& text) {
  if (text.empty()) return;
  size_t end = text.size() - 1;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.erase(end);
}

}  // namespace

TextField::TextField(const Rect& frame, const std::string& text) : Control(frame) { Control::SetStringValue(text); }

void TextField::SetStringValue(const std::string& value) {
  hasAttributed_ = false;
  Control::SetStringValue(value);
  SetNeedsDisplay();
}

void TextField::SetAttributedStringValue(const AttributedString& value) {
  QV_UI_THREAD("TextField::SetAttributedStringValue");
  attributed_ = value;
  hasAttributed_ = true;
  // Keeps the plain string in step, since KeyDown edits StringValue().
  Control::SetStringValue(value.Text());
  SetNeedsDisplay();
}

AttributedString TextField::AttributedStringValue() const {
  if (hasAttributed_) return attributed_;
  AttributedString text(StringValue());
  text.SetAlignment(Alignment());
  return text;
}

void TextField::SetBezeled(bool bezeled) {
  bezeled_ = bezeled;
  SetNeedsDisplay();
}
void TextField::SetBordered(bool bordered) {
  bordered_ = bordered;
  SetNeedsDisplay();
}
void TextField::SetDrawsBackground(bool draws) {
  drawsBackground_ = draws;
  SetNeedsDisplay();
}
void TextField::SetBackgroundColor(const Color& color) {
  background_ = color;
  SetNeedsDisplay();
}
void TextField::SetTextColor(const Color& color) {
  textColor_ = color;
  SetNeedsDisplay();
}
void TextField::SetWraps(bool wraps) {
  wraps_ = wraps;
  SetNeedsDisplay();
}

// Typing drops attributed text, as SetStringValue clears the flag. Setting the value through
// SetStringValue alone does not call onChange_.
void TextField::ReplaceTextAsUser(const std::string& text) {
  QV_UI_THREAD("TextField::ReplaceTextAsUser");
  SetStringValue(text);
  if (onChange_) onChange_(*this);
}

Rect TextField::TextRect() const {
  const double inset = bezeled_ || bordered_ ? kTextInset + 1 : kTextInset;
  return Bounds().Inset(inset, bezeled_ || bordered_ ? 1 : 0);
}

void TextField::SizeToFit() {
  const Size size = AttributedStringValue().Measure(0, GetFont());
  const double inset = bezeled_ || bordered_ ? kTextInset + 1 : kTextInset;
  // Adds back what TextRect takes off: a bordered field with text 50.2 wide becomes 50.2 + 2 * 3 =
  // 56.2, rounded up to 57.
  SetFrameSize(Size{std::ceil(size.width + 2 * inset), std::ceil(size.height + (bezeled_ || bordered_ ? 2 : 0))});
}

void TextField::DrawRect(Canvas& canvas, const Rect&) {
  const Rect b = Bounds();
  if (drawsBackground_ || bezeled_) canvas.FillRect(b, bezeled_ && !drawsBackground_ ? Color::White() : background_);
  if (bezeled_ || bordered_) canvas.StrokeRect(b, IsFirstResponder() ? Color::RGB(0.3, 0.5, 0.9) : kBezelLine);
  TextOptions options;
  options.wraps = wraps_;
  options.font = GetFont();
  options.color = IsEnabled() ? textColor_ : kDimmed;
  AttributedString text = AttributedStringValue();
  // The caret is a bar added to a local copy, so it is drawn but does not enter the value.
  if (IsFirstResponder() && editable_) text.Append("|", TextAttributes{std::nullopt, Color::Gray(0.3)});
  canvas.DrawText(text, TextRect(), options);
}

void TextField::MouseDown(const Event& event) {
  if (editable_ && IsEnabled() && GetWindow() != nullptr) {
    GetWindow()->MakeFirstResponder(this);
    return;
  }
  Control::MouseDown(event);
}

void TextField::KeyDown(const Event& event) {
  if (!editable_ || !IsEnabled()) {
    Control::KeyDown(event);
    return;
  }
  if (event.characters == kKeyReturn) {
    // Without an action of its own, Return goes on to the window's default button.
    if (!SendAction()) Control::KeyDown(event);
    return;
  }
  if (event.characters == kKeyBackspace || event.characters == "\b") {
    std::string text = StringValue();
    DropLastCharacter(text);
    ReplaceTextAsUser(text);
    return;
  }
  // With Command or Control held the key is a shortcut and is passed on, not typed.
  if (IsTypedText(event.characters) && (event.modifiers & (kModifierCommand | kModifierControl)) == 0) {
    ReplaceTextAsUser(StringValue() + event.characters);
    return;
  }
  Control::KeyDown(event);
}

}  // namespace Platform::UI
