/*
 * Describes one component of a product and the places where it may be found. A blueprint owns its
 * locators through raw pointers, so copying clones them, moving hands them over and destruction
 * deletes them. FindInstalledComponent asks the locators in list order, which makes that order the
 * priority.
 */
#include "Shared/Version/ComponentBlueprint.h"

#include <utility>

namespace Version {

ComponentBlueprint::ComponentBlueprint(const Tag& product, const Tag& component, ComponentLocator* l0,
                                       ComponentLocator* l1, ComponentLocator* l2, ComponentLocator* l3,
                                       ComponentLocator* l4, ComponentLocator* l5)
    : product_(product), component_(component) {
  // Null arguments are skipped by AddLocator, so a blueprint may be given fewer than six.
  for (ComponentLocator* locator : {l0, l1, l2, l3, l4, l5}) AddLocator(locator);
}

ComponentBlueprint::~ComponentBlueprint() { DeleteLocators(); }

ComponentBlueprint::ComponentBlueprint(const ComponentBlueprint& other)
    : product_(other.product_), component_(other.component_) {
  for (const ComponentLocator* locator : other.locators_) locators_.push_back(locator->Clone());
}

ComponentBlueprint& ComponentBlueprint::operator=(const ComponentBlueprint& other) {
  if (this != &other) {
    // The clones are made before anything of this object is deleted; the move then takes them over
    // and leaves the temporary empty.
    ComponentBlueprint copy(other);
    *this = std::move(copy);
  }
  return *this;
}

ComponentBlueprint::ComponentBlueprint(ComponentBlueprint&& other) noexcept
    : product_(other.product_), component_(other.component_), locators_(std::move(other.locators_)) {
  // The source must end up without pointers, or its destructor would delete locators that now
  // belong here.
  other.locators_.clear();
}

ComponentBlueprint& ComponentBlueprint::operator=(ComponentBlueprint&& other) noexcept {
  if (this != &other) {
    DeleteLocators();
    product_ = other.product_;
    component_ = other.component_;
    locators_ = std::move(other.locators_);
    other.locators_.clear();
  }
  return *this;
}

void ComponentBlueprint::DeleteLocators() {
  for (ComponentLocator* locator : locators_) delete locator;
  locators_.clear();
}

// Ownership passes with the call whatever the outcome, so the caller must not use or delete the
// pointer afterwards unless the locator was kept.
void ComponentBlueprint::AddLocator(ComponentLocator* locator) {
  if (locator == nullptr) return;
  if (!locator->IsValid()) {
    delete locator;  // handed over, but not kept
    return;
  }
  locators_.push_back(locator);
}

void ComponentBlueprint::AddLocatorFirst(ComponentLocator* locator) {
  if (locator == nullptr) return;
  if (!locator->IsValid()) {
    delete locator;
    return;
  }
  locators_.push_front(locator);
}

bool FindInstalledComponent(const ComponentBlueprint& blueprint, ComponentRecord* out) {
  if (out != nullptr) *out = ComponentRecord{};
  for (const ComponentLocator* locator : blueprint.Locators()) {
    ComponentRecordList records;
    locator->ReadComponents(records);
    for (const ComponentRecord& record : records) {
      // Both tags must agree, since a locator may report records of other components. The first
      // match ends the search, and later locators are not read.
      if (record.product == blueprint.Product() && record.name == blueprint.Component()) {
        if (out != nullptr) *out = record;
        return true;
      }
    }
  }
  return false;
}

}  // namespace Version
