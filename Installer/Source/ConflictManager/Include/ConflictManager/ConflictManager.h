// The one registry of every file-system path an install script touches. For each path it keeps
// what was on disk when the path was first seen and, pass by pass, what the script plans for it.
// New objects live under temporary names until the commit after the execute pass moves them into
// place; a failed install deletes only what the manager itself created, and after a successful
// commit nothing is undone.
//
// Keys are paths in "\" form compared without ASCII case, so a folder sorts before its contents.
// No lock: the controller thread registers and creates, the install thread asks for working
// paths and commits, never both at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "ConflictManager/ConflictResolution.h"
#include "ConflictManager/UninstallInfo.h"
#include "Quorvane/Sys/CaseInsensitive.h"
#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Using.h"
#include "ScriptModel/InstallerStatus.h"

namespace ConflictDisk {
class ListingCache;
class NameFilter;
}

enum ConflictObjectState : int32_t {
  nothingIsHere = 0,
  fileWillBeRemoved = 1,
  fileWillBeCreated = 2,
  fileWillBeReplacedByFile = 3,
  fileWillBeReplacedByFolder = 4,
  fileIsHere = 5,
  folderWillBeRemoved = 6,
  folderWillBeCreated = 7,
  folderWillBeReplacedByFile = 8,
  folderIsHere = 9,
};

struct ConflictPassEntry {
  int32_t state = nothingIsHere;
  const UninstallInfo* uninstall = &DefaultUninstallInfo;
  bool created = false;
  bool removed = false;
  // The pass's plan stands inside a nonfatal block: failing to remove the old object at commit is
  // only a message.
  bool nonfatal = false;
  Quorvane::STL::String workingName;
};

struct ConflictObject {
  const Quorvane::STL::String* key = nullptr;  // the registry's own key
  ConflictObject* parent = nullptr;
  bool readOnly = false;
  bool optional = true;
  bool grantEveryone = true;
  Quorvane::STL::Vector<ConflictPassEntry> entries;
};

class ConflictManager {
 public:
  using Registry = Quorvane::STL::Map<Quorvane::STL::String, ConflictObject, Quorvane::STL::CaseInsensitive>;
  using KeySet = Quorvane::STL::Set<Quorvane::STL::String, Quorvane::STL::CaseInsensitive>;
  using InfoMap = Quorvane::STL::Map<Quorvane::STL::String, const UninstallInfo*, Quorvane::STL::CaseInsensitive>;
  // Nothing, a file or a folder, as GetObjectTypeAtPass answers.
  static constexpr int kTypeNothing = 0;
  static constexpr int kTypeFile = 1;
  static constexpr int kTypeFolder = 2;
  // Deepest folder level below a folder whose contents are brought into the registry.
  static constexpr int kFolderDepth = 15;

  ConflictManager();
  ~ConflictManager();
  ConflictManager(const ConflictManager&) = delete;
  ConflictManager& operator=(const ConflictManager&) = delete;

  // --- queries (each registers the path and extends it to the pass) ---
  int GetObjectTypeAtPass(int32_t pass, const char* path);
  int GetObjectTypeAfterPass(int32_t pass, const char* path);
  bool IsNewFileAtPass(int32_t pass, const char* path);
  // Registers without extending.
  bool IsChangedAfterPass(int32_t pass, const char* path);
  Quorvane::STL::String GetWorkingPath(int32_t pass, const char* path);
  Quorvane::STL::String GetPreviousWorkingPath(int32_t pass, const char* path);

  void Clear();
  void DumpKnownObjects();
  int32_t GetLastPassIndex() const;
  const Registry& Objects() const { return registry_; }

