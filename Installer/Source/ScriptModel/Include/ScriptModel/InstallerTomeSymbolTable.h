// The start-up's table of installation-data paths: an undefined name renders as "?", which marks a path that cannot be used.
#pragma once

#include "ScriptModel/SymbolTable.h"

class InstallerTomeSymbolTable : public SymbolTable {
 public:
  Quorvane::STL::String UndefinedValue(const Quorvane::STL::String&) const override { return Quorvane::STL::String("?"); }
};
