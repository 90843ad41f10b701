#include "ScriptModel/SymbolTableBlockParser.h"

#include "ScriptModel/SymbolTable.h"
#include "ScriptModel/TextScanner.h"

SymbolTableBlockParser::SymbolTableBlockParser() { text_.reserve(4096); }

InstallerStatus SymbolTableBlockParser::BeginBlock() {
  inBlock_ = true;
  return InstallerStatus();
}

bool SymbolTableBlockParser::AddText(const char* text, size_t count) {
  if (!inBlock_) return false;
  text_.append(text, count);
  return true;
}

InstallerStatus SymbolTableBlockParser::EndBlock() {
  InstallerStatus status;
  // A document's text is bounded by the reader's 32-bit sizes; anything beyond is not table text.
  if (table_ != nullptr) {
    TextScanner scanner;
    scanner.Attach(text_.data(), text_.size() > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(text_.size()));
    status = table_->ReadTable(scanner);
  }
  text_.clear();
  inBlock_ = false;
  return status;
}
