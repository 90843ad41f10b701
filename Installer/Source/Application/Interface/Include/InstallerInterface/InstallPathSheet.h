// The install-path sheet: the folder the game goes to, drawn level by level, the installation's
// size and the free space of the folder's volume, and a hint that says whether the folder will do.
// Select Folder opens the folder chooser; Install is enabled only for a folder that passes the
// check. Its find-game form asks for the folder of an installed game and runs modally.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Platform/UI/Button.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowDelegate.h"

class InstallerInterface;
class PathView;

class InstallPathSheet : public Platform::UI::WindowDelegate {
 public:
  // The folder ("\" form, one trailing "\"; null when cancelled), the appended folder name, 1.
  using Callback = std::function<void(const char* folder, const std::string& appended, int value)>;

  explicit InstallPathSheet(InstallerInterface& owner);
  ~InstallPathSheet() override;
  InstallPathSheet(const InstallPathSheet&) = delete;
  InstallPathSheet& operator=(const InstallPathSheet&) = delete;

  // Shows the sheet for the default folder (either separator form) with the folder the install
  // adds below it, the size to install and the kind of folder check (InstallPathValidator).
  void doPathSheet(const std::string& defaultFolder, const std::string& product, const std::string& appended,
                   uint64_t installationSize, int requirement, Callback callback);
  // The find-game form: no appended folder, the folder must exist; runs modally until answered.
  void doFindGamePathSheet(const std::string& defaultFolder, const std::string& product, Callback callback);
  // Any thread: the find-game form for the default folder; the folder found ("/" form, a
  // trailing "/"), or "" when the user cancelled. Waits until the sheet has closed.
  std::string FindGamePath(const std::string& defaultFolder, const std::string& productDisplayName);

  void validateFolder();
  void clickedInstallSheetSelectFolder();
  void clickedInstallSheetInstall();
  void clickedInstallSheetCancel();
  void finishInstallSheet(const char* folder);

  // The folder chosen ("/" form while the sheet shows).
  const std::string& ResponseText() const { return response_; }
  void ClearResponse() { response_.clear(); }
  uint64_t InstallationSize() const { return installationSize_; }

  // The close box cancels.
  bool WindowShouldClose(Platform::UI::Window& window) override;

  Platform::UI::Window& Sheet() const { return *sheet_; }
  PathView& Path() const { return *pathView_; }
  Platform::UI::Button& CancelButton() const { return *cancel_; }
  Platform::UI::Button& InstallButton() const { return *install_; }
  Platform::UI::Button& SelectFolderButton() const { return *selectFolder_; }
  Platform::UI::TextField& DiskSpaceNumber() const { return *diskSpaceNumber_; }
  Platform::UI::TextField& DiskSpaceText() const { return *diskSpaceText_; }
  Platform::UI::TextField& InstallationSizeNumber() const { return *sizeNumber_; }
  Platform::UI::TextField& InstallationSizeText() const { return *sizeText_; }
  Platform::UI::TextField& WillBeInstalledToText() const { return *willBeInstalledTo_; }

 private:
  void Show(const std::string& defaultFolder, const std::string& product, Callback callback, bool findGame);
  void ShowFreeSpace();

  InstallerInterface& owner_;
  std::unique_ptr<Platform::UI::Window> sheet_;
  PathView* pathView_ = nullptr;
  Platform::UI::Button* cancel_ = nullptr;
  Platform::UI::Button* install_ = nullptr;
  Platform::UI::Button* selectFolder_ = nullptr;
  Platform::UI::TextField* diskSpaceNumber_ = nullptr;
  Platform::UI::TextField* diskSpaceText_ = nullptr;
  Platform::UI::TextField* sizeNumber_ = nullptr;
  Platform::UI::TextField* sizeText_ = nullptr;
  Platform::UI::TextField* willBeInstalledTo_ = nullptr;
  Callback callback_;
  std::string response_;
  std::string appended_;
  uint64_t installationSize_ = 0;
  int requirement_ = 0;
  bool showing_ = false;
  bool modal_ = false;  // the find-game form's session runs
};
