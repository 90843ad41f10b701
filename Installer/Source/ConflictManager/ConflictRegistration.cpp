// The registration calls: what a script operation plans for a path in its pass.
#include <cstring>

#include "ConflictManager/ConflictManager.h"
#include "ConflictManager/InstallerPaths.h"
#include "DiskProbe.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Path.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"

namespace STL = Quorvane::STL;

namespace {

// Turns script operations into plans: a call names a path and a pass, and the entry of that path
// for that pass changes state. PrepareKey first checks the path and gives the registry key;
// AddFile and AddFolder then make sure that the folders above are planned, while the delete calls
// look for protected roots and links. Which states may follow each other is decided in the switch
// of each call. WithdrawFile takes a file's plan back, and its placeholder with it.
constexpr size_t kLongestWorkingPath = 1024;
// What the file system takes for one name; the working name of a file adds its suffix to it.
constexpr size_t kLongestName = 255;

// Both kinds of separator end a component. "C:\ab\cdef" has components of 2, 2 and 4 characters
// and gives 4; an empty path gives 0.
size_t LongestComponent(const STL::String& path) {
  size_t longest = 0;
  size_t start = 0;
  for (;;) {
    const size_t end = path.find_first_of("/\\", start);
    const size_t length = (end == STL::String::npos ? path.size() : end) - start;
    if (length > longest) longest = length;
    if (end == STL::String::npos) return longest;
    start = end + 1;
  }
}

STL::String Shown(const STL::String& path) { return ToForwardSlashes(path); }

InstallerStatus Warning(const STL::String& text) { return InstallerStatus(InstallerStatus::kWarning, text); }
InstallerStatus Error(const STL::String& text) { return InstallerStatus(InstallerStatus::kError, text); }

// Two parts, each expanded and formatted by itself, then joined.
InstallerStatus TwoPartError(const char* first, const STL::String& path, const char* second, const char* name) {
  return Error(FormatLocalizedText(first, Shown(path).c_str()) + FormatLocalizedText(second, name));
}

const char* NameOf(const STL::String& key) { return Quorvane::String::FindFileName(key.c_str()); }

// The plan of an entry before a call touched it, put back when the call is refused.
struct EntrySnapshot {
  int32_t state;
  const UninstallInfo* uninstall;
  // A copy, because AssignTemporaryName writes the new name into the entry itself.
  STL::String workingName;
};

}  // namespace

// Every registration call here starts with this. The key is set for use just when the returned
// status is no error, so callers leave before touching it otherwise.
InstallerStatus ConflictManager::PrepareKey(int32_t pass, const char* path, bool folder, const char* caller,
                                            STL::String& key) const {
  // Entry 0 records what the disk held before the script ran, so no operation may plan anything in
  // it.
  if (pass == 0) {
    return Error(FormatText("File operations must be wrapped inside a <pass> block. (ConflictManager::%s)", caller));
  }
  STL::String converted(path != nullptr ? path : "");
  for (char& character : converted) {
    if (character == '/') character = '\\';
  }
  // A file path keeps a trailing separator, since dropping it would turn a folder's spelling into
  // a file name.
  if (folder) StripTrailingSeparators(converted);
  // IsAbsolutePath's test, without its copy.
  converted += '\\';
  const bool absolute = Quorvane::File::GetRootLength(converted.c_str()) != 0;
  converted.pop_back();
  // The test has failed already; this call supplies the matching error text.
  if (!absolute) return IsAbsolutePath(converted.c_str());
  // Moved only when it is kept as it is; a refused path stays for the message.
  if (!CanonicalizeScriptPath(std::move(converted), key)) {
    return Error(FormatLocalizedText("{Path%sOutsideItsLocation} (ConflictManager::%s)", Shown(converted).c_str(), caller));
  }
  // Measured on the canonical key, because that is the name the file system will get. A component
  // of 255 characters passes here and one of 256 is refused.
  if (LongestComponent(key) > kLongestName) {
    return Error(FormatLocalizedText("{Name%sTooLong} (ConflictManager::%s)", Shown(key).c_str(), caller));
  }
  return InstallerStatus();
}

