/*
 * Answers questions about the product from its symbol tables, where a defined symbol is preferred
 * and another one stands in for it, and records the game's install path through the registry
 * layer.
 */
#include "ScriptModel/ProductQueries.h"

#include "ScriptModel/SymbolTables.h"
#include "Shared/ZRegCompat/ZRegCompat.h"

Quorvane::STL::String GetDisplayTitle() {
  InstallerProductData& product = GetInstallerProductData();
  if (product.IsDefined("OverrideTitle")) return product.ExpandSymbols("{OverrideTitle}");
  return product.ExpandSymbols("{DisplayProductName}");
}

Quorvane::STL::String GetProductTypeCode() {
  InstallerProductDefs& defs = GetInstallerProductDefs();
  if (defs.IsDefined("ProductTypeCode")) {
    Quorvane::STL::String code = defs.ExpandSymbols("{ProductTypeCode}");
    // A code that is defined but expands to nothing counts as missing, so {ProductCode} is used
    // then too.
    if (!code.empty()) return code;
  }
  return defs.ExpandSymbols("{ProductCode}");
}

const char* GetGameApplicationName() { return "Korrath Realms.app"; }

bool SaveGameInstallPath(const Quorvane::STL::String& path) {
  if (!ZRegSaveAliasPath("Korrath Realms", "InstallPath", ZRegHiveLocalMachine, path.c_str())) return false;
  ZRegFlush();
  return true;
}

bool IsDatasetSelected(const Quorvane::STL::Vector<Quorvane::STL::String>&) { return false; }
