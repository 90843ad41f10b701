/*
 * Keeps the state of an installer run: open archives, job backlog limits, the current disc and
 * paths. Open archives sit on one stack per channel, and every push takes a rising mark, so
 * popping or peeking finds the newest entry across all channels. GetSearchArchives joins one
 * channel's stack with the reuse and patch lists and caches the result until a change marks it
 * dirty. Stacks, lists and cache change under archiveMutex_, but an archive is closed only after
 * its entry has been taken out and the lock released. Reset empties the state and also runs from
 * the destructor.
 */
#include "ScriptModel/InstallerJobController.h"

#include <algorithm>

#include "Quorvane/Sys/Path.h"
#include "Quorvane/Sys/Using.h"
#include "Quorvane/Vakra/ZFile.h"
#include "ScriptModel/ArchiveDisplayName.h"
#include "ScriptModel/LocalizedText.h"

using Text = Quorvane::STL::String;
using Quorvane::Thread::ScopedLock;

namespace {

// Closes an archive that has already left the state; the error names the calling operation.
InstallerStatus CloseArchive(Quorvane::Vakra::Archive* archive, const char* operation) {
  // Pushing does not refuse a null archive, so a null entry simply counts as closed.
  if (!archive) return InstallerStatus();
  // The name is read before the close, since the error text needs it and the archive can no longer
  // be asked afterwards.
  Text name = GetArchiveDisplayName(archive);
  if (ZFileCloseArchive(archive)) return InstallerStatus();
  return InstallerStatus::Error(FormatLocalizedText("{Error%dClosing%s} {ContactTechSupport} (%s)",
                                                    static_cast<int>(ZFileGetLastError()), name.c_str(), operation));
}

// Guards the index into ArchiveStacks, because a negative channel would become a huge size_t in
// the casts below.
bool ValidChannel(int32_t channel) { return channel >= 0 && channel < InstallerJobController::kChannelCount; }

}  // namespace

InstallerJobController::InstallerJobController() = default;

InstallerJobController::~InstallerJobController() { Reset(); }

// A refused pair leaves both old limits in force. Equal limits are accepted.
bool InstallerJobController::SetBacklogLimits(int32_t low, int32_t high) {
  if (low < 0 || high < 0 || low > high) return false;
  lowMark_ = low;
  highMark_ = high;
  return true;
}

// The result is the longest queue of any single pool, not the sum: pools with 3, 9 and 1 pending
// jobs give 9, and no pools give 0. The lock covers only the reading of the pool count.
int32_t InstallerJobController::GetBacklog() {
  int32_t backlog = 0;
  int32_t pools;
  {
    ScopedLock lock(state_.mutex);
    pools = static_cast<int32_t>(state_.pools.size());
  }
  for (int32_t pool = 0; pool < pools; ++pool) backlog = std::max(backlog, GetPendingCount(pool));
  return backlog;
}

// High starts above its limit while low includes its own: with limits 2 and 8, a backlog of 8 is
// not yet high, 9 is, and 2 is already low. Between them neither holds.
bool InstallerJobController::IsBacklogHigh() { return GetBacklog() > highMark_; }

bool InstallerJobController::IsBacklogLow() { return GetBacklog() <= lowMark_; }

bool InstallerJobController::PushArchive(int32_t channel, Quorvane::Vakra::Archive* archive) {
  if (!ValidChannel(channel)) return false;
  ScopedLock lock(archiveMutex_);
  // Every push takes a fresh number, so the newest entry is always the one with the largest mark.
  ArchiveStacks[static_cast<size_t>(channel)].push_back(
      ArchiveEntry{archive, static_cast<uint32_t>(++ArchivePriorityCounter)});
  // Other channels need no mark, because asking for a channel that is not the cached one rebuilds
  // the cache anyway.
  if (channel == SearchArchiveChannel) SearchArchiveDirty = true;
  return true;
}

// These entries carry a fixed mark and lie outside the stacks, so PopArchive never takes them;
// ClearReuseArchives closes them.
void InstallerJobController::AddReuseArchive(Quorvane::Vakra::Archive* archive) {
  ScopedLock lock(archiveMutex_);
  ReuseArchiveList.push_back(ArchiveEntry{archive, ArchiveEntry::kReuseMark});
  SearchArchiveDirty = true;
}

