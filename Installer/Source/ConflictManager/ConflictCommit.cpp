// Creating the planned objects, the commit after the execute pass, and the undo of an install
// that did not complete. The commit keeps a journal beside the game so that a run killed in the
// middle is finished or undone by the next one.
#include <algorithm>
#include <cstring>

#include "CommitJournal.h"
#include "ConflictManager/ConflictManager.h"
#include "ConflictManager/InstallerPaths.h"
#include "DiskProbe.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Path.h"
#include "Quorvane/Sys/String.h"
#include "Quorvane/Sys/Thread.h"
#include "Quorvane/Sys/Time.h"
#include "ScriptModel/InstallLogLines.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/NextRandom.h"
#include "ScriptModel/TextUtilities.h"

namespace STL = Quorvane::STL;

namespace {

// With the waits of 100, 200, 300 ms and so on that follow each failure, fifty attempts sleep for
// 122.5 seconds in all (100 * (1 + ... + 49)). A short time limit therefore ends a call long
// before this count does.
constexpr int kMostAttempts = 50;

// 0 until the first retried call that finds its path computes it.
uint32_t gDeleteLimit = 0;
uint32_t gMoveLimit = 0;
int gAttemptLimit = kMostAttempts;

// Milliseconds one call may go on retrying, growing with the size of the install: a
// ConsumedDiskSpace of 1,000,000,000 gives 60000, and results are held between 5 seconds and 5
// minutes. The lower bound also keeps the result from being 0, which the two limits use for "not
// computed yet".
uint32_t ComputeLimit() {
  const double limit = static_cast<double>(GetInstallerState().ConsumedDiskSpace) * 0.00006;
  return static_cast<uint32_t>(std::clamp(limit, 5000.0, 300000.0));
}

STL::String Shown(const STL::String& path) { return ToForwardSlashes(path); }

// For objects marked optional: the level falls below the kError that the callers test right
// afterwards, so the failure is reported but the pass goes on.
InstallerStatus Lowered(InstallerStatus status) {
  status.level = InstallerStatus::kWarning;
  status.action = Action(Action::kNone, "");
  return status;
}

// These three groups overlap on purpose. A replacement such as fileWillBeReplacedByFile is a
// write, which makes a new object under this pass's working name, and also a removal, which
// deletes the object of the pass before it.
bool IsFileWrite(int32_t state) {
  return state == fileWillBeCreated || state == fileWillBeReplacedByFile || state == folderWillBeReplacedByFile;
}
bool IsFolderMake(int32_t state) { return state == fileWillBeReplacedByFolder || state == folderWillBeCreated; }
bool IsRemoval(int32_t state) {
  return state == fileWillBeRemoved || state == fileWillBeReplacedByFile || state == fileWillBeReplacedByFolder ||
         state == folderWillBeRemoved || state == folderWillBeReplacedByFile;
}

// Gives "a.dat.Trash" when that is free, otherwise names like "a.dat.0001f3c2.Trash" until one is
// neither on disk nor in the planned set. The name is not reserved: the caller has to add it to
// its plan or use it at once.
STL::String TrashNameAvoiding(const STL::String& path, const char* word, const ConflictManager::KeySet& planned,
                              ConflictDisk::ListingCache& disk) {
  STL::String candidate = FormatText("%s.%s", path.c_str(), word);
  while (disk.Kind(candidate.c_str()) != Quorvane::File::kKindMissing || planned.count(candidate) != 0) {
    candidate = FormatText("%s.%08x.%s", path.c_str(), NextRandom(), word);
  }
  return candidate;
}

// One object's part of the commit: what stands at the final name goes to the trash name, then temp
// takes the final name. The object pointer leads into the registry, so no entry may be erased from
// it while steps are held.
struct CommitStep {
  ConflictObject* object;
  int kind;  // of the placeholder
  STL::String temp;
  STL::String final;
  STL::String trash;  // empty when nothing stands at the final name
};

}  // namespace

// Process-wide, not per manager. A limit of 0 milliseconds makes the next retried call compute it
// again, and an attempt count of 0 or less restores the default of fifty.
void ConflictManager::SetRetryLimitsForTesting(uint32_t deleteMilliseconds, uint32_t moveMilliseconds, int attempts) {
  gDeleteLimit = deleteMilliseconds;
  gMoveLimit = moveMilliseconds;
  gAttemptLimit = attempts > 0 ? attempts : kMostAttempts;
}

