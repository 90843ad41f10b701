// The built-in product tables: for each game product, every component that may be installed and
// where to look for it. Product index 0 is "Korrath Realms", product index 1 "Valdrune II".
#pragma once

#include "Shared/Version/ComponentBlueprint.h"

namespace Version {

class ComponentBlueprints {
 public:
  ComponentBlueprints() = default;
  virtual ~ComponentBlueprints();
  ComponentBlueprints(const ComponentBlueprints&) = delete;
  ComponentBlueprints& operator=(const ComponentBlueprints&) = delete;

  virtual void BuildPrimaryProduct();    // product index 0
  virtual void BuildSecondaryProduct();  // product index 1
  // The builder of the product index; false for an index without one.
  bool Build(int32_t productIndex);

  const Quorvane::STL::Vector<ComponentBlueprint*>& Blueprints() const { return blueprints_; }

 protected:
  void Add(ComponentBlueprint* blueprint) { blueprints_.push_back(blueprint); }

 private:
  Quorvane::STL::Vector<ComponentBlueprint*> blueprints_;  // owned
};

// Fixed lists, made at first use and kept for the process.
const Quorvane::STL::Vector<Tag>& GetPrimaryProductCodes();    // "Kor", "KorT", "KorB"
const Quorvane::STL::Vector<Tag>& GetSecondaryProductCodes();  // "Y2", "Y2B"
const Quorvane::STL::Vector<Tag>& GetPrimaryLocales();         // 10 locale codes
const Quorvane::STL::Vector<Tag>& GetSecondaryLocales();       // 14 locale codes

// The newest "Versions/Base<N>" of product index 1 that holds "VS2.app", relative to its install
// folder; false (out empty) when there is none or the install folder is not registered.
bool FindLatestBaseVersion(Quorvane::STL::String& out);
// That base joined with "VS2.app"; empty when there is none.
void GetLatestBaseAppPath(Quorvane::STL::String& out);

}  // namespace Version