void InstallerJobController::AddPatchArchive(Quorvane::Vakra::Archive* archive) {
  ScopedLock lock(archiveMutex_);
  PatchArchiveList.push_back(ArchiveEntry{archive, ArchiveEntry::kPatchMark});
  SearchArchiveDirty = true;
}

// The caller must hold archiveMutex_. Marks rise within a stack, so comparing the top entries is
// enough: tops of 5 on channel 0 and 7 on channel 2 give 2, and once 7 is popped from above a 4,
// channel 0 wins. Returns -1 when all stacks are empty.
int32_t InstallerJobController::NewestChannelLocked() const {
  int32_t best = -1;
  uint32_t bestMark = 0;
  for (int32_t channel = 0; channel < kChannelCount; ++channel) {
    const ArchiveList& stack = ArchiveStacks[static_cast<size_t>(channel)];
    if (!stack.empty() && stack.back().mark > bestMark) {
      best = channel;
      bestMark = stack.back().mark;
    }
  }
  return best;
}

InstallerStatus InstallerJobController::PopArchive() {
  ArchiveEntry entry;
  {
    ScopedLock lock(archiveMutex_);
    int32_t channel = NewestChannelLocked();
    if (channel < 0) return InstallerStatus::Error("Archive stack is unbalanced. (InstallerState::PopArchive)");
    ArchiveList& stack = ArchiveStacks[static_cast<size_t>(channel)];
    // Copied out before pop_back destroys it, so that the archive can be closed after the lock is
    // gone.
    entry = stack.back();
    stack.pop_back();
    if (channel == SearchArchiveChannel) SearchArchiveDirty = true;
  }
  return CloseArchive(entry.archive, "InstallerState::PopArchive");
}

int32_t InstallerJobController::GetArchiveCount(int32_t channel) {
  if (!ValidChannel(channel)) return 0;
  ScopedLock lock(archiveMutex_);
  return static_cast<int32_t>(ArchiveStacks[static_cast<size_t>(channel)].size());
}

bool InstallerJobController::GetTopArchive(ArchiveEntry& out) {
  ScopedLock lock(archiveMutex_);
  int32_t channel = NewestChannelLocked();
  if (channel < 0) return false;
  out = ArchiveStacks[static_cast<size_t>(channel)].back();
  return true;
}

void InstallerJobController::PopAllArchives() {
  size_t count = 0;
  {
    ScopedLock lock(archiveMutex_);
    for (const ArchiveList& stack : ArchiveStacks) count += stack.size();
  }
  // PopArchive takes the lock itself, so the count is gathered first and the lock released. A
  // failed close does not stop the loop, as its entry has already left the stack.
  for (size_t i = 0; i < count; ++i) PopArchive();
  if (CurrentRepackTarget) {
    HeldRepackTarget* target = CurrentRepackTarget;
    CurrentRepackTarget = nullptr;
    target->ReleaseTarget();
  }
  ClearCurrentDisc();
  CurrentSourcePath.clear();
  CurrentBasePath.clear();
  CurrentTargetPath.clear();
  WriteCacheBackupPath.clear();
  // Restarted only after the stacks are emptied; with old entries still present, new ones could
  // get smaller marks and no longer count as newest.
  ArchivePriorityCounter = kFirstArchivePriority;
  CurrentPassIndex = 0;
}

// Closes from the back of the list, locking anew for each entry. The first failed close ends the
// run and is returned; that entry is already gone, while the ones before it stay listed.
InstallerStatus InstallerJobController::ClearList(ArchiveList& list, const char* operation) {
  for (;;) {
    ArchiveEntry entry;
    {
      ScopedLock lock(archiveMutex_);
      if (list.empty()) return InstallerStatus();
      entry = list.back();
      list.pop_back();
      SearchArchiveDirty = true;
    }
    InstallerStatus status = CloseArchive(entry.archive, operation);
    if (status.IsError()) return status;
  }
}

InstallerStatus InstallerJobController::ClearReuseArchives() {
  return ClearList(ReuseArchiveList, "InstallerState::ClearReuseArchives");
}

InstallerStatus InstallerJobController::ClearPatchArchives() {
  return ClearList(PatchArchiveList, "InstallerState::ClearPatchArchives");
}

