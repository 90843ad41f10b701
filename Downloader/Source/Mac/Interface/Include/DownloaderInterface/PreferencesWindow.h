// The preferences window: peer-to-peer, background downloading and full-speed background
// downloading, each a checkbox bound to a user default, with OK (store them), Cancel (drop the
// edits) and Defaults (the initial values, stored only by OK). OK also sets the live switches
// the sessions read.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "DownloaderInterface/UserDefaults.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/Window.h"
#include "Shared/Controls/RolloverImageButton.h"
#include "Shared/Controls/URLButton.h"

namespace DownloaderInterface {

inline constexpr const char* kEnablePeerToPeer = "enablePeerToPeer";
inline constexpr const char* kEnableBackgroundDownloading = "enableBackgroundDownloading";
inline constexpr const char* kEnableFastBackground = "enableFastBgDn";

// Process-wide switches, written on the main thread and read by the sessions.
struct LiveSwitches {
  std::atomic<uint8_t> peerToPeerEnabled{1};
  std::atomic<uint8_t> peerToPeerAllowed{1};  // the response file may forbid peer-to-peer
  std::atomic<uint8_t> fastBackground{1};
};
LiveSwitches& GetLiveSwitches();

// "enablePeerToPeer" YES, "enableBackgroundDownloading" YES, "enableFastBgDn" NO.
void RegisterDownloaderDefaults(UserDefaults& defaults);

class PreferencesWindow {
 public:
  PreferencesWindow(UserDefaults& defaults, LiveSwitches& switches);
  ~PreferencesWindow();
  PreferencesWindow(const PreferencesWindow&) = delete;
  PreferencesWindow& operator=(const PreferencesWindow&) = delete;

  Platform::UI::Window& GetWindow() { return *window_; }
  void LoadSkin();
  void Localize();
  // The checkboxes take the stored values; the live switches take the checkboxes' (at launch).
  void ApplyAtLaunch();

  void Show();           // the stored values, then in front
  void OkClicked();      // store, set the live switches, put away
  void CancelClicked();  // back to the stored values, put away
  void RestoreClicked(); // the initial values, not stored

  Platform::UI::Button* peerToPeer = nullptr;
  Platform::UI::Button* backgroundDownloading = nullptr;
  Platform::UI::Button* fastBackground = nullptr;
  Platform::UI::TextField* peerInfo = nullptr;
  Platform::UI::TextField* fastInfo = nullptr;
  URLButton* peerHelp = nullptr;
  URLButton* backgroundHelp = nullptr;
  URLButton* fastHelp = nullptr;
  RolloverImageButton* okButton = nullptr;
  RolloverImageButton* cancelButton = nullptr;
  RolloverImageButton* restoreButton = nullptr;

 private:
  void Revert();
  void KeepPeerToPeerAllowed();

  UserDefaults& defaults_;
  LiveSwitches& switches_;
  std::unique_ptr<Platform::UI::Window> window_;
  Platform::UI::ImageView* background_ = nullptr;
};

}  // namespace DownloaderInterface
