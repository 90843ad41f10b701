// The downloader's main window, skinned from "SkinDownloader.vkr": the splash picture or the
// release-notes page, the activity, the progress bar, the status text of bytes and time left,
// three alert lines each with its "More Info" link, the status light, the exit button and the
// previous/next buttons of several sessions. It shows what it is given; StateDisplay decides
// when and what.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "DownloaderInterface/NotesWebDelegate.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/WebView.h"
#include "Platform/UI/Window.h"
#include "Shared/Controls/QVProgress.h"
#include "Shared/Controls/RolloverImageButton.h"
#include "Shared/Controls/URLButton.h"

namespace DownloaderInterface {

class MainWindow {
 public:
  static constexpr double kProgressRange = 1000;

  MainWindow();
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  Platform::UI::Window& GetWindow() { return *window_; }

  // The skin's pictures: background, progress bar and exit button; the window takes the
  // background's size and is centred; the bar shows 0.
  void LoadSkin();
  // The bar at done of total (0 when total is 0).
  void SetProgress(uint64_t done, uint64_t total);
  void SetActivityText(const std::string& text);
  void SetDetailedStatus(const std::string& text);
  // Two alerts fill lines 1 and 2; one alone goes to line 3. Answers the non-empty alert texts
  // joined with "\n" (what the launcher is told).
  std::string ShowAlerts(int32_t alert1, int32_t alert2);
  // "yellow" for severity 2, "red" for 3, "green" otherwise.
  void ShowStatusLight(int32_t severity);
  // The release-notes page in place of the splash picture; an empty URL shows the picture.
  void ShowNotes(const std::string& url);
  // The previous/next buttons and the "i/n" text.
  void ShowSessionNavigation(bool shown);
  void SetSessionText(int index, int count);

  Platform::UI::ImageView* background = nullptr;
  QVProgress* progress = nullptr;
  Platform::UI::TextField* activity = nullptr;
  Platform::UI::TextField* detailedStatus = nullptr;
  Platform::UI::TextField* alerts[3] = {};
  URLButton* moreInfo[3] = {};
  Platform::UI::ImageView* statusLight = nullptr;
  RolloverImageButton* exitButton = nullptr;
  Platform::UI::ImageView* splashImage = nullptr;
  Platform::UI::View* splashBox = nullptr;
  Platform::UI::WebView* splashWeb = nullptr;
  Platform::UI::Button* previousButton = nullptr;
  Platform::UI::Button* nextButton = nullptr;
  Platform::UI::TextField* sessionText = nullptr;
  std::string statusLightName;  // the picture the light shows
  NotesWebDelegate notesDelegate;

 private:
  void ShowAlertLine(int line, int32_t alert);

  std::unique_ptr<Platform::UI::Window> window_;
};

}  // namespace DownloaderInterface
