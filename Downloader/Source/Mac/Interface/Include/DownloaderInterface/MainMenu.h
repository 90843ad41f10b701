// The downloader's main menu: the application, File, Edit, View, Window and Help menus, each item
// known by the name the controller gives it. The titles come from the localization table in their
// menu form; the items that open the downloader's own windows and pages ask the host, the window
// items act on the key window, and the validation says which of them may be chosen now.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Platform/UI/Menu.h"

namespace DownloaderInterface {

// What the menu asks of the application around it.
class MenuHost {
 public:
  virtual ~MenuHost() = default;
  virtual void ShowAboutPanel() = 0;
  virtual void ShowPreferences() = 0;
  virtual void ShowConnectionInfo() = 0;
  virtual void ShowLog() = 0;
  // Selects the current download's file in the file manager.
  virtual void RevealInFileManager() = 0;
  virtual bool CanRevealInFileManager() = 0;
  virtual void OpenTechSupport() = 0;
  virtual void OpenFirewallHelp() = 0;
  // Quit asks the application to terminate (which asks the host's delegate first).
  virtual void Quit() = 0;
};

class MainMenu {
 public:
  // One entry of the menu: its name, the title the interface file gives it, the localization key
  // of its title (null: the title stays) and its key equivalent.
  struct Entry {
    const char* name;
    const char* title;
    const char* key;
    const char* keyEquivalent;
  };

  explicit MainMenu(MenuHost& host);
  ~MainMenu();
  MainMenu(const MainMenu&) = delete;
  MainMenu& operator=(const MainMenu&) = delete;

  // Builds the menu and makes it the application's main menu.
  void Install();
  // Each titled entry takes the menu text of its key; text(key) gives the menu text (by default
  // the process-wide table's). A key the table lacks leaves the title as it was.
  void Localize(const std::function<std::string(const char* key)>& text = nullptr);
  // The item (or, for a menu, the main menu's item that holds it) of a name; null when unknown or
  // not installed.
  Platform::UI::MenuItem* Item(const char* name) const;
  Platform::UI::Menu* Submenu(const char* name) const;
  // Whether an item of this menu may be chosen now; true for items not of this menu.
  bool Validate(const Platform::UI::MenuItem& item) const;

  // Every entry, the menus first in their order and then the items of each.
  static const Entry* Entries(size_t* count);

 private:
  void Run(const std::string& name);
  Platform::UI::MenuItem* Find(int tag) const;

  MenuHost& host_;
  Platform::UI::Menu* menu_ = nullptr;  // owned by the application once installed
  // The key window's frame before Zoom made it fill the screen, per window number.
  struct Zoomed;
  std::unique_ptr<Zoomed> zoomed_;
};

}  // namespace DownloaderInterface