// Checks the disk alone, through a listing cache of its own, so it knows nothing of names a
// running commit has planned but not yet used.
STL::String ConflictManager::MakeTrashName(const char* path, const char* word) {
  ConflictDisk::ListingCache disk;
  return TrashNameAvoiding(STL::String(path != nullptr ? path : ""), word, KeySet(), disk);
}

const STL::Vector<STL::String>& ConflictManager::Roots() {
  if (!rootsTaken_) RetakeRoots();
  return roots_;
}

// Asks for the roots again even when they were taken before. Creating, undoing and committing each
// start with this, because the moves and removals they make are given these roots.
void ConflictManager::RetakeRoots() {
  roots_ = GetLocationRoots();
  rootsTaken_ = true;
}

// Has no result of its own: a failure shows only as an error in the list. Placeholders made before
// the failure keep their created mark, which is what UncreateAllPasses goes by.
void ConflictManager::CreateAllPasses(InstallerStatusList& list) {
  disk_->Clear();
  RetakeRoots();
  const int32_t last = GetLastPassIndex();
  // Every name about to be made is on disk first, so a run killed before its commit leaves
  // nothing the next run does not remove.
  if (!journalPath_.empty()) {
    CommitJournal journal(journalPath_);
    for (const STL::String& root : roots_) journal.AddRoot(root);
    // Walking backwards names contents before their folder, the order in which they can be
    // removed. CreateObjects walks the same registry forwards, so that a folder exists before
    // anything is made in it.
    for (auto item = registry_.rbegin(); item != registry_.rend(); ++item) {
      const ConflictObject& object = item->second;
      // Starts at 1 because pass 0 makes nothing. The state tests match those of CreateObjects: a
      // state added there but not here would leave placeholders that the journal does not name.
      for (size_t index = 1; index < object.entries.size(); ++index) {
        const int32_t state = object.entries[index].state;
        if (IsFileWrite(state) || IsFolderMake(state)) journal.AddPlaceholder(BuildWorkingPath(static_cast<int32_t>(index), object));
      }
    }
    if (!journal.WritePlaceholders()) {
      list.push_back(InstallerStatus(InstallerStatus::kError,
                                     FormatLocalizedText("{CouldntCreateFile%s} {ContactTechSupport} (ConflictManager::CreateAllPasses/journal)",
                                                         Shown(journalPath_).c_str())));
      return;
    }
  }
  for (int32_t pass = 0; pass <= last; ++pass) {
    // A later pass may need what this one failed to make, so the first false ends the creation.
    if (!CreateObjects(pass, list)) break;
  }
}

// False only when an object that is not optional could not be made. Objects already created are
// passed over, so calling it again for the same pass does not make them twice.
bool ConflictManager::CreateObjects(int32_t pass, InstallerStatusList& list) {
  if (pass == 0) return true;
  for (auto& item : registry_) {
    ConflictObject& object = item.second;
    if (object.entries.size() <= static_cast<size_t>(pass)) continue;
    ConflictPassEntry& entry = object.entries[pass];
    // Relies on the order of the state values: whatever sorts after folderIsHere is left alone
    // here and in UncreateObjects.
    if (entry.created || entry.state > folderIsHere) continue;
    const STL::String working = BuildWorkingPath(pass, object);
    if (IsFileWrite(entry.state)) {
      // Exclusive: a placeholder never takes the place of anything.
      Quorvane::File::StreamRecord* file = nullptr;
      if (Quorvane::File::Open(working.c_str(), Quorvane::File::OpenWrite | Quorvane::File::OpenCreateNew, &file)) {
        Quorvane::File::Close(file);
        disk_->NoteAdded(working.c_str());
        // Set only once the object is really on disk. The undo deletes just what carries this
        // mark, so a file that already stood at the working name, and made the exclusive open
        // fail, is not deleted as if it were ours.
        entry.created = true;
        continue;
      }
      InstallerStatus status(InstallerStatus::kError,
                             FormatLocalizedText("{CouldntCreateFile%s} (ConflictManager::CreateObjects)", Shown(working).c_str()),
                             Action(Action::kFileError, Shown(working).c_str()));
      // An optional object that failed stays without its created mark, so the commit plans no move
      // for it.
      if (object.optional) status = Lowered(status);
      list.push_back(status);
      if (status.level >= InstallerStatus::kError) return false;
    } else if (IsFolderMake(entry.state)) {
      // A folder already standing there counts as a failure too; otherwise it would be marked
      // created and the undo would try to remove a folder this manager did not make.
      if (disk_->Kind(working.c_str()) == Quorvane::File::kKindMissing &&
          Quorvane::File::CreateDirectoryEx(working.c_str(), false, object.grantEveryone)) {
        disk_->NoteAdded(working.c_str());
        entry.created = true;
        continue;
      }
      InstallerStatus status(InstallerStatus::kError,
                             FormatLocalizedText("{CouldntCreateFolder%s} (ConflictManager::CreateObjects)", Shown(working).c_str()));
      if (object.optional) status = Lowered(status);
      list.push_back(status);
      if (status.level >= InstallerStatus::kError) return false;
    }
  }
  return true;
}