// Returns the parent when it holds a folder at the end of the pass, and null when it is unknown or
// holds something else. Null just sends AddFile to CreateFoldersForPath, which sorts out the
// reason.
ConflictObject* ConflictManager::StandingParent(int32_t pass, const STL::String& key) {
  const size_t last = key.find_last_of("/\\");
  if (last == STL::String::npos) return nullptr;
  size_t length = last + 1;
  while (length > 0 && (key[length - 1] == '\\' || key[length - 1] == '/')) --length;
  // A view of the key's front part serves for the lookup, so the usual case needs no string of its
  // own for the parent.
  ConflictObject* parent = Lookup(std::string_view(key.data(), length));
  if (parent == nullptr) return nullptr;
  ExtendToPass(*parent, pass);
  const int32_t state = parent->entries[pass].state;
  return state == fileWillBeReplacedByFolder || state == folderWillBeCreated || state == folderIsHere ? parent : nullptr;
}

// Plans the folders that are missing on the way to the path, and hands back the object of the
// deepest one. That object is set whenever the status is no error.
InstallerStatus ConflictManager::CreateFoldersForPath(int32_t pass, const char* folder, const UninstallInfo& uninstall,
                                                      ConflictObject*& deepest) {
  deepest = nullptr;
  const STL::String given(folder != nullptr ? folder : "");
  const int rootLength = Quorvane::File::GetRootLength(given.c_str());
  STL::Vector<STL::String> chain;
  STL::String current = given;
  StripTrailingSeparators(current);
  // Upward until an element that already holds a folder at the end of this pass: everything
  // above it does too, and the walk would leave all of them as they are.
  ConflictObject* standing = nullptr;
  for (;;) {
    if (ConflictObject* found = Lookup(current)) {
      ExtendToPass(*found, pass);
      const int32_t state = found->entries[pass].state;
      if (state == fileWillBeReplacedByFolder || state == folderWillBeCreated || state == folderIsHere) {
        standing = found;
        break;
      }
    }
    // The chain runs from the deepest folder upward. For "C:\a\b\c" with "C:\a" standing it holds
    // "C:\a\b\c" and then "C:\a\b".
    chain.push_back(current);
    if (current.size() <= static_cast<size_t>(rootLength > 0 ? rootLength : 0)) break;
    STL::String parent = GetParentFolderPath(current);
    StripTrailingSeparators(parent);
    // A parent that is not shorter would keep the loop going round, so the walk ends there.
    if (parent.size() >= current.size()) break;
    current = std::move(parent);
  }
  // The path asked for stands already, so the loop below has nothing to do and would not set the
  // object.
  if (chain.empty()) deepest = standing;
  InstallerStatus status;
  // Runs from the top down, so a parent is planned before its children.
  for (size_t index = chain.size(); index-- > 0;) {
    const bool first = index == 0;
    ConflictObject* object = GetObject(pass, chain[index]);
    if (first) deepest = object;
    ConflictPassEntry& entry = object->entries[pass];
    // Has to come before the switch, which changes these states. A folder that already stands
    // keeps the uninstall choice it has.
    if (entry.state == nothingIsHere || entry.state == fileWillBeRemoved || entry.state == folderWillBeRemoved) {
      // A recursive uninstall belongs to the folder that was asked for. Folders made just to reach
      // it get the default, so that the recursion does not start higher up than requested.
      entry.uninstall = uninstall.type == UninstallInfo::kRecursive && !first ? &DefaultUninstallInfo : &uninstall;
    }
    switch (entry.state) {
      case nothingIsHere:
        entry.state = folderWillBeCreated;
        AssignTemporaryName(*object, ".temp");
        break;
      case fileWillBeRemoved:
        entry.state = fileWillBeReplacedByFolder;
        AssignTemporaryName(*object, ".temp");
        break;
      case fileWillBeCreated:
      case fileWillBeReplacedByFile:
      case folderWillBeReplacedByFile:
        return status.MergeWorse(Error(FormatLocalizedText(
            "{CouldntCreateFolder%s} {ContactTechSupport} (ConflictManager::CreateFoldersForPath/overlapping)",
            Shown(chain[index]).c_str())));
      // A file that stays blocks the folder. One that an earlier call planned to remove in this
      // pass does not, as the case above turns it into a replacement.
      case fileIsHere:
        return status.MergeWorse(TwoPartError("{CouldntCreateFolder%s} ", chain[index],
                                              "{File%sAlreadyExists} (ConflictManager::CreateFoldersForPath)",
                                              NameOf(chain[index])));
      case folderWillBeRemoved:
        // Removing and wanting the folder in one pass cancel out. The old folder stays under its
        // present name, so no temporary name is needed.
        entry.state = folderIsHere;
        break;
      default:
        break;
    }
  }
  return status;
}

