// One component that may be installed: its product and component codes and the ordered locators
// that say where to look for it.
#pragma once

#include "Shared/Version/ComponentLocator.h"

namespace Version {

class ComponentBlueprint {
 public:
  // Takes ownership of the locators; null ones and those for which IsValid is false are not kept.
  ComponentBlueprint(const Tag& product, const Tag& component, ComponentLocator* l0 = nullptr,
                     ComponentLocator* l1 = nullptr, ComponentLocator* l2 = nullptr, ComponentLocator* l3 = nullptr,
                     ComponentLocator* l4 = nullptr, ComponentLocator* l5 = nullptr);
  virtual ~ComponentBlueprint();
  // Copies clone every locator, in order.
  ComponentBlueprint(const ComponentBlueprint& other);
  ComponentBlueprint& operator=(const ComponentBlueprint& other);
  ComponentBlueprint(ComponentBlueprint&& other) noexcept;
  ComponentBlueprint& operator=(ComponentBlueprint&& other) noexcept;

  void AddLocator(ComponentLocator* locator);
  void AddLocatorFirst(ComponentLocator* locator);

  const Tag& Product() const { return product_; }
  const Tag& Component() const { return component_; }
  const Quorvane::STL::Deque<ComponentLocator*>& Locators() const { return locators_; }

  static void* operator new(size_t size) { return QV_ALLOC(size); }
  static void operator delete(void* pointer) { QV_FREE(pointer); }

 private:
  void DeleteLocators();

  Tag product_;
  Tag component_;
  Quorvane::STL::Deque<ComponentLocator*> locators_;  // owned
};

// The first record, from the first locator that yields one, whose product and name are the
// blueprint's; later locators are not read. out is cleared first and on success takes a copy of it.
bool FindInstalledComponent(const ComponentBlueprint& blueprint, ComponentRecord* out);

}  // namespace Version