// The order is the channel's stack from oldest to newest, then reuse archives, then patch
// archives. The caller gets a copy, which later pushes and pops do not alter but which does not
// keep its archives open.
InstallerJobController::ArchiveList InstallerJobController::GetSearchArchives(int32_t channel) {
  if (!ValidChannel(channel)) return ArchiveList();
  ScopedLock lock(archiveMutex_);
  if (SearchArchiveDirty || channel != SearchArchiveChannel) {
    SearchArchiveChannel = channel;
    SearchArchiveCache.clear();
    const ArchiveList& stack = ArchiveStacks[static_cast<size_t>(channel)];
    SearchArchiveCache.insert(SearchArchiveCache.end(), stack.begin(), stack.end());
    SearchArchiveCache.insert(SearchArchiveCache.end(), ReuseArchiveList.begin(), ReuseArchiveList.end());
    SearchArchiveCache.insert(SearchArchiveCache.end(), PatchArchiveList.begin(), PatchArchiveList.end());
    SearchArchiveDirty = false;
  }
  return SearchArchiveCache;
}

InstallerStatus InstallerJobController::CloseRepackTarget() {
  HeldRepackTarget* target = CurrentRepackTarget;
  if (!target) return InstallerStatus();
  // Cleared before the release, so a further call finds no target and returns success instead of
  // releasing it twice.
  CurrentRepackTarget = nullptr;
  return target->ReleaseTarget();
}

void InstallerJobController::SetCurrentDisc(const char* name, const char* checkFile, const char* title) {
  CurrentDiscName = name ? name : "";
  CurrentDiscFile = checkFile ? checkFile : "";
  CurrentDiscTitle = title ? title : "";
}

void InstallerJobController::ClearCurrentDisc() {
  CurrentDiscName.clear();
  CurrentDiscFile.clear();
  CurrentDiscTitle.clear();
}

// Derives the patch path by putting ".patch" before the extension: "C:\v1.2\Run.exe" is stored as
// "C:/v1.2/Run.exe" with "C:/v1.2/Run.patch.exe". For "C:/v1.2/Run" the last dot lies before the
// file name, so ".patch" goes at the end. A null path clears both.
void InstallerJobController::SetLaunchOnShutdown(const char* path) {
  if (!path) {
    LaunchOnShutdownPath.clear();
    LaunchOnShutdownPatchPath.clear();
    return;
  }
  LaunchOnShutdownPath = path;
  std::replace(LaunchOnShutdownPath.begin(), LaunchOnShutdownPath.end(), '\\', '/');
  // The cut is the file name's last dot (a search of the extension from the start could land in a
  // folder name that holds the same text).
  size_t nameStart = LaunchOnShutdownPath.rfind('/');
  nameStart = nameStart == Text::npos ? 0 : nameStart + 1;
  size_t dot = LaunchOnShutdownPath.rfind('.');
  if (dot == Text::npos || dot < nameStart) {
    LaunchOnShutdownPatchPath = LaunchOnShutdownPath + ".patch";
  } else {
    LaunchOnShutdownPatchPath = LaunchOnShutdownPath.substr(0, dot) + ".patch" + LaunchOnShutdownPath.substr(dot);
  }
}

// Search and insertion share one lock, so of two threads asking about the same path only one gets
// true. Paths are compared exactly, so another spelling counts as a new path.
bool InstallerJobController::FirstWeakSignatureWarning(const Quorvane::STL::String& path) {
  ScopedLock lock(archiveMutex_);
  for (const Quorvane::STL::String& warned : weakSignaturesWarned_) {
    if (warned == path) return false;
  }
  weakSignaturesWarned_.push_back(path);
  return true;
}

void InstallerJobController::Reset() {
  PopAllArchives();
  InstallPath.clear();
  BaseUninstallPath.clear();
  UninstallEntries.clear();
  NonfatalDepth = 0;
  SkippedFailures = 0;
  StopReason.clear();
  ConsumedDiskSpace = 0;
  ClearReuseArchives();
  ClearPatchArchives();
  // Taken only now, because the calls above lock archiveMutex_ themselves.
  ScopedLock lock(archiveMutex_);
  weakSignaturesWarned_.clear();
}

InstallerJobController& GetInstallerState() {
  // Built on first use and kept until exit; it holds a use of the file module so that archives
  // can still be closed while it is destroyed.
  static Quorvane::Using::GlobalUse fileUse;
  // Must stay below fileUse: statics are destroyed in reverse order, so the state closes its
  // archives before that use ends.
  static InstallerJobController state;
  return state;
}
