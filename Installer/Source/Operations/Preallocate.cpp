/*
 * Creates an archive without contents at a script path inside the install folder, unless something
 * is already there. Attributes are kept as text until Execute, which joins and checks the path
 * before it touches the disk. The size and file count are turned into a byte total that is used
 * after a failed creation, to tell a full disk from another write error.
 */
#include "Operations/Preallocate.h"

#include "Operations/OperationCreate.h"
#include "Operations/ScriptPath.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Vakra/ZFile.h"
#include "Quorvane/Vakra/ZFileCreate.h"
#include "ScriptModel/AttributeValues.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/ProductQueries.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/TextUtilities.h"

namespace STL = Quorvane::STL;

InstallerStatus Preallocate::Create(Preallocate** out, AttributeList attributes) {
  static const AttributeParser<Preallocate> table{
      {"path", &Preallocate::SetPath},
      {"size", &Preallocate::SetSize},
      {"numOfFiles", &Preallocate::SetFileCount},
  };
  return CreateWithAttributes(out, attributes, table);
}

InstallerStatus Preallocate::SetPath(const char* value) {
  path_ = AttributeText(value);
  return InstallerStatus();
}

InstallerStatus Preallocate::SetSize(const char* value) {
  size_ = AttributeText(value);
  return InstallerStatus();
}

InstallerStatus Preallocate::SetFileCount(const char* value) {
  fileCount_ = AttributeText(value);
  return InstallerStatus();
}

// Each digit multiplies what came before by ten, so "250" passes through 2, 25 and 250. Empty text
// gives 0. The text has to be plain digits, since a sign or a space is not recognised.
int64_t Preallocate::DecimalValue(const STL::String& text) {
  // Unsigned arithmetic wraps where the signed value would overflow, with the same low bits.
  uint64_t value = 0;
  for (char c : text) value = value * 10u + static_cast<uint64_t>(static_cast<int64_t>(c - '0'));
  return static_cast<int64_t>(value);
}

InstallerStatus Preallocate::Execute() {
  const uint64_t needed = static_cast<uint64_t>(DecimalValue(size_)) +
                          static_cast<uint64_t>(kBytesPerFile) * static_cast<uint64_t>(DecimalValue(fileCount_));
  Quorvane::Vakra::ArchiveCreateParams params{};
  ZFileInitCreateParams(&params);
  // The game folder a patch run found when it started; it is not looked for again.
  const STL::String installFolder = GetInstallerState().InstallPath;
  if (installFolder.empty()) {
    const STL::String name = GetInstallerLocalization().ExpandSymbols(GetGameApplicationName());
    return InstallerStatus(InstallerStatus::kError,
                           FormatLocalizedText("{File%sNotFound} {ContactTechSupport}", name.c_str()));
  }
  STL::String full;
  InstallerStatus placed = JoinScriptPath(installFolder, path_, "Preallocate::Execute", full);
  if (placed.IsError()) return placed;
  const STL::String onDisk = ToForwardSlashes(full);
  // Whatever kind of entry is found at the path counts as success and is left untouched, so a
  // repeated run does not replace an archive.
  if (Quorvane::File::Exists(onDisk.c_str()) != Quorvane::File::kKindMissing) return InstallerStatus();

  Quorvane::Vakra::Archive* archive = nullptr;
  // The order matters: the archive is closed only once creation has yielded one, and a failed
  // close counts as a failed creation.
  if (ZFileCreateArchive(onDisk.c_str(), 0, 0, &archive, &params) && archive != nullptr && ZFileCloseArchive(archive)) {
    return InstallerStatus();
  }
  // A partial file is removed before free space is measured, so that the bytes it held can count
  // as free again.
  Quorvane::File::Delete(onDisk.c_str());
  const int64_t freeBytes = Quorvane::File::GetFreeSpace(ToForwardSlashes(installFolder).c_str());
  // A negative answer is taken as no free space; cast directly, it would become a huge unsigned
  // number and hide a full disk.
  const uint64_t available = freeBytes < 0 ? 0 : static_cast<uint64_t>(freeBytes);
  if (available >= needed) {
    return InstallerStatus(InstallerStatus::kError, FormatLocalizedText("{CouldntCreateFile%s} ", onDisk.c_str()),
                           Action(Action::kWriteError, ""));
  }
  // Here available is below needed, so the difference cannot wrap. With 5000 bytes needed and 2000
  // free, the action carries "3000".
  return InstallerStatus(InstallerStatus::kError, FormatLocalizedText("{CouldntCreateFile%s}", onDisk.c_str()),
                         Action(Action::kDiskFull, FormatText("%lld", static_cast<long long>(needed - available))));
}
