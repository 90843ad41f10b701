/*
 * Fuzzes the recovery of a container from its write-cache backup. The first four input bytes
 * choose where the rest is split into a container file and a backup file. Recovery runs on the
 * pair, and the container it leaves is then opened and read through. Inputs shorter than four
 * bytes are skipped.
 */
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Quorvane/Sys/ByteOrder.h"
#include "Quorvane/Vakra/ZFileArchiveServices.h"
#include "WriteCacheBackup.h"
#include "WriteCacheBackupPath.h"
#include "Quorvane/Vakra/ZFileOpen.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/targets/ArchiveWalk.h"
#include "fuzz/targets/Scratch.h"

namespace QuorvaneFuzz {

namespace {

void Write(const std::string& path, const uint8_t* bytes, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  QV_FUZZ_CHECK(file != nullptr);
  QV_FUZZ_CHECK(size == 0 || std::fwrite(bytes, 1, size, file) == size);
  std::fclose(file);
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

int WriteCacheBackupRecovery(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // The modulus is one more than the bytes left, so either file may come out empty: with size 10
  // the container gets 0 to 6 bytes and the backup the other 6 to 0.
  const size_t containerSize = Quorvane::Bytes::LoadLE32(data) % (size - 4 + 1);
  const std::string container = ScratchPath("c.vkr");
  const std::string backup = container + Quorvane::Vakra::kWriteCacheBackupSuffix;
  Write(container, data + 4, containerSize);
  Write(backup, data + 4 + containerSize, size - 4 - containerSize);

  const bool applied = Quorvane::Vakra::RecoverWriteCacheBackup(container.c_str());
  if (applied) QV_FUZZ_CHECK(!Exists(backup));
  QV_FUZZ_CHECK(Exists(container));
  std::remove(backup.c_str());

  // Whatever the recovery left must open (or be refused) and read safely.
  Quorvane::Vakra::Archive* archive = nullptr;
  if (ZFileOpenArchive(container.c_str(), 0, 0, &archive)) {
    ReadEveryListedFile(archive, SeedOf(data, size));
    ZFileCloseArchive(archive);
  }
  return 0;
}

}  // namespace QuorvaneFuzz
