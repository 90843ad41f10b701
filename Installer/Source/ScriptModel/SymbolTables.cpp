/*
 * Hands out one shared instance of each table type, built on the first call. The language makes
 * that construction thread-safe, but these functions put no lock around later use.
 */
#include "ScriptModel/SymbolTables.h"

Symbols& GetSymbols() {
  static Symbols table;
  return table;
}

InstallerLocalization& GetInstallerLocalization() {
  static InstallerLocalization table;
  return table;
}

PageLocalization& GetPageLocalization() {
  static PageLocalization table;
  return table;
}

PageVisuals& GetPageVisuals() {
  static PageVisuals table;
  return table;
}

InstallerProductData& GetInstallerProductData() {
  static InstallerProductData table;
  return table;
}

InstallerProductDefs& GetInstallerProductDefs() {
  static InstallerProductDefs table;
  return table;
}