// Plans a file in this order: check the path, secure the folders above, pick a temporary name,
// check the lengths, then settle the conflict. Refusals after the snapshot put the file's own
// entry back, while folders planned for the path remain planned.
InstallerStatus ConflictManager::AddFile(int32_t pass, const char* path, const UninstallInfo& uninstall,
                                         const ConflictResolution& conflict, bool optional) {
  STL::String key;
  InstallerStatus status = PrepareKey(pass, path, false, "AddFile", key);
  if (status.IsError()) return status;
  ConflictObject* folder = StandingParent(pass, key);
  // Mostly the parent folder stands already, and making the folders for the path would leave
  // every one of them as it is.
  if (folder == nullptr) {
    status.MergeWorse(CreateFoldersForPath(pass, GetParentFolderPath(key).c_str(), uninstall, folder));
    if (status.level >= InstallerStatus::kError) return status;
  }
  // The folder is passed as the known parent just when it is shorter than the key, so an object
  // cannot become its own parent.
  ConflictObject* object = GetObject(pass, key, folder != nullptr && key.size() > folder->key->size() ? folder : nullptr);
  // A file that is required makes the folders above it required as well.
  if (!optional) ClearOptional(object);
  ConflictPassEntry& entry = object->entries[pass];
  const EntrySnapshot before = {entry.state, entry.uninstall, entry.workingName};
  // A refused plan leaves the entry as it was, so the old file stays and no placeholder is made.
  auto refuse = [&](const InstallerStatus& refusal) {
    ConflictPassEntry& current = object->entries[pass];
    current.state = before.state;
    current.uninstall = before.uninstall;
    current.workingName = before.workingName;
    return status.MergeWorse(refusal);
  };
  // The name is chosen before the length checks, so they measure what will really be written. The
  // states left out here hold a folder and are refused in the switch below.
  if (entry.state != fileWillBeReplacedByFolder && entry.state != folderWillBeCreated && entry.state != folderIsHere) {
    AssignTemporaryName(*object, ".temp");
  }
  // The name of each folder on the way counts in its working form, so the result can be longer
  // than the key. A length of 1023 passes and 1024 is refused.
  if (WorkingPathLength(pass, *object) >= kLongestWorkingPath) {
    return refuse(Error(FormatLocalizedText("{Path%sTooLong} (ConflictManager::AddFile)", Shown(key).c_str())));
  }
  // PrepareKey has checked the plain name, but the suffix comes on top: a name of 252 characters
  // passed there and has 257 with ".temp", so it is refused here.
  if (entry.workingName.size() > kLongestName) {
    return refuse(Error(FormatLocalizedText("{Name%sTooLong} (ConflictManager::AddFile)", Shown(key).c_str())));
  }
  switch (entry.state) {
    case nothingIsHere:
      entry.state = fileWillBeCreated;
      entry.uninstall = &uninstall;
      break;
    case fileWillBeRemoved:
      entry.state = fileWillBeReplacedByFile;
      entry.uninstall = &uninstall;
      break;
    case fileWillBeReplacedByFolder:
    case folderWillBeCreated:
    case folderIsHere:
      return refuse(TwoPartError("{CouldntCreateFile%s} ", key, "{Folder%sAlreadyExists} (ConflictManager::AddFile)",
                                 NameOf(key)));
    case fileIsHere: {
      // The conflict resolution decides, knowing whether the old file is read-only. An error
      // refuses the plan, and a lesser status is merged so that its message is kept.
      const InstallerStatus replace = conflict.ReplaceFile(key.c_str(), object->readOnly);
      if (replace.IsError()) return refuse(replace);
      entry.state = fileWillBeReplacedByFile;
      entry.uninstall = &uninstall;
      status.MergeWorse(replace);
      break;
    }
    // This takes an earlier DeleteFolder in the same pass; a folder that stays makes AddFile fail
    // in the case above.
    case folderWillBeRemoved:
      entry.state = folderWillBeReplacedByFile;
      entry.uninstall = &uninstall;
      break;
    default:  // already written in this pass
      break;
  }
  return status;
}

