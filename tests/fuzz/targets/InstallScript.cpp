#include <string>

#include "ScriptReader/FileListParser.h"
#include "ScriptModel/SymbolTableParser.h"
#include "ScriptModel/SymbolTables.h"
#include "fuzz/FuzzTargets.h"

namespace QuorvaneFuzz {

// The script reader and the symbol-table reader on the same bytes: every load ends with a status
// of a known level, and a failed one carries a message.
int InstallScriptParse(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  InstallerStatus script = FileListParser::LoadFromMemory(text, static_cast<int>(size), "fuzz.xml", nullptr);
  QV_FUZZ_CHECK(script.level >= InstallerStatus::kOk && script.level <= InstallerStatus::kError);
  QV_FUZZ_CHECK(script.level < InstallerStatus::kError || !script.text.empty());

  LocalizationTable table;
  SymbolTableParser parser(&table, "localization", 1);
  InstallerStatus tableStatus = parser.LoadXMLFromMemory(text, static_cast<int>(size));
  QV_FUZZ_CHECK(tableStatus.level >= InstallerStatus::kOk && tableStatus.level <= InstallerStatus::kError);
  for (const auto& [name, value] : table.CurrentValues()) {
    QV_FUZZ_CHECK(!name.empty() && name[0] != '#');
    QV_FUZZ_CHECK(value.find('\n') == Quorvane::STL::String::npos && value.find('\r') == Quorvane::STL::String::npos);
  }
  return 0;
}

}  // namespace QuorvaneFuzz
