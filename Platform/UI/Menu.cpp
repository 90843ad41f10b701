/*
 * Holds menu items in a tree, finds them and runs their actions. A menu owns its items and an item
 * its submenu, so the pointers handed back are borrowed and last as long as the owner keeps the
 * object. The lookups return the first match in item order, or null.
 */
#include "Platform/UI/Menu.h"

#include "InterfaceThread.h"
#include "Platform/UI/Application.h"

namespace Platform::UI {

MenuItem::MenuItem(std::string title, Action action, std::string keyEquivalent)
    : title_(std::move(title)), action_(std::move(action)), key_(std::move(keyEquivalent)) {}

Menu* MenuItem::SetSubmenu(std::unique_ptr<Menu> menu) {
  submenu_ = std::move(menu);
  return submenu_.get();
}

// Without an application the item's own enabled flag decides. True means that the action was
// called, not that it succeeded.
bool MenuItem::Perform() {
  QV_UI_THREAD("MenuItem::Perform");
  const bool allowed = Application::IsInitialized() ? Application::Shared().ValidateMenuItem(*this) : enabled_;
  if (!allowed || !action_) return false;
  Action action = action_;  // the action may replace itself
  action(*this);
  return true;
}

Menu::Menu(std::string title) : title_(std::move(title)) {}

MenuItem* Menu::AddItem(std::unique_ptr<MenuItem> item) {
  items_.push_back(std::move(item));
  return items_.back().get();
}

MenuItem* Menu::AddItem(std::string title, MenuItem::Action action, std::string keyEquivalent) {
  return AddItem(std::make_unique<MenuItem>(std::move(title), std::move(action), std::move(keyEquivalent)));
}

// Looks at this menu's own items; the two lookups below also go down into submenus, trying an item
// before its submenu.
MenuItem* Menu::ItemWithTitle(const std::string& title) const {
  for (const auto& item : items_) {
    if (item->Title() == title) return item.get();
  }
  return nullptr;
}

MenuItem* Menu::ItemWithKeyEquivalent(const std::string& key) const {
  for (const auto& item : items_) {
    if (!item->KeyEquivalent().empty() && item->KeyEquivalent() == key) return item.get();
    if (item->Submenu() != nullptr) {
      if (MenuItem* found = item->Submenu()->ItemWithKeyEquivalent(key)) return found;
    }
  }
  return nullptr;
}

MenuItem* Menu::ItemWithTag(int tag) const {
  // Zero matches nothing, not even an item whose tag is 0.
  if (tag == 0) return nullptr;
  for (const auto& item : items_) {
    if (item->Tag() == tag) return item.get();
    if (item->Submenu() != nullptr) {
      if (MenuItem* found = item->Submenu()->ItemWithTag(tag)) return found;
    }
  }
  return nullptr;
}

}  // namespace Platform::UI
