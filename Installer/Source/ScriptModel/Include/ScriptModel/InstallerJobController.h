// The installer state: the one process-wide InstallerJobController. Its job-system part runs the
// repack pipeline's jobs and carries the queue through which jobs report their statuses; the rest
// is the per-run context that the script operations share (archive stacks per channel, reuse and
// patch archives, the current repack target, nonfatal depth, medium, folders, launch paths).
//
// Only the archive lists and the search cache are locked (the repack pipeline asks for the search
// archives from a worker thread); everything else is used by one thread at a time: the controller
// thread for the first three passes, the install thread for the others.
#pragma once

#include <array>
#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/JobController.h"
#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/Sys/ThreadSafeQueue.h"
#include "ScriptModel/ArchiveEntry.h"
#include "ScriptModel/InstallerPatchList.h"
#include "ScriptModel/InstallerStatus.h"

// The current repack target as the state holds it. The repack pipeline defines the kinds of
// target; the state only releases the one it holds when the run is reset.
class HeldRepackTarget {
 public:
  // Finishes the destination and deletes the target, whatever the result.
  virtual InstallerStatus ReleaseTarget() = 0;

 protected:
  ~HeldRepackTarget() = default;
};

class InstallerJobController : public Quorvane::Jobs::JobController {
 public:
  static constexpr int32_t kChannelCount = 8;
  static constexpr int32_t kFirstArchivePriority = 6000;

  using StatusQueue = Quorvane::Util::ThreadSafeQueue<InstallerStatus>;
  using ArchiveList = Quorvane::STL::Vector<ArchiveEntry>;

  InstallerJobController();
  // Resets first, so every archive and the repack target are closed.
  ~InstallerJobController() override;

  // Job system.
  StatusQueue& GetStatusQueue() { return statusQueue_; }
  // The repack pipeline's pools, made once per process (SetUpJobPools).
  int32_t ReadPool = 0;
  int32_t ProcessingPool = 0;
  int32_t WritePool = 0;
  bool PoolsMade = false;
  // False, and no change, for a negative mark or a low mark above the high one.
  bool SetBacklogLimits(int32_t low, int32_t high);
  // The largest pending count of any pool.
  int32_t GetBacklog();
  bool IsBacklogHigh();
  bool IsBacklogLow();

  // Archives. A channel outside 0-7 is refused (false, or an error status).
  bool PushArchive(int32_t channel, Quorvane::Vakra::Archive* archive);
  void AddReuseArchive(Quorvane::Vakra::Archive* archive);
  void AddPatchArchive(Quorvane::Vakra::Archive* archive);
  // Removes and closes the newest entry of all channel stacks.
  InstallerStatus PopArchive();
  // Pops every stack, releases the repack target, forgets the run's folders and medium, and sets
  // the priority counter back to 6000 and the pass index to 0. Failures are swallowed.
  void PopAllArchives();
  InstallerStatus ClearReuseArchives();
  InstallerStatus ClearPatchArchives();
  // The channel's stack from oldest to newest, then the reuse archives, then the patch archives.
  // A copy: the cache behind it is rebuilt only after a change that concerns it.
  ArchiveList GetSearchArchives(int32_t channel);
  // The newest entry over all channel stacks; false when every stack is empty.
  bool GetTopArchive(ArchiveEntry& out);
  int32_t GetArchiveCount(int32_t channel);

  void SetRepackTarget(HeldRepackTarget* target) { CurrentRepackTarget = target; }
  HeldRepackTarget* GetRepackTarget() const { return CurrentRepackTarget; }
  // Releases the current target and clears it whatever the result; ok without one.
  InstallerStatus CloseRepackTarget();

  bool InNonfatal() const { return NonfatalDepth != 0; }
  void EnterNonfatal() { ++NonfatalDepth; }
  void LeaveNonfatal() { --NonfatalDepth; }

  void SetCurrentDisc(const char* name, const char* checkFile, const char* title);
  void ClearCurrentDisc();
  // '\' becomes '/'; the patch path puts ".patch" before the file name's extension (after the whole
  // path when the name has none). Null empties both.
  void SetLaunchOnShutdown(const char* path);

  InstallerPatchList& GetInstallerPatchList() { return InstallerPatchList_; }

  // A run warns once of an archive accepted although its signature failed (patch mode checks a
  // patch archive before the script opens it again): true the first time for the path ('/') since
  // the last Reset.
  bool FirstWeakSignatureWarning(const Quorvane::STL::String& path);

  // Returns the state to its initial contents; PatchMode, RestartLauncher, the launch paths and the
  // patch list stay.
  void Reset();

  HeldRepackTarget* CurrentRepackTarget = nullptr;
  Quorvane::STL::String CurrentDiscName, CurrentDiscFile, CurrentDiscTitle;
  Quorvane::STL::String WriteCacheBackupPath;
  Quorvane::STL::String InstallPath;
  Quorvane::STL::String BaseUninstallPath;
  Quorvane::STL::String CurrentSourcePath, CurrentBasePath, CurrentTargetPath;
  int32_t ArchivePriorityCounter = kFirstArchivePriority;
  int32_t NonfatalDepth = 0;
  // Errors of the run that a nonfatal block turned into messages, for the run's outcome.
  int32_t SkippedFailures = 0;
  // Why the run stopped when no one asked it to (a disc that was not found), for its last words.
  Quorvane::STL::String StopReason;
  int32_t CurrentPassIndex = 0;
  uint64_t ConsumedDiskSpace = 0;
  Quorvane::STL::Vector<Quorvane::STL::String> UninstallEntries;
  int32_t PatchMode = 0;
  Quorvane::STL::String CurrentPatchText;
  Quorvane::STL::String GamesExplorerGuid;
  Quorvane::STL::String LaunchOnShutdownPath;
  Quorvane::STL::String LaunchOnShutdownPatchPath;
  bool RestartLauncher = true;
  // Set by the executing pass; read by nothing else.
  int32_t ExecutedOperationCount = 0;
  int32_t OperationTotal = 0;
  // Counts the walks of the passes over the operation list; what a pass gathers once for all its
  // operations is fresh while this stays the same.
  uint32_t PassWalk = 0;

 private:
  // The channel of the newest stack top, or -1. Call with archiveMutex_ held.
  int32_t NewestChannelLocked() const;
  InstallerStatus ClearList(ArchiveList& list, const char* operation);

  StatusQueue statusQueue_;
  int32_t lowMark_ = 0;
  int32_t highMark_ = 0;

  // Guards the stacks, the lists and the search cache. Lock order: after the job controller's mutex
  // is released (no job-controller call is made under it); archives are closed outside it.
  mutable Quorvane::Thread::Mutex archiveMutex_;
  std::array<ArchiveList, kChannelCount> ArchiveStacks;
  ArchiveList ReuseArchiveList;
  ArchiveList PatchArchiveList;
  ArchiveList SearchArchiveCache;
  bool SearchArchiveDirty = true;
  int32_t SearchArchiveChannel = 0;
  InstallerPatchList InstallerPatchList_;
  Quorvane::STL::Vector<Quorvane::STL::String> weakSignaturesWarned_;  // under archiveMutex_
};

using InstallerState = InstallerJobController;

// The one installer state of the process.
InstallerJobController& GetInstallerState();
