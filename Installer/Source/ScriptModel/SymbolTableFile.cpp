// Reading and writing a symbol table as the lines of a table file.
#include <cctype>

#include "ScriptModel/InstallerStatus.h"
#include "ScriptModel/LineWriter.h"
#include "ScriptModel/SymbolTable.h"
#include "ScriptModel/TextScanner.h"
#include "ScriptModel/TextUtilities.h"

// Takes the first token of a line as the key and the rest as the value: "Title  My Game" defines
// Title as "My Game". A key alone on its line gets an empty value.
InstallerStatus SymbolTable::ReadTable(TextScanner& scanner) {
  InstallerStatus status;
  while (!scanner.AtEnd()) {
    scanner.SkipBlanks();
    const Quorvane::STL::String key = scanner.ReadToken();
    // Read before the line is judged, because ReadLine is what moves past the line end; skipping
    // it for a blank line would loop forever.
    const Quorvane::STL::String value = scanner.ReadLine();
    if (key.empty() || key[0] == '#') continue;
    // The first entry wins, and that includes keys the table held before this read.
    if (current_.count(key) != 0) {
      status.MergeWorse(InstallerStatus(
          InstallerStatus::kWarning,
          FormatText("A symbol table contains multiple entries with the key \"%1$s\". (SymbolTable::ReadTable)",
                     key.c_str())));
      continue;
    }
    Define(key.c_str(), value.c_str());
  }
  return status;
}

InstallerStatus SymbolTable::WriteTable(LineWriter& writer) const {
  InstallerStatus status;
  for (const auto& [name, value] : current_) {
    Quorvane::STL::String escapedName = name;
    Quorvane::STL::String escapedValue = value;
    EscapeXML(escapedName);
    EscapeXML(escapedValue);
    status.MergeWorse(writer.WriteLine(FormatText("%-49s %s", escapedName.c_str(), escapedValue.c_str())));
  }
  return status;
}
