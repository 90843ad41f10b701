#include <cstdio>
#include <string>

#include "Operations/FileOperationList.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/SymbolTableParser.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptReader/FileListParser.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/targets/Scratch.h"
#include "support/InstallerTestRun.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace QuorvaneFuzz {

namespace {

// The installation media the directives of a script open, made once: a patch archive with its
// patch list beside the installer, and an archive of the earlier installation.
struct Media {
  std::string patchArchive;
  std::string reuseArchive;
};

const Media& MediaBytes() {
  static const Media media = [] {
    const std::string record = "00112233445566778899aabbccddeeff;ffeeddccbbaa99887766554433221100;Data\\old.dbc;"
                               "0123456789abcdef0123456789abcdef;Patches\\new.dbc\r\n";
    const std::string patch = ScratchPath("patch.vkr");
    const std::string reuse = ScratchPath("whole.vkr");
    QV_FUZZ_CHECK(QuorvaneTest::MakeArchive(patch, {{"installerpatch.lst", record}, {"Patches\\new.dbc", "new"}}));
    QV_FUZZ_CHECK(QuorvaneTest::MakeArchive(reuse, {{"Data\\a.txt", "reused"}}));
    Media made{ReadScratchFile(patch), ReadScratchFile(reuse)};
    std::remove(patch.c_str());
    std::remove(reuse.c_str());
    return made;
  }();
  return media;
}

}  // namespace

// An install script read from memory as the installer reads it, with an operation list (and once
// without, which only checks it), its directives acting on media in the scratch folder: the
// installer's base folder "Media" holds "patch.vkr", the folder "Old" (relative, as a script
// names its earlier installation) "whole.vkr"; what it lists is validated as the first pass does.
// Then the same bytes as a symbol-table file. Every load and validation ends with a status of a
// known level, a failed one carries a message, and a failed load leaves nothing.
int InstallScriptParse(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const Media& media = MediaBytes();
  QV_FUZZ_CHECK(WriteScratchFile(ScratchPath("Media/patch.vkr"), media.patchArchive));
  QV_FUZZ_CHECK(WriteScratchFile(ScratchPath("Old/whole.vkr"), media.reuseArchive));
  QuorvaneTest::InstallerTestRun run;
  run.services.SetBasePath(QuorvaneTest::Backslashed(ScratchPath("Media")) + "\\");
  const char* text = reinterpret_cast<const char*>(data);

  InstallerStatus checked = FileListParser::LoadFromMemory(text, static_cast<int>(size), "fuzz.xml", nullptr);
  QV_FUZZ_CHECK(checked.level >= InstallerStatus::kOk && checked.level <= InstallerStatus::kError);
  QV_FUZZ_CHECK(checked.level < InstallerStatus::kError || !checked.text.empty());
  InstallerJobController& state = GetInstallerState();
  state.ClearPatchArchives();
  state.ClearReuseArchives();
  state.GetInstallerPatchList() = InstallerPatchList();

  FileOperationList list;
  InstallerStatus script = FileListParser::LoadFromMemory(text, static_cast<int>(size), "fuzz.xml", &list);
  QV_FUZZ_CHECK(script.level >= InstallerStatus::kOk && script.level <= InstallerStatus::kError);
  QV_FUZZ_CHECK(script.level < InstallerStatus::kError || (!script.text.empty() && list.IsEmpty()));
  // Reading a script without a list and with one must come to the same end.
  QV_FUZZ_CHECK((script.level >= InstallerStatus::kError) == (checked.level >= InstallerStatus::kError));
  // The first pass, which checks what each operation was given (the uninstall types among it).
  for (FileOperation* operation : list) {
    const InstallerStatus valid = operation->Validate();
    QV_FUZZ_CHECK(valid.level >= InstallerStatus::kOk && valid.level <= InstallerStatus::kError);
    QV_FUZZ_CHECK(valid.level < InstallerStatus::kError || !valid.text.empty());
  }
  list.Clear();
  state.ClearPatchArchives();
  state.ClearReuseArchives();
  state.GetInstallerPatchList() = InstallerPatchList();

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
