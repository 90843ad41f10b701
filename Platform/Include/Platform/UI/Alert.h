// An alert: a panel with a message, an explanation and buttons, run modally or as a sheet on a
// window. The first button is the default (Return); a button titled "Cancel" takes Escape. The
// alert must outlive its sheet.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/UI/Image.h"

namespace Platform::UI {

class Button;
class Window;

enum class AlertStyle : unsigned char { Warning, Informational, Critical };

// What RunModal answers for the first button; the next ones follow on.
inline constexpr int kAlertFirstButtonReturn = 1;

class Alert {
 public:
  Alert();
  ~Alert();
  Alert(const Alert&) = delete;
  Alert& operator=(const Alert&) = delete;

  void SetMessageText(std::string text) { message_ = std::move(text); }
  void SetInformativeText(std::string text) { informative_ = std::move(text); }
  void SetStyle(AlertStyle style) { style_ = style; }
  void SetIcon(ImageRef icon) { icon_ = std::move(icon); }
  // Without any button the alert shows one titled "OK".
  void AddButton(std::string title) { buttons_.push_back(std::move(title)); }

  // kAlertFirstButtonReturn + the button's index; kModalResponseAbort when aborted.
  int RunModal();
  void BeginSheetModal(Window* parent, std::function<void(int)> done);
  // The alert's panel, made at the first RunModal or BeginSheetModal.
  Window* GetWindow() const { return window_.get(); }

 private:
  void Build();

  std::string message_;
  std::string informative_;
  AlertStyle style_ = AlertStyle::Warning;
  ImageRef icon_;
  std::vector<std::string> buttons_;
  std::unique_ptr<Window> window_;
  std::function<void(int)> sheetDone_;
};

}  // namespace Platform::UI
