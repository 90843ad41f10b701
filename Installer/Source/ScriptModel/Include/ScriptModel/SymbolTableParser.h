// The reader of a symbol-table file: one accepted block element whose text holds the table lines.
#pragma once

#include "ScriptModel/SymbolTableBlockParser.h"
#include "ScriptModel/XMLParser.h"

class SymbolTable;

class SymbolTableParser : public XMLParser, public SymbolTableBlockParser {
 public:
  // The block name is not copied: callers pass a literal. With the clear flag the table is
  // emptied when the document begins.
  SymbolTableParser(SymbolTable* table, const char* blockElement, int clear);

 protected:
  InstallerStatus BeginDocument() override;
  InstallerStatus StartElement(const char* name, const char** attributes) override;
  InstallerStatus CharacterData(const char* text, int length) override;
  InstallerStatus EndElement(const char* name) override;
  InstallerStatus EndDocument() override;

 private:
  SymbolTable* target_;
  const char* blockElement_;
  int clear_;
};
