// The repack target whose outputs are entries of one archive. The archive is opened (or created
// when the file is missing or empty) on first use and stays open for the pass; releasing the
// target waits for the jobs, flushes and closes the archive and counts its growth as installed.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Mutex.h"
#include "Repack/RepackTarget.h"

class VKRTarget final : public RepackTarget {
 public:
  // The options text of the element has no effect.
  static VKRTarget* Create(const char* path, const ConflictResolution& conflict, const UninstallInfo* uninstall,
                           const char* options);

  bool IsUsable() override { return true; }
  bool IsArchive() override { return true; }
  InstallerStatus ConflictCheckFile(const char*) override { return InstallerStatus(); }
  InstallerStatus ConflictCheck() override;
  uint32_t ShouldCompress(const char* outputName, uint32_t flags) override;
  OpenResult Open(const char* outputName, const char* sourceName, uint32_t size, const char* options,
                  uint32_t flags) override;
  InstallerStatus Write(System_Vakra::FileHandle* handle, const void* bytes, uint32_t count, int64_t dataOffset) override;
  InstallerStatus Close(System_Vakra::FileHandle* handle) override;
  InstallerStatus Abort(System_Vakra::FileHandle* handle) override;
  InstallerStatus PreflightFile(const char*) override { return InstallerStatus(); }
  InstallerStatus PostflightFile(const char*) override { return InstallerStatus(); }
  // An output that failed leaves the whole archive as it was, unless it failed inside a nonfatal
  // block: then only that output is left out.
  InstallerStatus WithdrawFile(const char* outputName) override;
  InstallerStatus OpenCompressor(uint32_t sizeHint, uint32_t flags, System_Vakra::FileHandle** out) override;
  InstallerStatus ReleaseTarget() override;
  float GetDurationFactor() override { return 6.0f; }
  float GetSizeFactor() override { return 0.5f; }
  InstallerStatus DoVKRCopy(VKRFile& source, const char* outputName) override;
  InstallerStatus GetVKRArchive(Quorvane::Vakra::Archive** out) override;

 private:
  VKRTarget(const char* path, const ConflictResolution& conflict, const UninstallInfo* uninstall);
  ~VKRTarget() override;
  InstallerStatus ReportConsumedDiskSpace(System_Vakra::FileHandle* stream);
  // Gives up the pass's plan for the archive file: the old file stays.
  InstallerStatus Withdraw();
  // Removes the write-cache backup that a failed close left beside the working copy.
  void DiscardWriteCacheBackup() const;
  Quorvane::STL::String Shown() const;

  Quorvane::Vakra::Archive* archive_ = nullptr;
  Quorvane::STL::String path_;
  int64_t lastSize_ = 0;
  // An output failed outside a nonfatal block (the archive is given up), or inside one (the
  // output is only left out).
  bool outputFailed_ = false;
  bool outputDropped_ = false;
  // The archive opens lazily from the install thread and the patch set-up thread.
  Quorvane::Thread::Mutex openMutex_;
};
