/*
 * Implements a button whose type decides both its look and what a click does to its state. The
 * mouse, PerformClick and a matching key equivalent all end in Clicked, which updates the state
 * and then sends the action. Setters store a value and ask for a redraw, and DrawRect reads
 * everything back through ShownTitle and ShownImage, which swap in the alternates during a press.
 * Switch and Radio buttons take a separate path in drawing and sizing: a small box with the title
 * beside it.
 */
#include "Platform/UI/Button.h"

#include <algorithm>
#include <cmath>

#include "InterfaceThread.h"

namespace Platform::UI {

namespace {

// Side of the box of a Switch or Radio. SizeToFit and DrawRect both use it with the gap, so
// measured and drawn widths agree.
constexpr double kSwitchBox = 14;
constexpr double kSwitchGap = 4;
constexpr Color kBezel = Color::Gray(0.96);
constexpr Color kBezelPressed = Color::Gray(0.75);
constexpr Color kBezelLine = Color::Gray(0.55);
constexpr Color kDimmed = Color::Gray(0.6);

}  // namespace

Button::Button(const Rect& frame, ButtonType type) : Control(frame), type_(type) {
  // Applied at construction only; SetButtonType leaves the border setting as it is.
  if (type == ButtonType::Switch || type == ButtonType::Radio) bordered_ = false;
}

void Button::SetButtonType(ButtonType type) {
  type_ = type;
  SetNeedsDisplay();
}

void Button::SetTitle(const std::string& title) {
  QV_UI_THREAD("Button::SetTitle");
  title_ = title;
  // The flag decides which title is shown, so a plain title replaces an attributed one even though
  // the old value stays stored.
  hasAttributedTitle_ = false;
  SetNeedsDisplay();
}

void Button::SetAttributedTitle(const AttributedString& title) {
  QV_UI_THREAD("Button::SetAttributedTitle");
  attributedTitle_ = title;
  // The plain copy is kept in step with the attributed title.
  title_ = title.Text();
  hasAttributedTitle_ = true;
  SetNeedsDisplay();
}

void Button::SetAlternateTitle(const std::string& title) {
  alternateTitle_ = title;
  hasAttributedAlternate_ = false;
  SetNeedsDisplay();
}

void Button::SetAttributedAlternateTitle(const AttributedString& title) {
  attributedAlternate_ = title;
  alternateTitle_ = title.Text();
  hasAttributedAlternate_ = true;
  SetNeedsDisplay();
}

void Button::SetTitleColor(const Color& color) {
  titleColor_ = color;
  SetNeedsDisplay();
}

void Button::SetImage(ImageRef image) {
  QV_UI_THREAD("Button::SetImage");
  image_ = std::move(image);
  SetNeedsDisplay();
}

void Button::SetAlternateImage(ImageRef image) {
  alternateImage_ = std::move(image);
  SetNeedsDisplay();
}

void Button::SetBordered(bool bordered) {
  bordered_ = bordered;
  SetNeedsDisplay();
}

void Button::SetState(int state) {
  // An unchanged state causes no redraw.
  if (state == state_) return;
  state_ = state;
  SetNeedsDisplay();
}

ImageRef Button::ShownImage() const {
  // Only MomentaryChange swaps its picture while pressed, and it keeps the normal one when no
  // alternate is set.
  if (IsHighlighted() && type_ == ButtonType::MomentaryChange && alternateImage_) return alternateImage_;
  return image_;
}

AttributedString Button::ShownTitle() const {
  const bool alternate = IsHighlighted() && type_ == ButtonType::MomentaryChange && !alternateTitle_.empty();
  if (alternate) return hasAttributedAlternate_ ? attributedAlternate_ : AttributedString(alternateTitle_);
  return hasAttributedTitle_ ? attributedTitle_ : AttributedString(title_);
}

void Button::SizeToFit() {
  const Size title = ShownTitle().Measure(0, GetFont());
  Size size = title;
  if (image_) size = Size{std::max(size.width, image_->GetSize().width), std::max(size.height, image_->GetSize().height)};
  if (type_ == ButtonType::Switch || type_ == ButtonType::Radio) {
    size = Size{kSwitchBox + kSwitchGap + title.width, std::max(kSwitchBox, title.height)};
  } else if (bordered_) {
    size = Size{size.width + 24, std::max(24.0, size.height + 8)};
  }
  SetFrameSize(Size{std::ceil(size.width), std::ceil(size.height)});
}

void Button::DrawRect(Canvas& canvas, const Rect&) {
  const Rect b = Bounds();
  // The layer's own flag: a subclass may keep an enabled state of its own and draw it itself.
  const bool enabled = Control::IsEnabled();
  TextOptions text;
  text.font = GetFont();
  text.color = enabled ? titleColor_ : kDimmed;
  const AttributedString title = ShownTitle();

  if (type_ == ButtonType::Switch || type_ == ButtonType::Radio) {
    const Rect box(b.MinX(), std::floor(b.MidY() - kSwitchBox / 2), kSwitchBox, kSwitchBox);
    canvas.FillRect(box, IsHighlighted() ? kBezelPressed : Color::White());
    canvas.StrokeRect(box, kBezelLine);
    if (state_ != 0) {
      const Color mark = enabled ? Color::Black() : kDimmed;
      if (type_ == ButtonType::Radio) {
        canvas.FillRect(box.Inset(4, 4), mark);
      } else {
        canvas.SetColor(mark);
        canvas.SetLineWidth(2);
        canvas.MoveTo(Point{box.MinX() + 3, box.MidY()});
        // The signs follow the direction of y, so the tick's low point is at the bottom on either
        // kind of canvas.
        canvas.LineTo(Point{box.MinX() + 6, box.MidY() + (canvas.IsFlipped() ? 3 : -3)});
        canvas.LineTo(Point{box.MaxX() - 3, box.MidY() + (canvas.IsFlipped() ? -4 : 4)});
        canvas.Stroke();
      }
    }
    const Size size = title.Measure(0, text.font);
    canvas.DrawText(title, Point{box.MaxX() + kSwitchGap, std::floor(b.MidY() - size.height / 2)}, text);
    return;
  }

  if (bordered_) {
    // MomentaryChange shows a press through its alternate title or image, so its bezel stays
    // light. A Toggle that is on keeps the pressed look after release.
    const bool pressed = IsHighlighted() && type_ != ButtonType::MomentaryChange;
    canvas.FillRect(b.Inset(1, 1), pressed || (type_ == ButtonType::Toggle && state_ != 0) ? kBezelPressed : kBezel);
    canvas.StrokeRect(b.Inset(0.5, 0.5), kBezelLine);
  }
  if (ImageRef image = ShownImage()) {
    const Size size = image->GetSize();
    const Point at{std::floor(b.MidX() - size.width / 2), std::floor(b.MidY() - size.height / 2)};
    canvas.DrawImageAt(*image, at, enabled ? 1.0 : 0.5);
    // Without a bezel there is nothing to darken, so the press is shown by a quarter-opaque shade
    // over the part of the image inside the button.
    if (!bordered_ && IsHighlighted() && type_ == ButtonType::MomentaryPush) {
      canvas.FillRect(Rect(at, size).Intersection(b), Color::Gray(0, 0.25));
    }
  }
  // An image-only button still draws its title when it has no image to show, so it does not appear
  // blank.
  if (!title.Empty() && !(imageOnly_ && ShownImage())) {
    const Size size = title.Measure(0, text.font);
    canvas.DrawText(title, Point{std::floor(b.MidX() - size.width / 2), std::floor(b.MidY() - size.height / 2)}, text);
  }
}

void Button::MouseDown(const Event& event) {
  if (!IsEnabled()) return;
  // The action follows only if TrackMouse reports true; otherwise the state is left alone.
  if (TrackMouse(event)) Clicked();
}

// The state changes before the action is sent, so the receiver reads the new value. Toggle and
// Switch turn any nonzero state to 0 and 0 to 1; a Radio goes to 1 and stays there on further
// clicks.
void Button::Clicked() {
  if (type_ == ButtonType::Toggle || type_ == ButtonType::Switch) SetState(state_ != 0 ? 0 : 1);
  if (type_ == ButtonType::Radio) SetState(1);
  SendAction();
}

void Button::PerformClick() {
  QV_UI_THREAD("Button::PerformClick");
  if (!IsEnabled()) return;
  SetHighlighted(true);
  SetHighlighted(false);
  Clicked();
}

// Returns true only when the click was performed, which tells the caller that the key is used up.
bool Button::PerformKeyEquivalent(const Event& event) {
  if (keyEquivalent_.empty() || IsHidden() || !IsEnabled() || event.type != EventType::KeyDown) return false;
  // Other modifier bits are ignored, but these three must match exactly: a button set to Command
  // alone does not react to Command with Alt. For the same reason keyModifiers_ may hold only
  // these bits, or nothing would match.
  const uint32_t relevant = kModifierCommand | kModifierControl | kModifierAlt;
  if (event.characters != keyEquivalent_ || (event.modifiers & relevant) != keyModifiers_) return false;
  PerformClick();
  return true;
}

}  // namespace Platform::UI
