// Collects the character data of one block element and reads it into a symbol table as table
// lines when the block ends.
#pragma once

#include <cstddef>

#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/InstallerStatus.h"

class SymbolTable;

class SymbolTableBlockParser {
 public:
  SymbolTableBlockParser();

  void SetTable(SymbolTable* table) { table_ = table; }
  InstallerStatus BeginBlock();
  // False (nothing kept) outside a block.
  bool AddText(const char* text, size_t count);
  InstallerStatus EndBlock();

 private:
  SymbolTable* table_ = nullptr;
  bool inBlock_ = false;
  Quorvane::STL::String text_;
};