namespace {

// For an optional object an error becomes a warning and loses its action, while its text stays.
// Warnings and lesser results pass unchanged.
InstallerStatus Downgraded(InstallerStatus status, bool optional) {
  if (optional && status.level > InstallerStatus::kWarning) {
    status.level = InstallerStatus::kWarning;
    status.action = Action(Action::kNone, "");
  }
  return status;
}

}  // namespace

InstallerStatus ConflictManager::AddFileOrWarn(int32_t pass, const char* path, const UninstallInfo& uninstall,
                                               const ConflictResolution& conflict, bool optional) {
  return Downgraded(AddFile(pass, path, uninstall, conflict, optional), optional);
}

InstallerStatus ConflictManager::AddFolder(int32_t pass, const char* path, const UninstallInfo& uninstall,
                                           const ConflictResolution& conflict, bool optional, bool grantEveryone) {
  STL::String key;
  InstallerStatus status = PrepareKey(pass, path, true, "AddFolder", key);
  if (status.IsError()) return status;
  // Taken before the folders are planned, because afterwards the path holds a folder in any case
  // and an old one could not be told from a new one.
  const int before = GetObjectTypeAfterPass(pass, key.c_str());
  ConflictObject* folder = nullptr;
  status.MergeWorse(CreateFoldersForPath(pass, key.c_str(), uninstall, folder));
  if (status.level >= InstallerStatus::kError) return status;
  if (!optional) ClearOptional(folder);
  for (ConflictObject* object = folder; object != nullptr; object = object->parent) object->grantEveryone = grantEveryone;
  // The folder is not null here: a status without an error means that CreateFoldersForPath has
  // handed back the object.
  if (WorkingPathLength(pass, *folder) >= kLongestWorkingPath) {
    return status.MergeWorse(Error(FormatLocalizedText("{Path%sTooLong} (ConflictManager::AddFolder)", Shown(key).c_str())));
  }
  // Contents matter just for a folder that was there before this call. A file in its place has
  // already led to an error or a replacement.
  if (before == kTypeFolder) status.MergeWorse(ResolveConflictsAgainstFolderContents(pass, key.c_str(), conflict, true));
  return status;
}

InstallerStatus ConflictManager::AddFolderOrWarn(int32_t pass, const char* path, const UninstallInfo& uninstall,
                                                 const ConflictResolution& conflict, bool optional, bool grantEveryone) {
  return Downgraded(AddFolder(pass, path, uninstall, conflict, optional, grantEveryone), optional);
}

// Checks the folders between a path and its location root, and returns an error if deleting would
// go through a link. The path itself is not tested, so a link may still be named for deletion as
// an object of its own.
InstallerStatus ConflictManager::RefuseThroughLink(const ConflictObject& object, const char* caller) {
  // Taken afresh: a script may open its locations only now.
  const PathList roots = GetLocationRoots();
  const STL::String* root = ConflictDisk::RootFor(roots, object.key->c_str());
  // Without a location root above the path there is no stretch of folders to check.
  if (root == nullptr) return InstallerStatus();
  // A link counts as a file where it stands, so a folder on the way that is a file on disk may be a
  // link that the name would go through. A plain file there only means the name is missing.
  for (const ConflictObject* above = object.parent; above != nullptr && above->key->size() > root->size(); above = above->parent) {
    // Only while it is still what was found on disk: a plan that replaces it first removes the link.
    bool changed = false;
    // Entry 0 is the state on disk, so the plans start at index 1. A single entry that is not
    // fileIsHere is enough to count as a change.
    for (size_t index = 1; index < above->entries.size(); ++index) {
      changed = changed || above->entries[index].state != fileIsHere;
    }
    if (!above->entries.empty() && above->entries[0].state == fileIsHere && !changed && ConflictDisk::MayBeLink(above->key->c_str())) {
      return InstallerStatus(InstallerStatus::kError,
                             FormatLocalizedText("Path \"%s\" goes through \"%s\", a symbolic link; nothing is "
                                                 "deleted through one. {ContactTechSupport} (ConflictManager::%s/link)",
                                                 Shown(*object.key).c_str(), Shown(*above->key).c_str(), caller),
                             Action(Action::kFileError, ""));
    }
  }
  return InstallerStatus();
}

