/*
 * Fills a symbol table from an XML document that may contain one kind of element. BeginDocument
 * hands the target to the block parser, a start tag opens a block, character data collects in it,
 * and the end tag has the collected text read as table lines.
 */
#include "ScriptModel/SymbolTableParser.h"

#include <cstring>

#include "ScriptModel/SymbolTable.h"
#include "ScriptModel/TextUtilities.h"

SymbolTableParser::SymbolTableParser(SymbolTable* table, const char* blockElement, int clear)
    : target_(table), blockElement_(blockElement), clear_(clear) {}

InstallerStatus SymbolTableParser::BeginDocument() {
  // Without the clear, keys already in the table keep their values and a repeated key gives a
  // warning.
  if (clear_ != 0 && target_ != nullptr) target_->Clear();
  SetTable(target_);
  return InstallerStatus();
}

InstallerStatus SymbolTableParser::StartElement(const char* name, const char**) {
  if (std::strcmp(name, blockElement_) != 0) {
    return InstallerStatus::Error(FormatText("Unknown element \"%s\"! (SymbolTableParser::StartElement)", name));
  }
  return BeginBlock();
}

InstallerStatus SymbolTableParser::CharacterData(const char* text, int length) {
  // Text may arrive in several pieces, so it is only appended here.
  if (length > 0) AddText(text, static_cast<size_t>(length));
  return InstallerStatus();
}

InstallerStatus SymbolTableParser::EndElement(const char* name) {
  if (std::strcmp(name, blockElement_) != 0) {
    return InstallerStatus::Error(FormatText("Unknown element \"%s\"! (SymbolTableParser::EndElement)", name));
  }
  return EndBlock();
}

InstallerStatus SymbolTableParser::EndDocument() { return InstallerStatus(); }
