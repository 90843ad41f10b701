// The destination of repacked files: an archive, a random-access archive, loose files or forks.
// The installer state holds the current target from the repack_into element that opens it until
// it is released; the repack pipeline defines the kinds of target. Every output is opened, written
// and closed through the target; it also carries the per-output steps of the passes, its cost
// factors and its compress decision.
#pragma once

#include <cstdint>

#include "ConflictManager/ConflictResolution.h"
#include "ConflictManager/UninstallInfo.h"
#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/Vakra/FileHandle.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/InstallerStatus.h"

namespace Quorvane::Vakra {
struct Archive;
}
class VKRFile;

class RepackTarget : public HeldRepackTarget {
 public:
  // Creation flags of archive entries that the targets add or read.
  static constexpr uint32_t kReplaceExisting = 0x1;
  static constexpr uint32_t kCompress = 0x200;

  struct OpenResult {
    InstallerStatus status;
    // Not to be used when the status is an error.
    System_Vakra::FileHandle* handle = nullptr;
  };

  // The conflict attribute of the repack_into element. The uninstall info belongs to the operation
  // that makes the target and outlives it; without one the target's outputs take the default.
  RepackTarget(const ConflictResolution& conflict, const UninstallInfo* uninstall);
  virtual ~RepackTarget();
  RepackTarget(const RepackTarget&) = delete;
  RepackTarget& operator=(const RepackTarget&) = delete;

  // Targets live in the core allocator and delete themselves on release.
  static void* operator new(size_t size);
  static void operator delete(void* pointer);

  virtual bool IsUsable() = 0;
  virtual bool IsArchive();
  virtual InstallerStatus ConflictCheckFile(const char* outputName) = 0;
  virtual InstallerStatus ConflictCheck() = 0;
  // The flags with 0x200 added when the entry is to be compressed; the base keeps them.
  virtual uint32_t ShouldCompress(const char* outputName, uint32_t flags);
  virtual OpenResult Open(const char* outputName, const char* sourceName, uint32_t size, const char* options,
                          uint32_t flags) = 0;
  virtual InstallerStatus Write(System_Vakra::FileHandle* handle, const void* bytes, uint32_t count,
                                int64_t dataOffset) = 0;
  virtual InstallerStatus Close(System_Vakra::FileHandle* handle) = 0;
  virtual InstallerStatus Abort(System_Vakra::FileHandle* handle) = 0;
  virtual InstallerStatus PreflightFile(const char* outputName) = 0;
  virtual InstallerStatus PostflightFile(const char* outputName) = 0;
  // After the output's repack failed: what the target planned for that output is given up. The
  // base plans nothing per output and has nothing to give up.
  virtual InstallerStatus WithdrawFile(const char* outputName);
  virtual InstallerStatus OpenCompressor(uint32_t sizeHint, uint32_t flags, System_Vakra::FileHandle** out);
  // Finishes the destination and deletes the target, whatever the result.
  InstallerStatus ReleaseTarget() override = 0;
  virtual float GetDurationFactor() = 0;
  virtual float GetSizeFactor() = 0;
  virtual InstallerStatus DoVKRCopy(VKRFile& source, const char* outputName);
  virtual InstallerStatus GetVKRArchive(Quorvane::Vakra::Archive** out);
  virtual InstallerStatus SetBitField();

  const ConflictResolution& GetConflict() const { return conflict_; }
  const UninstallInfo* GetUninstall() const { return uninstall_; }

  // The outputs handed to the job pipeline: one is noted when its write job is submitted and
  // again when that write has finished. An output whose chain failed before its write, or whose
  // write failed, stays unwritten; the target must not keep what it planned for it. The write
  // thread and the install thread both call these.
  void NoteOutputSubmitted(const char* outputName);
  void NoteOutputWritten(const char* outputName);
  bool HasUnwrittenOutputs();
  // The names still unwritten (one per submission), which are then forgotten. fatal, when
  // given: whether one of them was submitted outside a nonfatal block.
  Quorvane::STL::Vector<Quorvane::STL::String> TakeUnwrittenOutputs(bool* fatal = nullptr);
  // The output's submission is still waiting for its write.
  bool IsOutputPending(const char* outputName);

 protected:
  const UninstallInfo& UninstallOrDefault() const { return uninstall_ ? *uninstall_ : DefaultUninstallInfo; }

  ConflictResolution conflict_;
  const UninstallInfo* uninstall_;

 private:
  Quorvane::Thread::Mutex outputsMutex_;
  Quorvane::STL::Map<Quorvane::STL::String, int32_t> unwritten_;
  // Outputs submitted outside a nonfatal block: their loss fails the target.
  Quorvane::STL::Set<Quorvane::STL::String> fatal_;
};

// The installer state's current target, or null.
RepackTarget* GetCurrentRepackTarget();