  // --- registration calls, in the conflict-checking pass ---
  InstallerStatus AddFile(int32_t pass, const char* path, const UninstallInfo& uninstall,
                          const ConflictResolution& conflict, bool optional);
  InstallerStatus AddFileOrWarn(int32_t pass, const char* path, const UninstallInfo& uninstall,
                                const ConflictResolution& conflict, bool optional);
  InstallerStatus AddFolder(int32_t pass, const char* path, const UninstallInfo& uninstall,
                            const ConflictResolution& conflict, bool optional, bool grantEveryone);
  InstallerStatus AddFolderOrWarn(int32_t pass, const char* path, const UninstallInfo& uninstall,
                                  const ConflictResolution& conflict, bool optional, bool grantEveryone);
  InstallerStatus CreateFoldersForPath(int32_t pass, const char* folder, const UninstallInfo& uninstall,
                                       ConflictObject*& deepest);
  InstallerStatus DeleteFile(int32_t pass, const char* path);
  InstallerStatus DeleteFolder(int32_t pass, const char* path);
  // An output that failed inside a nonfatal block gives its plan back: its placeholder goes and
  // the old file stays where it is. Later passes that plan the path themselves keep it planned
  // (a warning says so).
  InstallerStatus WithdrawFile(int32_t pass, const char* path);
  // A removal planned for the pass inside a nonfatal block, as the executing pass finds it: its
  // failure at commit keeps the object and is reported as a message. Only the named object.
  void MarkRemovalNonfatal(int32_t pass, const char* path, bool folder);

  // --- folder contents ---
  InstallerStatus FindObjectsRecursive(int32_t pass, const char* folder, int depth);
  InstallerStatus ResolveConflictsAgainstFolderContents(int32_t pass, const char* folder,
                                                        const ConflictResolution& conflict, bool withWarning);
  InstallerStatus IsFolderEmptyAfterPass(int32_t pass, const char* folder, bool& isEmpty);

  // --- creation, commit and undo ---
  void CreateAllPasses(InstallerStatusList& list);
  bool CreateObjects(int32_t pass, InstallerStatusList& list);
  bool ResolveConflicts(InstallerStatusList& list);
  void RemoveObjects(int32_t pass, InstallerStatusList& list);
  void UncreateAllPasses(InstallerStatusList& list);
  void UncreateObjects(int32_t pass, InstallerStatusList& list);
  bool DeleteWithRetries(const char* path);
  bool MoveWithRetries(const char* from, const char* to);
  // Not an existing path: "<path>.<word>", else "<path>.<8 hex digits>.<word>".
  static Quorvane::STL::String MakeTrashName(const char* path, const char* word);
  // True once ResolveConflicts succeeded: undo then does nothing.
  bool IsCommitted() const { return committed_; }

  // --- installed-object lists ---
  void CollectInstalledObjects(InfoMap& installedFiles, InfoMap& replacedFiles, KeySet& deletedFiles,
                               InfoMap& installedFolders, InfoMap& replacedFolders, KeySet& deletedFolders) const;
  void LogInstalledObjects() const;

  // Full path ("\" form) of every temporary and trash name this manager has given out, for the
  // leftover sweep: it deletes only these.
  bool IsGeneratedName(const char* path) const;

  // For tests and diagnostics.
  ConflictObject* FindObject(const char* key);
  // knownParent: the object of the key's parent folder, when the caller holds it.
  ConflictObject* GetObject(int32_t pass, const Quorvane::STL::String& key, ConflictObject* knownParent = nullptr);
  Quorvane::STL::String BuildWorkingPath(int32_t pass, const ConflictObject& object) const;
  // BuildWorkingPath's length, without building it.
  size_t WorkingPathLength(int32_t pass, const ConflictObject& object) const;
  // The retry limits of the commit, in milliseconds; 0 computes them from the bytes written on
  // the next retried call, as a run does.
  static void SetRetryLimitsForTesting(uint32_t deleteMilliseconds, uint32_t moveMilliseconds, int attempts);

  // The commit journal: written before the first move of the commit and removed when the commit
  // or its undo is complete. Empty: no journal.
  void SetJournalPath(const char* path);
  // Run before a new install: a journal left by a run that was killed during its commit is
  // finished (it was complete) or undone (moves reversed, placeholders deleted); false when
  // there was none. Its statuses name whatever could not be put right. It acts only strictly
  // inside the folders given (the location roots of the run, never those the journal names): a
  // journal with any line that is not a plain absolute path inside one of them is refused whole,
  // nothing is moved or deleted and the journal stays.
  // A root's own staging name beside it counts as inside it. *finished, when given, tells
  // whether the journal was finished (true) or undone (false).
  static bool RecoverInterruptedCommit(const char* journalPath, const Quorvane::STL::Vector<Quorvane::STL::String>& folders,
                                       InstallerStatusList& list, bool* finished = nullptr);
  // With hold set and a journal, a successful ResolveConflicts keeps the replaced and deleted
  // objects and the journal until FinishCommit: a run killed before then (in the postflight, say)
  // is undone by the next one, so it never ends with the files new and the rest old.
  void HoldCommitOpen(bool hold) { holdOpen_ = hold; }
  // Files outside the plan that must change with the install (the registry's files, the install
  // log): each is written as "<path>.commit" after this call and put in its path's place by
  // FinishCommit, so a kill before the commit is final leaves them old with the rest. False, after
  // a status, when the journal could not name them (FinishCommit still puts them in place).
  bool StageFiles(const Quorvane::STL::Vector<Quorvane::STL::String>& replaced,
                  const Quorvane::STL::Vector<Quorvane::STL::String>& removed, InstallerStatusList& list);
  // Makes the commit final, puts the staged files in place, then deletes what the commit replaced
  // or deleted and the journal; only the staged files when no commit is held.
  void FinishCommit(InstallerStatusList& list);

