#include <string_view>

#include "ScriptModel/InstallerPatchList.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/targets/ArchiveTemplate.h"

namespace QuorvaneFuzz {

namespace {

bool SameRecords(const InstallerPatchList& a, const InstallerPatchList& b) {
  if (a.Size() != b.Size()) return false;
  for (const auto& [digest, record] : a.All()) {
    const InstallerPatchRecord* other = b.Find(digest);
    if (other == nullptr || other->sourceDigest != record.sourceDigest || other->patchDigest != record.patchDigest ||
        other->sourceName != record.sourceName || other->patchName != record.patchName) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The input as a patch archive's "installerpatch.lst": read from the archive it gives the records
// its text gives, each under its own target digest, and a lookup finds each of them.
int InstallerPatchListRead(const uint8_t* data, size_t size) {
  if (size > kMaxInstallerPatchListBytes) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  InstallerPatchList parsed;
  const InstallerStatus status = ParseInstallerPatchList(parsed, text.data(), static_cast<uint32_t>(text.size()));
  QV_FUZZ_CHECK(status.level < InstallerStatus::kError);
  for (const auto& [digest, record] : parsed.All()) {
    QV_FUZZ_CHECK(record.targetDigest == digest);
    InstallerPatchRecord found;
    QV_FUZZ_CHECK(FindPatchRecord(parsed, digest, &found) && found.patchName == record.patchName);
  }

  PlantedArchive planted(kInstallerPatchListName, text, 0);
  if (planted.Get() == nullptr) return 0;
  InstallerPatchList loaded;
  const InstallerStatus load = LoadInstallerPatchList(loaded, planted.Get());
  QV_FUZZ_CHECK(load.level < InstallerStatus::kError);
  QV_FUZZ_CHECK(SameRecords(parsed, loaded));
  return 0;
}

}  // namespace QuorvaneFuzz