// Plans the removal of a file. A missing file gives a warning, but a folder in its place or a file
// written in the same pass is an error.
InstallerStatus ConflictManager::DeleteFile(int32_t pass, const char* path) {
  STL::String key;
  InstallerStatus status = PrepareKey(pass, path, false, "DeleteFile", key);
  if (status.IsError()) return status;
  ConflictObject* object = GetObject(pass, key);
  InstallerStatus linked = RefuseThroughLink(*object, "DeleteFile");
  if (linked.IsError()) return linked;
  // Here the plan is refused outright, whereas AddFile leaves a read-only file to the conflict
  // resolution.
  if (object->readOnly) {
    return Error(FormatLocalizedText("{File%sIsReadOnly} (ConflictManager::DeleteFile)", Shown(key).c_str()));
  }
  ConflictPassEntry& entry = object->entries[pass];
  switch (entry.state) {
    case nothingIsHere:
    // A folder that goes away in this pass leaves no file at the path either, so this counts as
    // missing.
    case folderWillBeRemoved:
      return status.MergeWorse(
          Warning(FormatLocalizedText("{RequiredFile%sMissing} (ConflictManager::DeleteFile/missing)", Shown(key).c_str())));
    case fileWillBeCreated:
    case fileWillBeReplacedByFile:
    case folderWillBeReplacedByFile:
      return status.MergeWorse(Error(FormatLocalizedText(
          "File \"%s\" is being created and deleted in the same pass. {ContactTechSupport} (ConflictManager::DeleteFile)",
          Shown(key).c_str())));
    case fileWillBeReplacedByFolder:
    case folderWillBeCreated:
    case folderIsHere:
      return status.MergeWorse(
          Error(FormatLocalizedText("{RequiredFile%sMissing} (ConflictManager::DeleteFile/folder)", Shown(key).c_str())));
    case fileIsHere:
      // A second DeleteFile in the same pass finds this state, falls to the default and succeeds
      // without a further change.
      entry.state = fileWillBeRemoved;
      break;
    default:
      break;
  }
  return status;
}

InstallerStatus ConflictManager::DeleteFolder(int32_t pass, const char* path) {
  STL::String key;
  InstallerStatus status = PrepareKey(pass, path, true, "DeleteFolder", key);
  if (status.IsError()) return status;
  // Tested before the object is registered or changed, so a refused root leaves no plan behind.
  if (IsProtectedFolder(key)) {
    return InstallerStatus(InstallerStatus::kError,
                           FormatLocalizedText("{ErrorDeletingFolder%s} {ContactTechSupport} (ConflictManager::DeleteFolder/location root)",
                                               Shown(key).c_str()),
                           Action(Action::kFolderNotDeleted, ""));
  }
  ConflictObject* object = GetObject(pass, key);
  InstallerStatus linked = RefuseThroughLink(*object, "DeleteFolder");
  if (linked.IsError()) return linked;
  if (object->readOnly) {
    return InstallerStatus(InstallerStatus::kError,
                           FormatLocalizedText("{File%sIsReadOnly} (ConflictManager::DeleteFolder)", Shown(key).c_str()),
                           Action(Action::kFolderNotDeleted, ""));
  }
  ConflictPassEntry& entry = object->entries[pass];
  switch (entry.state) {
    case nothingIsHere:
    case fileWillBeRemoved:
      return status.MergeWorse(Warning(FormatLocalizedText(
          "{RequiredFolder%sMissing} {ContactTechSupport} (ConflictManager::DeleteFolder/missing)", Shown(key).c_str())));
    case fileWillBeCreated:
    case fileWillBeReplacedByFile:
    case fileIsHere:
    case folderWillBeReplacedByFile:
      return status.MergeWorse(TwoPartError("{ErrorDeletingFolder%s}", key,
                                            " {File%sAlreadyExists} (ConflictManager::DeleteFolder/file)", NameOf(key)));
    case fileWillBeReplacedByFolder:
    case folderWillBeCreated:
      return status.MergeWorse(Error(FormatLocalizedText(
          "Folder \"%s\" is being created and deleted in the same pass. {ContactTechSupport} (ConflictManager::DeleteFolder)",
          Shown(key).c_str())));
    case folderIsHere:
      // The folder marks itself here, because the walk over its contents starts below it. Falling
      // through then plans the contents.
      entry.state = folderWillBeRemoved;
      [[fallthrough]];
    // A repeated DeleteFolder runs over the contents again and so takes in objects registered
    // since the first call. The last argument suppresses the warning about erased contents.
    case folderWillBeRemoved:
      return status.MergeWorse(ResolveConflictsAgainstFolderContents(pass, key.c_str(), ReplaceConflictResolution, false));
    default:
      break;
  }
  return status;
}

