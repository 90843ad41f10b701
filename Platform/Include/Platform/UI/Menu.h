// Menus: titled lists of items with actions and key equivalents. The main menu's key equivalents
// (a command or control key with a character) work in every window; an item is chosen only when
// it is enabled and the application delegate validates it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Platform::UI {

class Menu;

class MenuItem {
 public:
  using Action = std::function<void(MenuItem&)>;

  explicit MenuItem(std::string title, Action action = nullptr, std::string keyEquivalent = "");

  const std::string& Title() const { return title_; }
  void SetTitle(std::string title) { title_ = std::move(title); }
  const std::string& KeyEquivalent() const { return key_; }
  void SetKeyEquivalent(std::string key) { key_ = std::move(key); }
  void SetAction(Action action) { action_ = std::move(action); }
  bool IsEnabled() const { return enabled_; }
  void SetEnabled(bool enabled) { enabled_ = enabled; }
  int Tag() const { return tag_; }
  void SetTag(int tag) { tag_ = tag; }
  Menu* Submenu() const { return submenu_.get(); }
  Menu* SetSubmenu(std::unique_ptr<Menu> menu);

  // Runs the action when the item is enabled and validated; true when it ran.
  bool Perform();

 private:
  std::string title_;
  Action action_;
  std::string key_;
  bool enabled_ = true;
  int tag_ = 0;
  std::unique_ptr<Menu> submenu_;
};

class Menu {
 public:
  explicit Menu(std::string title = "");

  const std::string& Title() const { return title_; }
  void SetTitle(std::string title) { title_ = std::move(title); }
  MenuItem* AddItem(std::unique_ptr<MenuItem> item);
  MenuItem* AddItem(std::string title, MenuItem::Action action = nullptr, std::string keyEquivalent = "");
  size_t Count() const { return items_.size(); }
  MenuItem* ItemAt(size_t index) const { return index < items_.size() ? items_[index].get() : nullptr; }
  MenuItem* ItemWithTitle(const std::string& title) const;
  // Searches this menu and its submenus, depth first.
  MenuItem* ItemWithKeyEquivalent(const std::string& key) const;
  // Searches this menu and its submenus, depth first; tag 0 marks no item.
  MenuItem* ItemWithTag(int tag) const;

 private:
  std::string title_;
  std::vector<std::unique_ptr<MenuItem>> items_;
};

}  // namespace Platform::UI
