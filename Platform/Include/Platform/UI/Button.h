// Buttons: push buttons, picture buttons, check boxes and radio buttons. A click (press and
// release over the button) sends the action; a toggle, check box or radio button first changes
// its state. The key equivalent (kKeyReturn, kKeyEscape, or a character with the command key)
// clicks the button from the keyboard.
//
// Drawing: a bordered button draws a bezel and its title; a borderless one draws its picture
// (centred) and its title over it. A momentary-change button shows its alternate picture and
// alternate title while pressed; a momentary-push one darkens while pressed.
#pragma once

#include <string>

#include "Platform/UI/Color.h"
#include "Platform/UI/Control.h"
#include "Platform/UI/Image.h"

namespace Platform::UI {

enum class ButtonType : unsigned char { MomentaryPush, MomentaryChange, Toggle, Switch, Radio };

class Button : public Control {
 public:
  explicit Button(const Rect& frame = Rect(), ButtonType type = ButtonType::MomentaryPush);

  ButtonType Type() const { return type_; }
  void SetButtonType(ButtonType type);

  // The title as text in the control's font and colour, or as an attributed title (which wins).
  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& title);
  const AttributedString& AttributedTitle() const { return attributedTitle_; }
  void SetAttributedTitle(const AttributedString& title);
  void SetAlternateTitle(const std::string& title);
  void SetAttributedAlternateTitle(const AttributedString& title);
  const AttributedString& AttributedAlternateTitle() const { return attributedAlternate_; }
  Color TitleColor() const { return titleColor_; }
  void SetTitleColor(const Color& color);

  const ImageRef& GetImage() const { return image_; }
  void SetImage(ImageRef image);
  const ImageRef& AlternateImage() const { return alternateImage_; }
  void SetAlternateImage(ImageRef image);
  // The picture on show now (the alternate one while a momentary-change button is pressed).
  ImageRef ShownImage() const;

  // A picture that holds its own words: the title is kept but drawn only while there is no picture.
  bool IsImageOnly() const { return imageOnly_; }
  void SetImageOnly(bool imageOnly) {
    imageOnly_ = imageOnly;
    SetNeedsDisplay();
  }
  bool IsBordered() const { return bordered_; }
  void SetBordered(bool bordered);

  const std::string& KeyEquivalent() const { return keyEquivalent_; }
  void SetKeyEquivalent(std::string key) { keyEquivalent_ = std::move(key); }
  uint32_t KeyEquivalentModifiers() const { return keyModifiers_; }
  void SetKeyEquivalentModifiers(uint32_t modifiers) { keyModifiers_ = modifiers; }

  // 1 on, 0 off (check boxes, toggles and radio buttons).
  int State() const { return state_; }
  void SetState(int state);

  void SizeToFit() override;
  void DrawRect(Canvas& canvas, const Rect& dirty) override;
  void MouseDown(const Event& event) override;
  bool PerformKeyEquivalent(const Event& event) override;
  void PerformClick() override;

 protected:
  // What a click does once the mouse was released over the button: the state, then the action.
  virtual void Clicked();
  // The title drawn now: the alternate one while a momentary-change button is pressed.
  AttributedString ShownTitle() const;

 private:
  ButtonType type_;
  std::string title_;
  std::string alternateTitle_;
  AttributedString attributedTitle_;
  AttributedString attributedAlternate_;
  bool hasAttributedTitle_ = false;
  bool hasAttributedAlternate_ = false;
  Color titleColor_ = Color::Black();
  ImageRef image_;
  ImageRef alternateImage_;
  bool bordered_ = true;
  bool imageOnly_ = false;
  std::string keyEquivalent_;
  uint32_t keyModifiers_ = 0;
  int state_ = 0;
};

}  // namespace Platform::UI