void ConflictManager::UncreateAllPasses(InstallerStatusList& list) {
  // After the commit the new files are the user's: nothing is undone.
  if (committed_) return;
  // The write-cache backup of a target still open: only one that stands beside a working name of
  // this manager, so no other file is ever taken for it.
  const STL::String& backup = GetInstallerState().WriteCacheBackupPath;
  static constexpr char kBackupSuffix[] = ".writeCacheBackup";
  const size_t suffix = sizeof kBackupSuffix - 1;
  // The size test comes first so that the subtraction cannot wrap and something is left before the
  // suffix. For "a.tmp.writeCacheBackup" the 17 characters of the suffix are cut off and "a.tmp"
  // must be a generated name.
  if (backup.size() > suffix && backup.compare(backup.size() - suffix, suffix, kBackupSuffix) == 0 &&
      IsGeneratedName(backup.substr(0, backup.size() - suffix).c_str()) &&
      ConflictDisk::Kind(backup.c_str()) == Quorvane::File::kKindFile) {
    ConflictDisk::Remove(Roots(), backup.c_str(), false);
  }
  RetakeRoots();
  // The list's length is the only sign of failure UncreateObjects gives: if it grew, something was
  // left behind and the journal has to stay.
  const size_t reported = list.size();
  // Last pass first, the reverse of creation, so what a later pass put into an earlier pass's
  // folder is gone before that folder's turn.
  for (int32_t pass = GetLastPassIndex(); pass >= 0; --pass) UncreateObjects(pass, list);
  // A placeholder that would not go stays named in the journal, which the next run acts on.
  if (list.size() == reported && CommitJournal(journalPath_).Remove()) return;
  if (!journalPath_.empty() && ConflictDisk::Kind(journalPath_.c_str()) == Quorvane::File::kKindFile) {
    list.push_back(InstallerStatus(InstallerStatus::kWarning, FormatLocalizedText("{ErrorDeletingFile%s} (ConflictManager::UncreateAllPasses/journal kept)",
                                                                                  Shown(journalPath_).c_str())));
  }
}

// Removes one pass's placeholders, contents before their folder. Each gets a single attempt and a
// failure is only a warning, since the journal still names it for the next run.
void ConflictManager::UncreateObjects(int32_t pass, InstallerStatusList& list) {
  if (pass == 0 || committed_) return;
  for (auto item = registry_.rbegin(); item != registry_.rend(); ++item) {
    ConflictObject& object = item->second;
    if (object.entries.size() <= static_cast<size_t>(pass)) continue;
    ConflictPassEntry& entry = object.entries[pass];
    if (!entry.created || entry.state > folderIsHere) continue;
    const STL::String working = BuildWorkingPath(pass, object);
    if (IsFileWrite(entry.state)) {
      // An archive whose last flush failed keeps the write-cache backup of its working copy; it
      // goes with the copy, or the next open of that name would restore from it.
      const STL::String backup = working + ".writeCacheBackup";
      if (ConflictDisk::Kind(backup.c_str()) == Quorvane::File::kKindFile) ConflictDisk::Remove(Roots(), backup.c_str(), false);
      if (!ConflictDisk::Remove(Roots(), working.c_str(), false)) {
        list.push_back(InstallerStatus(InstallerStatus::kWarning, FormatLocalizedText("{ErrorDeletingFile%s} (ConflictManager::UncreateObjects)",
                                                                                      Shown(working).c_str())));
      }
    } else if (IsFolderMake(entry.state)) {
      if (!ConflictDisk::Remove(Roots(), working.c_str(), true)) {
        list.push_back(InstallerStatus(InstallerStatus::kWarning, FormatLocalizedText("{ErrorDeletingFolder%s} (ConflictManager::UncreateObjects)",
                                                                                      Shown(working).c_str())));
      }
    }
    // Cleared even when the removal failed, so this run does not try the object a second time.
    entry.created = false;
  }
}

