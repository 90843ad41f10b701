#include <string>
#include <string_view>

#include "Operations/FileOperationList.h"
#include "Quorvane/Vakra/ZFileArchiveServices.h"
#include "Quorvane/Vakra/ZFileOpen.h"
#include "ScriptModel/SymbolTableParser.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptReader/FileListParser.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/targets/Scratch.h"
#include "support/InstallerTestRun.h"
#include "support/ZFileArchives.h"

namespace QuorvaneFuzz {

namespace {

constexpr const char* kScriptName = "InstallerFileList.xml";
constexpr const char* kTableName = "Localization.xml";
// Where installer data files lie in an installer's archive (the first folder searched).
constexpr const char* kDataFolder = "InstallCD\\ALL\\";

// Every load ends with a status of a known level, a failed one carries a message, and a failed
// script leaves no operations behind.
void CheckScript(const InstallerStatus& status, const FileOperationList& list) {
  QV_FUZZ_CHECK(status.level >= InstallerStatus::kOk && status.level <= InstallerStatus::kError);
  QV_FUZZ_CHECK(status.level < InstallerStatus::kError || (!status.text.empty() && list.IsEmpty()));
}

void CheckTable(const InstallerStatus& status, const LocalizationTable& table) {
  QV_FUZZ_CHECK(status.level >= InstallerStatus::kOk && status.level <= InstallerStatus::kError);
  QV_FUZZ_CHECK(status.level < InstallerStatus::kError || !status.text.empty());
  for (const auto& [name, value] : table.CurrentValues()) {
    QV_FUZZ_CHECK(!name.empty() && name[0] != '#');
    QV_FUZZ_CHECK(value.find('\n') == Quorvane::STL::String::npos && value.find('\r') == Quorvane::STL::String::npos);
  }
}

}  // namespace

// Byte 0 picks the loader; the rest is an install script or symbol-table file, read from a disk
// file (0), an archive entry (1), or an installer data file of an archive (2), in pieces of the
// reader's chunk size as the installer reads them.
int XmlLoaders(const uint8_t* data, size_t size) {
  if (size == 0 || size > (4u << 20)) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  QuorvaneTest::InstallerTestRun run;
  FileOperationList list;
  LocalizationTable table;
  SymbolTableParser tableParser(&table, "localization", 1);
  switch (data[0] % 3) {
    case 0: {
      const std::string path = ScratchPath(kScriptName);
      QV_FUZZ_CHECK(WriteScratchFile(path, text));
      CheckScript(FileListParser::LoadFromFile(path.c_str(), &list), list);
      CheckTable(tableParser.LoadXMLFromFile(path.c_str()), table);
      break;
    }
    default: {
      const bool asData = data[0] % 3 == 2;
      const std::string name = asData ? std::string(kDataFolder) + kTableName : std::string(kScriptName);
      const std::string path = ScratchPath("Installer.vkr");
      if (!QuorvaneTest::MakeArchive(path, {{name, std::string(text)}})) return 0;
      Quorvane::Vakra::Archive* archive = nullptr;
      if (!ZFileOpenArchive(path.c_str(), 0, 0, &archive)) return 0;
      if (asData) {
        CheckTable(tableParser.LoadXMLFromInstallerData(archive, kTableName, 0), table);
      } else {
        CheckScript(FileListParser::LoadFromArchive(archive, kScriptName, &list), list);
        CheckTable(tableParser.LoadXMLFromArchive(archive, kScriptName), table);
      }
      ZFileCloseArchive(archive);
      break;
    }
  }
  list.Clear();
  return 0;
}

}  // namespace QuorvaneFuzz
