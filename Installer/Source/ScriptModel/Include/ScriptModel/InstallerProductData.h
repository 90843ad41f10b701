// The product description (ProductVariant.xml, then ProductData.xml).
#pragma once

#include "ScriptModel/SymbolTable.h"

class InstallerProductData : public SymbolTable {
 public:
  // Empty, except that the product's display name falls back to the updater's own name.
  Quorvane::STL::String UndefinedValue(const Quorvane::STL::String& name) const override {
    return name == "DisplayProductName" ? Quorvane::STL::String("Quorvane Updater") : Quorvane::STL::String();
  }
};