// Has to follow the call that planned the removal, since it marks an existing entry and does not
// create one. A bad path or a missing entry is passed over silently.
void ConflictManager::MarkRemovalNonfatal(int32_t pass, const char* path, bool folder) {
  STL::String key;
  if (PrepareKey(pass, path, folder, "MarkRemovalNonfatal", key).IsError()) return;
  ConflictObject* object = FindObject(key.c_str());
  if (object != nullptr && object->entries.size() > static_cast<size_t>(pass)) object->entries[pass].nonfatal = true;
}

// Undoes a planned file write and leaves the path as the pass would have left it without that
// write. A path with no such plan in this pass is left alone and counts as success.
InstallerStatus ConflictManager::WithdrawFile(int32_t pass, const char* path) {
  STL::String key;
  InstallerStatus status = PrepareKey(pass, path, false, "WithdrawFile", key);
  if (status.IsError()) return status;
  ConflictObject* object = FindObject(key.c_str());
  if (object == nullptr || object->entries.size() <= static_cast<size_t>(pass)) return status;
  ConflictPassEntry& entry = object->entries[pass];
  if (entry.state != fileWillBeCreated && entry.state != fileWillBeReplacedByFile && entry.state != folderWillBeReplacedByFile) {
    return status;
  }
  // Later entries that only carry this plan forward are derived again; one with a plan of its own
  // keeps the object planned.
  for (size_t later = static_cast<size_t>(pass) + 1; later < object->entries.size(); ++later) {
    const ConflictPassEntry& next = object->entries[later];
    // An entry that was just carried forward has this state, no created flag and the same working
    // name. A difference in one of them means that a later pass builds on the file.
    if (next.state != fileIsHere || next.created || next.workingName != entry.workingName) {
      return Warning(FormatLocalizedText("{CouldntCreateFile%s} (ConflictManager::WithdrawFile/planned later)", Shown(key).c_str()));
    }
  }
  // The placeholder goes before the plan does. If it cannot be removed, the entry stays planned
  // and still leads to the file on disk.
  if (entry.created) {
    const STL::String working = BuildWorkingPath(pass, *object);
    if (!ConflictDisk::Remove(Roots(), working.c_str(), false)) {
      return Warning(FormatLocalizedText("{ErrorDeletingFile%s} (ConflictManager::WithdrawFile)", Shown(working).c_str()));
    }
    // The cached listing still knows the placeholder, and AssignTemporaryName would take its name
    // for occupied.
    disk_->NoteRemoved(working.c_str());
    entry.created = false;
  }
  // The carried entries were derived from the withdrawn plan. Once they are cut off, ExtendToPass
  // derives them anew from the corrected one.
  object->entries.resize(static_cast<size_t>(pass) + 1);
  // The entry before exists because PrepareKey refuses pass 0. The references are taken after the
  // resize, which could make older ones invalid.
  const ConflictPassEntry& previous = object->entries[static_cast<size_t>(pass) - 1];
  ConflictPassEntry& withdrawn = object->entries[pass];
  withdrawn.workingName = previous.workingName;
  withdrawn.uninstall = previous.uninstall;
  // The old file stays; a folder that the pass removes for the file is still removed.
  withdrawn.state = withdrawn.state == fileWillBeCreated          ? nothingIsHere
                    : withdrawn.state == fileWillBeReplacedByFile ? fileIsHere
                                                                  : folderWillBeRemoved;
  // With no object left at the path, the default applies, as ExtendToPass does it for a missing
  // object.
  if (withdrawn.state == nothingIsHere) withdrawn.uninstall = &DefaultUninstallInfo;
  // The temporary name is gone from the entry, so the set behind IsGeneratedName has to be built
  // again.
  generatedDirty_ = true;
  return status;
}