// False for a null, empty or missing path as well as for a failed deletion, and in those first
// cases nothing is logged. True means that this call removed the object and that the cached
// listings know it.
bool ConflictManager::DeleteWithRetries(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  const int kind = disk_->Kind(path);
  if (kind == Quorvane::File::kKindMissing) return false;
  if (gDeleteLimit == 0) gDeleteLimit = ComputeLimit();
  // Unsigned subtraction from this start gives the right elapsed time even if the 32-bit counter
  // wraps during the retries.
  const uint32_t start = Quorvane::Time::GetMonotonicMilliseconds();
  for (int attempt = 1;; ++attempt) {
    const bool done = ConflictDisk::Remove(Roots(), path, kind == Quorvane::File::kKindDirectory);
    if (done) {
      // Listings of folders below the deleted one would be stale, so the whole cache goes; for a
      // file, correcting its one entry is enough.
      if (kind == Quorvane::File::kKindDirectory) {
        disk_->Clear();
      } else {
        disk_->NoteRemoved(path);
      }
      return true;
    }
    const uint32_t elapsed = Quorvane::Time::GetMonotonicMilliseconds() - start;
    // A link on the way stays there: nothing to wait for.
    if (attempt >= gAttemptLimit || elapsed > gDeleteLimit || ConflictDisk::FailedOnLink()) {
      AppendToInstallLog(FormatText("Failed to delete %s.  (%d attempt(s) in %dms)", path, attempt, static_cast<int>(elapsed)).c_str());
      return false;
    }
    AppendToInstallLog(
        FormatText("Error deleting %s.  Will retry.  (%d attempt(s) in %dms)", path, attempt, static_cast<int>(elapsed)).c_str());
    // Each wait is 100 ms longer than the last. With a limit of 5000 ms and instant attempts, nine
    // waits make 4500 ms and ten make 5500 ms, so the eleventh attempt is the last. The limit is
    // tested only after an attempt, so at least one is always made.
    Quorvane::Thread::Sleep(static_cast<uint32_t>(100 * attempt));
  }
}

// For callers that do not know what stands at the source, such as the rollbacks: it looks up the
// kind first, so a missing source fails at once.
bool ConflictManager::MoveWithRetries(const char* from, const char* to) {
  if (from == nullptr || from[0] == '\0' || to == nullptr || to[0] == '\0') return false;
  return MoveKnownWithRetries(from, to, disk_->Kind(from), true);
}

// The kind decides how the cached listings are corrected after the move. Pass probed as false when
// the kind comes from a plan instead of a fresh look: the first failure then checks whether the
// source is there at all before any waiting begins.
bool ConflictManager::MoveKnownWithRetries(const char* from, const char* to, int kind, bool probed) {
  if (from == nullptr || from[0] == '\0' || to == nullptr || to[0] == '\0') return false;
  if (kind == Quorvane::File::kKindMissing) return false;
  if (gMoveLimit == 0) gMoveLimit = ComputeLimit();
  const uint32_t start = Quorvane::Time::GetMonotonicMilliseconds();
  for (int attempt = 1;; ++attempt) {
    if (ConflictDisk::Move(Roots(), from, to)) {
      // A moved folder takes the listings below it along.
      if (kind == Quorvane::File::kKindDirectory) {
        disk_->Clear();
      } else {
        // ResolveConflicts reads later steps' names from these listings, so both ends of the move
        // have to be noted.
        disk_->NoteRemoved(from);
        disk_->NoteAdded(to);
      }
      return true;
    }
    // What the plan expected is not there: nothing to wait for, as when a probe finds it missing.
    if (!probed && attempt == 1 && disk_->Kind(from) == Quorvane::File::kKindMissing) return false;
    const uint32_t elapsed = Quorvane::Time::GetMonotonicMilliseconds() - start;
    if (attempt >= gAttemptLimit || elapsed > gMoveLimit || ConflictDisk::FailedOnLink()) {
      AppendToInstallLog(
          FormatText("Failed to move %s to %s.  (%d attempt(s) in %dms)", from, to, attempt, static_cast<int>(elapsed)).c_str());
      return false;
    }
    AppendToInstallLog(
        FormatText("Error moving %s to %s.  Will retry.  (%d attempt(s) in %dms)", from, to, attempt, static_cast<int>(elapsed)).c_str());
    Quorvane::Thread::Sleep(static_cast<uint32_t>(100 * attempt));
  }
}

