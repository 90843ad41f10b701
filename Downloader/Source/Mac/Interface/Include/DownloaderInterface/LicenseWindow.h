// The licence agreement a response file can ask for: the text of the bundle's "license.rtf" with
// Agree and Disagree buttons. Agreeing goes on with the download; disagreeing ends the run.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Platform/UI/ImageView.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/TextView.h"
#include "Platform/UI/Window.h"
#include "Shared/Controls/RolloverImageButton.h"

namespace DownloaderInterface {

// The plain text of an RTF document: control words and groups of destinations (font and colour
// tables, pictures) dropped, "\par" and "\line" as line ends, "\'hh" as the Windows-1252
// character, "\uN" as the character N. Empty for a text that is not RTF.
std::string RtfToText(const std::string& rtf);

class LicenseWindow {
 public:
  static constexpr size_t kMaxFileSize = 4u << 20;

  LicenseWindow();
  ~LicenseWindow();
  LicenseWindow(const LicenseWindow&) = delete;
  LicenseWindow& operator=(const LicenseWindow&) = delete;

  Platform::UI::Window& GetWindow() { return *window_; }
  void LoadSkin();
  void Localize();
  // False when the file is missing, too large or holds no text.
  bool LoadText(const std::string& path);
  void SetHandlers(std::function<void()> accepted, std::function<void()> declined);

  Platform::UI::TextView* text = nullptr;
  Platform::UI::TextField* moreInfo = nullptr;
  RolloverImageButton* accept = nullptr;
  RolloverImageButton* decline = nullptr;

 private:
  std::unique_ptr<Platform::UI::Window> window_;
  Platform::UI::ImageView* background_ = nullptr;
  std::function<void()> accepted_;
  std::function<void()> declined_;
};

}  // namespace DownloaderInterface
