#include <cstring>

#include "PatchPaths.h"
#include "PatchTranslation/PatchCommands.h"
#include "fuzz/FuzzTargets.h"

namespace QuorvaneFuzz {

namespace {

// The game folder lies below a file, where nothing can be made (not even by root): the conditions
// read nothing of the machine and write nothing. The registry's data is in the scratch folder.
constexpr char kNoGame[] = "\\dev\\null\\qv-fuzz\\Game\\";

}  // namespace

// Every outcome is ok or an error with a message; what the record keeps is within its limits,
// and a launcher path that was taken stays inside the game folder.
int PatchCommandParse(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  GetPatchSettings() = PatchSettings();
  PatchCommandRecord record;
  const InstallerStatus status = ParsePatchCommandText(kNoGame, reinterpret_cast<const char*>(data), size, record);
  QV_FUZZ_CHECK(status.level == InstallerStatus::kOk || status.level == InstallerStatus::kError);
  QV_FUZZ_CHECK(status.level == InstallerStatus::kOk || !status.text.empty());
  QV_FUZZ_CHECK(std::strlen(record.language.c_str()) <= 4);
  QV_FUZZ_CHECK(record.launcherPath.size() <= 255);
  QV_FUZZ_CHECK(IsRelativePatchPath(record.launcherPath));
  if (status.level == InstallerStatus::kOk) {
    QV_FUZZ_CHECK(record.patchIndex >= 0 && record.patchIndex <= 8);
    QV_FUZZ_CHECK(!record.universal || GetPatchSettings().sourceVersion == "Universal");
  }
  return 0;
}

}  // namespace QuorvaneFuzz
