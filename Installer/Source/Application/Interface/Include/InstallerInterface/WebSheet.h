// The web sheet: a page and an OK button that closes it.
#pragma once

#include <memory>
#include <string>

#include "Platform/UI/Button.h"
#include "Platform/UI/WebView.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowDelegate.h"

class InstallerInterface;

class WebSheet : public Platform::UI::WindowDelegate {
 public:
  explicit WebSheet(InstallerInterface& owner);
  ~WebSheet() override;
  WebSheet(const WebSheet&) = delete;
  WebSheet& operator=(const WebSheet&) = delete;

  void doWebSheet(const std::string& url);
  void clickedWebSheetButtonClose();
  bool WindowShouldClose(Platform::UI::Window& window) override;

  // This and the two accessors below dereference without a check, so they may be called only once
  // the window and its controls exist.
  Platform::UI::Window& Sheet() const { return *sheet_; }
  Platform::UI::WebView& Page() const { return *page_; }
  Platform::UI::Button& CloseButton() const { return *close_; }

 private:
  // A reference, so the interface must outlive the sheet; it holds the sheet by unique_ptr.
  InstallerInterface& owner_;
  std::unique_ptr<Platform::UI::Window> sheet_;
  // Plain pointers: destroying this object does not itself delete the page or the button.
  Platform::UI::WebView* page_ = nullptr;
  Platform::UI::Button* close_ = nullptr;
};
