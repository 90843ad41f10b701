// The write-cache backup: before an archive on disk is changed, its header and the tail that
// the rewrite overwrites (the special files and tables) are saved beside it, so that a crash
// in the middle of the rewrite can be undone at the next open.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quorvane::Vakra {

struct Archive;

inline constexpr uint32_t kBackupRecordSize = 24;

// The record at the start of the backup file; positions are absolute in the container.
struct BackupRecord {
  uint64_t headerPosition = 0;
  uint32_t headerSize = 0;
  uint64_t tailStart = 0;
  uint32_t tailLength = 0;
};

void SerializeBackupRecord(const BackupRecord& record, uint8_t out[kBackupRecordSize]);
BackupRecord ParseBackupRecord(const uint8_t bytes[kBackupRecordSize]);

// Saves the archive's header and tail into a new backup file (never over an existing one) and
// makes it durable. Only for a writable archive on a named container not yet modified; false
// when nothing could be saved, and then no backup is left behind.
bool WriteWriteCacheBackup(Archive* archive);

// When the container has a backup, checks it against the container and writes the saved header
// and tail back, cuts the container to the saved end and deletes the backup. An incomplete
// backup (the container was never touched) is deleted; one that does not fit the container is
// kept and not applied. True when a backup was applied.
bool RecoverWriteCacheBackup(const char* containerPath);

}  // namespace Quorvane::Vakra