// Brings an object's entries in line with moves already made. With entries "a.dat" and
// "a.dat.tmp", the first becomes "a.dat.Trash" and the second "a.dat". Each entry is tested once,
// so the one that has just become "a.dat" is not sent on to the trash name. These are bare names,
// without folders.
void ConflictManager::ApplyRename(ConflictObject& object, const STL::String& temporaryName, const STL::String& finalName,
                                  const STL::String& trashName) {
  for (ConflictPassEntry& entry : object.entries) {
    if (Quorvane::String::CompareNoCase(entry.workingName.c_str(), finalName.c_str()) == 0) {
      if (!trashName.empty()) entry.workingName = trashName;
    } else if (Quorvane::String::CompareNoCase(entry.workingName.c_str(), temporaryName.c_str()) == 0) {
      entry.workingName = finalName;
    }
  }
  generatedDirty_ = true;
}

// Plans every move, writes the plan to the journal, makes the moves, then either puts them all
// back or marks the install committed. False means not committed, with an error in the list; true
// can still come with warnings, or with errors from deleting old objects.
bool ConflictManager::ResolveConflicts(InstallerStatusList& list) {
  // The execute pass wrote in between: listings start afresh.
  disk_->Clear();
  RetakeRoots();
  InstallerStatus status;
  // Both archive calls come before any plan or move, so an error from either leaves each object
  // under the name it had.
  status.MergeWorse(GetInstallerState().ClearReuseArchives());
  if (status.level >= InstallerStatus::kError) {
    list.push_back(status);
    return false;
  }
  status.MergeWorse(GetInstallerState().ClearPatchArchives());
  if (status.level >= InstallerStatus::kError) {
    list.push_back(status);
    return false;
  }

  // The whole plan first, contents before their folder, so the journal holds every move before
  // the first one is made.
  STL::Vector<CommitStep> steps;
  // The names the plan gives out (the steps' final and trash names), which a trash name must
  // avoid; made only once a trash name is needed, from the steps planned by then.
  KeySet planned;
  size_t plannedSteps = 0;
  // Adds only the steps planned since the last call, so asking often stays cheap. In the move loop
  // below it covers the whole plan.
  auto plannedNames = [&]() -> const KeySet& {
    for (; plannedSteps < steps.size(); ++plannedSteps) {
      if (!steps[plannedSteps].trash.empty()) planned.insert(steps[plannedSteps].trash);
      planned.insert(steps[plannedSteps].final);
    }
    return planned;
  };
  CommitJournal journal(journalPath_);
  for (const STL::String& root : roots_) journal.AddRoot(root);
  for (auto item = registry_.rbegin(); item != registry_.rend(); ++item) {
    ConflictObject& object = item->second;
    // Finds the entry whose object is to take the final name: the last one created and not removed
    // afterwards. Created in passes 1 and 3 gives 3; created in 1 and removed in 2 gives -1, and
    // nothing is moved. All created entries are still journaled as placeholders.
    int lastCreated = -1;
    for (size_t index = 0; index < object.entries.size(); ++index) {
      if (object.entries[index].created) {
        lastCreated = static_cast<int>(index);
        journal.AddPlaceholder(BuildWorkingPath(static_cast<int32_t>(index), object));
      } else if (object.entries[index].removed) {
        lastCreated = -1;
      }
    }
    if (lastCreated < 0) continue;
    const int32_t placed = object.entries[static_cast<size_t>(lastCreated)].state;
    CommitStep step{&object, IsFolderMake(placed) ? Quorvane::File::kKindDirectory : Quorvane::File::kKindFile,
                    BuildWorkingPath(lastCreated, object), STL::String(), STL::String()};
    // The move stays within the folder of the working path and only changes the name. That folder
    // may itself still have a working name, which is why contents are moved before it: once it was
    // renamed, their planned paths would no longer exist.
    step.final = GetParentFolderPath(step.temp) + Quorvane::String::FindFileName(item->first.c_str());
    if (Quorvane::String::CompareNoCase(step.temp.c_str(), step.final.c_str()) == 0) continue;
    // Only this commit moves things now, and it keeps the listings up to date; a name its folder's
    // listing lacks is missing without another call. Moves never replace, so a name that appears
    // under other hands fails its move rather than being lost.
    if (disk_->Kind(step.final.c_str(), nullptr, true) != Quorvane::File::kKindMissing) {
      step.trash = TrashNameAvoiding(step.final, "Trash", plannedNames(), *disk_);
      // Has to be journaled before the move into the final name, because the moves are made in
      // this order and the name must be free first.
      journal.AddMove(step.final, step.trash);
    }
    journal.AddMove(step.temp, step.final);
    steps.push_back(std::move(step));
  }
  if (!journal.WritePlan()) {
    status.MergeWorse(InstallerStatus(InstallerStatus::kError,
                                      FormatLocalizedText("{CouldntCreateFile%s} {ContactTechSupport} (ConflictManager::ResolveConflicts/journal)",
                                                          Shown(journalPath_).c_str())));
    list.push_back(status);
    return false;
  }

  // Held back until every move has succeeded. If the commit is undone, the entries' working names
  // still match the disk and UncreateAllPasses finds the placeholders.
  struct Rename {
    ConflictObject* object;
    STL::String temporaryName, finalName, trashName;
  };
  // Moves made so far, as (from, to). Each is added directly after its move, so the list is exact
  // wherever the loop stops.
  STL::Vector<std::pair<STL::String, STL::String>> undo;
  STL::Vector<Rename> renames;
  for (CommitStep& step : steps) {
    if (status.level >= InstallerStatus::kError) break;
    ConflictObject& object = *step.object;
    // Looked up again instead of relying on the plan: an object now at the final name gets a trash
    // name here if it has none, and a name that is now free needs only one move.
    const int finalKind = disk_->Kind(step.final.c_str(), nullptr, true);
    const bool present = finalKind != Quorvane::File::kKindMissing;
    if (present && step.trash.empty()) step.trash = TrashNameAvoiding(step.final, "Trash", plannedNames(), *disk_);
    if (present) {
      if (!MoveKnownWithRetries(step.final.c_str(), step.trash.c_str(), finalKind, false)) {
        if (!object.optional) {
          status.MergeWorse(InstallerStatus(
              InstallerStatus::kError, FormatLocalizedText("{CouldntRename%sTo%s} {ContactTechSupport} (ConflictManager::ResolveConflicts/3)",
                                                           Shown(step.final).c_str(), Shown(step.trash).c_str())));
        }
        // Keeps FinishCommit and RemoveObjects away from this object. Its entries are not renamed,
        // so the path they would delete is still the old version under its final name.
        keepOldVersion_.insert(&object);
        continue;
      }
      trashNames_.insert(ToBackslashes(step.trash));
      undo.emplace_back(step.final, step.trash);
      if (!MoveKnownWithRetries(step.temp.c_str(), step.final.c_str(), step.kind, false)) {
        if (!object.optional) {
          status.MergeWorse(InstallerStatus(
              InstallerStatus::kError, FormatLocalizedText("{CouldntRename%sTo%s} {ContactTechSupport} (ConflictManager::ResolveConflicts/2)",
                                                           Shown(step.temp).c_str(), Shown(step.final).c_str())));
          // The old version is in the trash at this point, but its move is already in the undo
          // list, so the rollback after the loop brings it back.
          continue;
        }
        // The old version goes back to its name at once; the new one stays a leftover.
        if (MoveWithRetries(step.trash.c_str(), step.final.c_str())) {
          // The pair is dropped only once the old version is back. If that failed it stays, and a
          // later rollback of the whole commit tries it again.
          undo.pop_back();
        } else {
          list.push_back(InstallerStatus(InstallerStatus::kWarning,
                                         FormatLocalizedText("{CouldntRename%sTo%s} (ConflictManager::ResolveConflicts/rollback)",
                                                             Shown(step.trash).c_str(), Shown(step.final).c_str())));
        }
        keepOldVersion_.insert(&object);
        continue;
      }
      // A replaced object now has two pairs in the list. Taken from the end, the new version
      // leaves the final name first and the old one can then return to it.
      undo.emplace_back(step.temp, step.final);
      renames.push_back({&object, STL::String(Quorvane::String::FindFileName(step.temp.c_str())),
                         STL::String(Quorvane::String::FindFileName(step.final.c_str())),
                         STL::String(Quorvane::String::FindFileName(step.trash.c_str()))});
    } else {
      if (!MoveKnownWithRetries(step.temp.c_str(), step.final.c_str(), step.kind, false)) {
        if (!object.optional) {
          status.MergeWorse(InstallerStatus(
              InstallerStatus::kError, FormatLocalizedText("{CouldntRename%sTo%s} {ContactTechSupport} (ConflictManager::ResolveConflicts/1)",
                                                           Shown(step.temp).c_str(), Shown(step.final).c_str())));
        }
        keepOldVersion_.insert(&object);
        continue;
      }
      undo.emplace_back(step.temp, step.final);
      // With no trash name, ApplyRename leaves any entry that already has the final name as it is.
      renames.push_back({&object, STL::String(Quorvane::String::FindFileName(step.temp.c_str())),
                         STL::String(Quorvane::String::FindFileName(step.final.c_str())), STL::String()});
    }
  }

  if (status.level >= InstallerStatus::kError) {
    list.push_back(status);
    bool undone = true;
    // Newest first, as each move assumed the ones before it: a folder moved after its contents
    // must get its working name back before the contents' recorded paths are valid again.
    for (auto pair = undo.rbegin(); pair != undo.rend(); ++pair) {
      if (!MoveWithRetries(pair->second.c_str(), pair->first.c_str())) {
        undone = false;
        list.push_back(InstallerStatus(InstallerStatus::kWarning,
                                       FormatLocalizedText("{CouldntRename%sTo%s} (ConflictManager::ResolveConflicts/rollback)",
                                                           Shown(pair->second).c_str(), Shown(pair->first).c_str())));
      }
    }
    // These marks belong to the commit that was just given up; left in place, they would exempt
    // objects from removal in a later one.
    keepOldVersion_.clear();
    // A journal whose undo is incomplete stays for the next run; otherwise only its
    // placeholders are left to act on, which the undo of the install removes.
    if (undone) journal.WriteUndone();
    return false;
  }

  // Must come before FinishCommit, which builds the paths to delete from the entries. Without the
  // renames, the old object's path would be the final name, where the new version now stands.
  for (const Rename& rename : renames) ApplyRename(*rename.object, rename.temporaryName, rename.finalName, rename.trashName);
  committed_ = true;
  finishPending_ = true;
  // When held open, the journal has no "C" line until the caller calls FinishCommit, so a run
  // killed in between is undone by the next one. Without a journal there is nothing to hold open
  // and the commit ends here.
  if (!holdOpen_ || journalPath_.empty()) FinishCommit(list);
  return true;
}

