// The error sheet: a list of statuses, each with the icon of its level, under a message, with one
// or two buttons. Skinned (the background "pref_backgnd.png", the buttons' pictures chosen by
// their texts) except while the game-folder prompt runs, when it takes a fixed plain layout.
//
// Answers: 1 for the first button (or the close box), 2 for the second button or a cancel. In
// hidden mode with the launcher connected no sheet is shown: the list goes to the launcher.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "Platform/UI/Color.h"
#include "Platform/UI/Geometry.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/TextView.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowDelegate.h"
#include "Quorvane/Sys/Mutex.h"
#include "ScriptModel/InstallerStatus.h"
#include "Shared/Controls/RolloverImageButton.h"

class InstallerInterface;

// The sheet's layout as the interface file gives it, saved at launch.
struct ErrorSheetProperties {
  Platform::UI::Size size;
  bool button1Bordered = false;
  Platform::UI::Rect button1Frame;
  bool button2Bordered = false;
  Platform::UI::Rect button2Frame;
  Platform::UI::Rect msgFrame;
  Platform::UI::Color msgTxtColor;
  bool msgHidden = false;
  Platform::UI::Rect scrollFrame;
  Platform::UI::BorderType scrollBorderType = Platform::UI::BorderType::None;
  Platform::UI::Color scrollBackground;
};

class ErrorSheet : public Platform::UI::WindowDelegate {
 public:
  // What one showing shows and, once it closed, what it answered.
  struct Request {
    const InstallerStatusList* list = nullptr;
    std::string message;
    std::string firstButton;
    std::string secondButton;  // empty: no second button
    bool hasSecondButton = false;
    int32_t defaultAnswer = 1;  // its button takes Return
    int32_t result = 0;
  };

  explicit ErrorSheet(InstallerInterface& owner);
  ~ErrorSheet() override;
  ErrorSheet(const ErrorSheet&) = delete;
  ErrorSheet& operator=(const ErrorSheet&) = delete;

  // Any thread: shows the list and waits until the sheet has closed; the button clicked. The
  // button texts are expanded already; secondButton null: no second button. While the launcher
  // is connected the list goes to it instead and the default answer stands (nobody is there).
  int32_t ShowErrorList(const InstallerStatusList& list, const char* message, const char* firstButton,
                        const char* secondButton, int32_t defaultAnswer = 1);

  // Fills the sheet, shows it and runs it modally until it closes; the answer is in the request.
  // A sheet already open (another thread's) is waited for first.
  void doErrorSheet(Request& request);
  void saveErrorSheetProperties();
  void setSkinnedErrorSheet();
  void setClassicErrorSheet();
  // Fits the list's height to its text, within 350 points.
  void resizeErrorSheet();
  // The skin's picture set for an unexpanded button text: "btn_ok", "btn_cancel" or "btn_repair".
  void selectButtonImage(RolloverImageButton& button, const std::string& text);
  void clickedErrorSheetButton1();
  void clickedErrorSheetButton2();
  void closeErrorDialog();
  // Closes an open sheet as cancelled (answer 2); nothing when none is open.
  void cancelErrorDialog();
  void blockUntilErrorSheetCompletes();
  int32_t getErrorResult() const { return result_.load(std::memory_order_acquire); }
  bool IsOpen() const { return current_ != nullptr; }

  // The close box counts as the first button.
  bool WindowShouldClose(Platform::UI::Window& window) override;

  Platform::UI::Window& Sheet() const { return *sheet_; }
  Platform::UI::TextView& List() const { return *list_; }
  Platform::UI::ScrollView& ListScroll() const { return *scroll_; }
  Platform::UI::TextField& Message() const { return *message_; }
  RolloverImageButton& Button1() const { return *button1_; }
  RolloverImageButton& Button2() const { return *button2_; }
  Platform::UI::ImageView& Background() const { return *background_; }
  const ErrorSheetProperties& Properties() const { return props_; }
  // "Error", "Warning" and "Message" (null when the bundle lacks it).
  Platform::UI::ImageRef IconForLevel(int32_t level);

 private:
  void Finish(int32_t result);
  void LoadIcons();

  InstallerInterface& owner_;
  std::unique_ptr<Platform::UI::Window> sheet_;
  Platform::UI::ImageView* background_ = nullptr;
  Platform::UI::ImageRef backgroundImage_;
  Platform::UI::TextField* message_ = nullptr;
  Platform::UI::ScrollView* scroll_ = nullptr;
  Platform::UI::TextView* list_ = nullptr;
  RolloverImageButton* button1_ = nullptr;
  RolloverImageButton* button2_ = nullptr;
  ErrorSheetProperties props_;
  bool propsSaved_ = false;
  Platform::UI::Size button2Size_;
  bool iconsLoaded_ = false;
  Platform::UI::ImageRef errorIcon_, warningIcon_, messageIcon_;
  bool modal_ = false;  // its modal session runs
  Request* current_ = nullptr;  // the showing's request while the sheet is open
  std::atomic<int32_t> result_{0};
  Quorvane::Thread::Mutex lock_;  // held by the interface thread while the sheet is open
};
