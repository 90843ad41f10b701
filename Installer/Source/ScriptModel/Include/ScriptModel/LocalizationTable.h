// A table of localized texts: an undefined name renders between angle brackets.
#pragma once

#include "ScriptModel/SymbolTable.h"

class LocalizationTable : public SymbolTable {
 public:
  Quorvane::STL::String UndefinedValue(const Quorvane::STL::String& name) const override { return "<" + name + ">"; }
};
