/*
 * Turns the attributes of a "replace" element into one entry of the global symbol table as soon as
 * the element is read, so script text expanded later can use it.
 */
#include "ScriptReader/FileListParser.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/SymbolTables.h"

namespace {

struct ReplaceFields {
  Quorvane::STL::String symbol, with;
  // A null value becomes empty text, so it ends in the same empty-symbol check as an attribute
  // that was never given.
  InstallerStatus SetSymbol(const char* value) {
    symbol = value ? value : "";
    return InstallerStatus();
  }
  InstallerStatus SetWith(const char* value) {
    with = value ? value : "";
    return InstallerStatus();
  }
};

}  // namespace

InstallerStatus FileListParser::CreateSymbol(AttributeList attributes) {
  if (IsSkipping()) return InstallerStatus();
  static const AttributeParser<ReplaceFields> table{{"symbol", &ReplaceFields::SetSymbol}, {"with", &ReplaceFields::SetWith}};
  ReplaceFields fields;
  InstallerStatus status = table.Parse(fields, attributes);
  // A warning does not stop the definition; it is returned at the end, after the symbol is set.
  if (status.level > InstallerStatus::kWarning) return status;
  if (fields.symbol.empty()) {
    return InstallerStatus::Error(FormatLocalizedText(
        "A replace tag is missing its symbol. {ContactTechSupport} (FileListParser::CreateSymbol)\n"));
  }
  // Stored unexpanded: braces in the value are expanded, once, wherever the symbol is used.
  GetSymbols().Set(fields.symbol.c_str(), fields.with.c_str());
  return status;
}