// Call it before writing the "<path>.commit" files, so the journal names them first. The paths are
// remembered even if the journal write fails, so this run's FinishCommit still handles them. With
// no commit pending they are only remembered.
bool ConflictManager::StageFiles(const STL::Vector<STL::String>& replaced, const STL::Vector<STL::String>& removed,
                                 InstallerStatusList& list) {
  stagedReplaced_.insert(stagedReplaced_.end(), replaced.begin(), replaced.end());
  stagedRemoved_.insert(stagedRemoved_.end(), removed.begin(), removed.end());
  if (!finishPending_ || CommitJournal(journalPath_).WriteStaged(replaced, removed)) return true;
  list.push_back(InstallerStatus(InstallerStatus::kWarning,
                                 FormatLocalizedText("{CouldntCreateFile%s} (ConflictManager::StageFiles/journal)",
                                                     Shown(journalPath_).c_str())));
  return false;
}

// Ends a pending commit: journals the removals and "C", puts the staged files in place, deletes
// the old objects and drops the journal. With no commit pending, it only handles the staged files.
// Problems go to the list.
void ConflictManager::FinishCommit(InstallerStatusList& list) {
  const auto applyStaged = [&] {
    for (const STL::String& file : stagedReplaced_) {
      if (!CommitJournal::ApplyStaged(STL::String(), file)) {
        list.push_back(InstallerStatus(InstallerStatus::kWarning,
                                       FormatLocalizedText("{CouldntRename%sTo%s} (ConflictManager::FinishCommit)",
                                                           Shown(file + ".commit").c_str(), Shown(file).c_str())));
      }
    }
    for (const STL::String& file : stagedRemoved_) {
      // A file that is already gone is no failure; only one that exists and will not go is
      // reported.
      if (ConflictDisk::Kind(file.c_str()) == Quorvane::File::kKindFile && !Quorvane::File::Delete(file.c_str())) {
        list.push_back(InstallerStatus(InstallerStatus::kWarning,
                                       FormatLocalizedText("{ErrorDeletingFile%s} (ConflictManager::FinishCommit)", Shown(file).c_str())));
      }
    }
    stagedReplaced_.clear();
    stagedRemoved_.clear();
  };
  if (!finishPending_) {
    applyStaged();
    return;
  }
  // Cleared first, so a second call handles newly staged files only and does not repeat the
  // removals.
  finishPending_ = false;
  const int32_t last = GetLastPassIndex();
  CommitJournal journal(journalPath_);
  for (int32_t pass = 1; pass <= last; ++pass) {
    for (auto item = registry_.rbegin(); item != registry_.rend(); ++item) {
      const ConflictObject& object = item->second;
      if (object.entries.size() <= static_cast<size_t>(pass) || keepOldVersion_.count(&object) != 0) continue;
      const ConflictPassEntry& entry = object.entries[pass];
      // The object removed in a pass is the one the pass before it left, hence pass - 1. After
      // ApplyRename, a replaced "a.dat" is listed here as "a.dat.Trash". The tests match those of
      // RemoveObjects, so the journal names what is about to be deleted.
      if (!entry.removed && IsRemoval(entry.state)) journal.AddRemoval(BuildWorkingPath(pass - 1, object));
    }
  }
  // Belongs before the staged files and the deletions. Without "C" on disk the next run undoes the
  // moves, and that needs the old objects to be still in the trash.
  journal.WriteCommitted();
  applyStaged();
  for (int32_t pass = 0; pass <= last; ++pass) RemoveObjects(pass, list);
  // Last of all, so a run killed during the deletions leaves a journal from which the next run can
  // finish them.
  if (!journal.Remove()) {
    list.push_back(InstallerStatus(InstallerStatus::kWarning, FormatLocalizedText("{ErrorDeletingFile%s} (ConflictManager::ResolveConflicts/journal)",
                                                                                  Shown(journalPath_).c_str())));
  }
}

