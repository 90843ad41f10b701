// The agreement sheet: a document (a licence) with two buttons. It can insist that the document
// be read to its end: the first button stays disabled, under a hint, until the document has been
// scrolled to the end.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Platform/UI/Button.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/Timer.h"
#include "Platform/UI/WebView.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowDelegate.h"

class InstallerInterface;

class AgreementSheet : public Platform::UI::WindowDelegate {
 public:
  // 1 for the first button, 2 for the second.
  using Callback = std::function<void(int answer)>;

  explicit AgreementSheet(InstallerInterface& owner);
  ~AgreementSheet() override;
  AgreementSheet(const AgreementSheet&) = delete;
  AgreementSheet& operator=(const AgreementSheet&) = delete;

  void doRtfSheet(const std::string& documentPath, const std::string& button1, const std::string& button2,
                  Callback callback, bool scrollToEnd);
  // Any thread: shows the sheet and waits for the answer (1 or 2). The application's end answers 2.
  int AskAgreement(const std::string& documentPath, const std::string& button1, const std::string& button2,
                   bool scrollToEnd);

  void checkRtfScrollBar();
  void clickedRtfSheetButton1() { finishRtfSheet(1); }
  void clickedRtfSheetButton2() { finishRtfSheet(2); }
  void finishRtfSheet(int answer);

  // The close box answers as the second button.
  bool WindowShouldClose(Platform::UI::Window& window) override;

  Platform::UI::Window& Sheet() const { return *sheet_; }
  Platform::UI::WebView& Document() const { return *document_; }
  Platform::UI::Button& Button1() const { return *button1_; }
  Platform::UI::Button& Button2() const { return *button2_; }
  Platform::UI::TextField& ScrollToEndText() const { return *hint_; }
  bool IsTiming() const { return timer_ && timer_->IsValid(); }

 private:
  InstallerInterface& owner_;
  std::unique_ptr<Platform::UI::Window> sheet_;
  Platform::UI::WebView* document_ = nullptr;
  Platform::UI::Button* button1_ = nullptr;
  Platform::UI::Button* button2_ = nullptr;
  Platform::UI::TextField* hint_ = nullptr;
  std::unique_ptr<Platform::UI::Timer> timer_;
  Callback callback_;
  bool showing_ = false;
};