 private:
  // Entry 0 from what the disk holds at the key now.
  void StartObject(ConflictObject& object, const Quorvane::STL::String& key, ConflictObject* parent);
  void ExtendToPass(ConflictObject& object, int32_t pass);
  void AssignTemporaryName(ConflictObject& object, const char* suffix);
  void ClearOptional(ConflictObject* object);
  void ApplyRename(ConflictObject& object, const Quorvane::STL::String& temporaryName,
                   const Quorvane::STL::String& finalName, const Quorvane::STL::String& trashName);
  // kind: what stands at from (a Quorvane::File kind). Unless probed (the commit's plan knows it
  // without a call), a move that fails looks again before it retries.
  bool MoveKnownWithRetries(const char* from, const char* to, int kind, bool probed);
  // The registered parent folder of the key when it holds a folder at the end of the pass.
  ConflictObject* StandingParent(int32_t pass, const Quorvane::STL::String& key);
  // The registered object at the key, through the index; null when none. hash: the key's
  // KeyHashOf.
  ConflictObject* Lookup(std::string_view key, uint64_t hash) const;
  ConflictObject* Lookup(std::string_view key) const;
  InstallerStatus PrepareKey(int32_t pass, const char* path, bool folder, const char* caller,
                             Quorvane::STL::String& key) const;

  Quorvane::Using::GlobalUse use_;
  // Listings of the folders probed since the disk last changed under other hands.
  std::unique_ptr<ConflictDisk::ListingCache> disk_;
  Registry registry_;
  // The registry's keys, hashed without ASCII case, for lookups that need no order. Views into
  // the registry's own keys, which never move, with their hash, computed once per lookup.
  struct IndexKey {
    std::string_view text;
    uint64_t hash;
  };
  struct KeyHash {
    size_t operator()(const IndexKey& key) const { return static_cast<size_t>(key.hash); }
  };
  struct KeyEqual {
    bool operator()(const IndexKey& left, const IndexKey& right) const;
  };
  Quorvane::STL::UnorderedMap<IndexKey, ConflictObject*, KeyHash, KeyEqual> index_;
  // Answers most lookups of keys not registered without touching the index.
  std::unique_ptr<ConflictDisk::NameFilter> keys_;
  // Rebuilt from the registry when asked after a change.
  mutable KeySet generated_;
  mutable bool generatedDirty_ = true;
  KeySet trashNames_;
  // Optional objects whose commit failed: their old version stays.
  Quorvane::STL::Set<const ConflictObject*> keepOldVersion_;
  bool committed_ = false;
  bool holdOpen_ = false;
  bool finishPending_ = false;
  Quorvane::STL::String journalPath_;
  Quorvane::STL::Vector<Quorvane::STL::String> stagedReplaced_;
  Quorvane::STL::Vector<Quorvane::STL::String> stagedRemoved_;
  // The location roots ("\\" form): deletes and moves below one never follow a link. Taken again
  // at each creation, commit and undo.
  Quorvane::STL::Vector<Quorvane::STL::String> roots_;
  bool rootsTaken_ = false;
  const Quorvane::STL::Vector<Quorvane::STL::String>& Roots();
  void RetakeRoots();
  // Refuses a removal whose path goes through a link (or a file) below its location root.
  InstallerStatus RefuseThroughLink(const ConflictObject& object, const char* caller);
};

// The registry of the process.
ConflictManager& GetConflictManager();

// Ok when the path ("\" form) is absolute; else the not-found error.
InstallerStatus IsAbsolutePath(const char* path);
// Level 3 with the text as given and a copy of the Action.
InstallerStatus MakeErrorStatus(const char* text, const Action& action);
