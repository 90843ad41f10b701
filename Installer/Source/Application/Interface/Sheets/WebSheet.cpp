/*
 * Shows a web page in a sheet with one button to dismiss it. The constructor builds the window
 * once, doWebSheet loads an address into the same web view and begins the sheet, and the button
 * and the close box both end it through clickedWebSheetButtonClose.
 */
#include "InstallerInterface/WebSheet.h"

#include "InstallerInterface/InstallerInterface.h"
#include "InstallerInterface/LocalizedTitles.h"
#include "Platform/UI/Event.h"

using Platform::UI::Rect;

WebSheet::WebSheet(InstallerInterface& owner) : owner_(owner) {
  using namespace Platform::UI;
  sheet_ = std::make_unique<Window>(Rect(0, 0, 600, 450), kWindowTitled | kWindowClosable, WindowKind::Panel);
  sheet_->SetDelegate(this);
  View* content = sheet_->ContentView();
  page_ = content->Add(std::make_unique<WebView>(Rect(0, 50, 600, 400)));
  page_->SetAutoresizingMask(kAutoresizeWidth | kAutoresizeHeight);
  close_ = content->Add(std::make_unique<Button>(Rect(490, 12, 90, 26)));
  close_->SetKeyEquivalent(kKeyReturn);
  close_->SetAction([this](Control*) { clickedWebSheetButtonClose(); });
}

WebSheet::~WebSheet() { sheet_->SetDelegate(nullptr); }

void WebSheet::doWebSheet(const std::string& url) {
  close_->SetTitle(LocalizedButtonTitle("{OK}"));
  page_->LoadURL(url);
  owner_.BeginSheet(*sheet_);
}

void WebSheet::clickedWebSheetButtonClose() {
  if (sheet_->IsVisible()) owner_.EndSheet(*sheet_);
}

bool WebSheet::WindowShouldClose(Platform::UI::Window&) {
  clickedWebSheetButtonClose();
  // Refusing the close keeps the window alive, so doWebSheet can show it again.
  return false;
}