// Deletes what each entry of this pass replaced or removed, contents before their folder. A
// failure does not stop the loop: the entry keeps removed as false and the remaining objects are
// still tried.
void ConflictManager::RemoveObjects(int32_t pass, InstallerStatusList& list) {
  if (pass == 0) return;
  for (auto item = registry_.rbegin(); item != registry_.rend(); ++item) {
    ConflictObject& object = item->second;
    if (object.entries.size() <= static_cast<size_t>(pass) || keepOldVersion_.count(&object) != 0) continue;
    ConflictPassEntry& entry = object.entries[pass];
    if (entry.removed || !IsRemoval(entry.state)) continue;
    const STL::String old = BuildWorkingPath(pass - 1, object);
    if (DeleteWithRetries(old.c_str())) {
      entry.removed = true;
      continue;
    }
    // Chooses only the wording of the message: these three states had a file as the old object,
    // the other removal states a folder.
    const bool file = entry.state == fileWillBeRemoved || entry.state == fileWillBeReplacedByFile ||
                      entry.state == fileWillBeReplacedByFolder;
    // Inside a nonfatal block the old object simply stays, as an error there would only be a message.
    list.push_back(InstallerStatus(
        entry.nonfatal ? InstallerStatus::kMessage : InstallerStatus::kError, FormatLocalizedText(file ? "{ErrorDeletingFile%s} (ConflictManager::RemoveObjects)"
                                                          : "{ErrorDeletingFolder%s} (ConflictManager::RemoveObjects)",
                                                     Shown(old).c_str())));
  }
}

// Null or empty means no journal is kept. Set it before CreateAllPasses, or the placeholders are
// made without being recorded.
void ConflictManager::SetJournalPath(const char* path) { journalPath_ = path != nullptr ? path : ""; }

// Returns whether a journal was found, not whether recovery succeeded. If given, finished is true
// only when the interrupted commit was carried to its end; it is false when the commit was undone,
// the journal was kept or there was none.
bool ConflictManager::RecoverInterruptedCommit(const char* journalPath, const STL::Vector<STL::String>& folders,
                                               InstallerStatusList& list, bool* finished) {
  CommitJournal::Outcome outcome = CommitJournal::Outcome::kNone;
  const bool found = CommitJournal::Recover(journalPath, folders, list, &outcome);
  if (finished != nullptr) *finished = outcome == CommitJournal::Outcome::kFinished;
  return found;
}
