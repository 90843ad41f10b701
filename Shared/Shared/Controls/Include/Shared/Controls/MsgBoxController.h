// The skinned message box: a modal window with a skin background, an icon (exclamation for a
// notice, question mark for a question), the message, and picture buttons whose pictures alone
// say OK, Yes or No. ShowMessageBox is how the application shows it.
//
// What the box returns is the tag of the clicked button: kButton1Tag for OK or Yes, kButton2Tag
// for No; 0 when the window was closed without a button.
#pragma once

#include <memory>
#include <string>

#include "Platform/UI/Control.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowDelegate.h"
#include "Shared/Controls/RolloverImageButton.h"

class MsgBoxController : public Platform::UI::WindowDelegate {
 public:
  static constexpr double kWidth = 400;
  static constexpr double kHeight = 170;
  static constexpr int kButton1Tag = 1;
  static constexpr int kButton2Tag = 2;
  static constexpr int kStyleQuestion = 0;  // any other style is a notice

  // Builds the window as the interface file lays it out, then wakes up (awakeFromNib).
  MsgBoxController();
  ~MsgBoxController() override;
  MsgBoxController(const MsgBoxController&) = delete;
  MsgBoxController& operator=(const MsgBoxController&) = delete;

  // The process-wide controller: the last one woken up, else one made now.
  static MsgBoxController* Shared();

  void awakeFromNib();
  // The skin pictures: background "messagebox_bg.jpg", icons "icon_exclamation.png" and
  // "icon_question.png".
  void localize();
  Platform::UI::Window* msgBox() const { return msgBox_.get(); }
  int doModal(const std::string& title, const std::string& message, int style);
  void readyControlsbyStyle(const std::string& message, int style);
  void buttonClicked(Platform::UI::Control* sender);

  void WindowWillClose(Platform::UI::Window& window) override;

  Platform::UI::ImageView* bgView() const { return bgView_; }
  Platform::UI::ImageView* icon() const { return icon_; }
  Platform::UI::TextField* message() const { return message_; }
  RolloverImageButton* btn1() const { return btn1_; }
  RolloverImageButton* btn2() const { return btn2_; }

 private:
  std::unique_ptr<Platform::UI::Window> msgBox_;
  Platform::UI::ImageView* bgView_ = nullptr;
  Platform::UI::ImageView* icon_ = nullptr;
  Platform::UI::TextField* title_ = nullptr;
  Platform::UI::TextField* message_ = nullptr;
  RolloverImageButton* btn1_ = nullptr;
  RolloverImageButton* btn2_ = nullptr;
  Platform::UI::ImageRef iconImgE;
  Platform::UI::ImageRef iconImgQ;
};

// Shows the box modally on the interface thread and answers the clicked button's tag.
int ShowMessageBox(int style, const std::string& title, const std::string& message);
