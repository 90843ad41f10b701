// The registry itself: registering paths, working paths, temporary names and the queries.
#include "ConflictManager/ConflictManager.h"

#include <cstring>

#include "ConflictManager/InstallerPaths.h"
#include "DiskProbe.h"
#include "NameFilter.h"
#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Path.h"
#include "Quorvane/Sys/String.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/NextRandom.h"
#include "ScriptModel/TextUtilities.h"

namespace STL = Quorvane::STL;

namespace {

// Start and end columns of the state table.
constexpr int kTypeAtStart[10] = {0, 1, 0, 1, 1, 1, 2, 0, 2, 2};
// Indexed by state in the order that StateName lists, with 0 for nothing, 1 for a file and 2 for a
// folder. State 8, folderWillBeReplacedByFile, is 2 in the start table and 1 here.
constexpr int kTypeAtEnd[10] = {0, 0, 1, 1, 2, 1, 0, 2, 1, 2};

int TypeOf(const int* table, int32_t state) { return state >= 0 && state <= 9 ? table[state] : 0; }

// The separators are stripped because registry keys of folders carry none; with one left on, the
// lookup of the parent would miss.
STL::String FolderKeyOf(const STL::String& key) {
  STL::String parent = GetParentFolderPath(key);
  StripTrailingSeparators(parent);
  return parent;
}

// A key longer than its root prefix has a parent folder; the root itself (the empty key, or a
// volume's prefix) has none.
bool HasParent(const STL::String& key) {
  if (key.empty()) return false;
  const int rootLength = Quorvane::File::GetRootLength(key.c_str());
  // The second test makes sure that a step upward shortens the key, so the walk in GetObject comes
  // to an end.
  return key.size() > static_cast<size_t>(rootLength > 0 ? rootLength : 0) && FolderKeyOf(key).size() < key.size();
}

}  // namespace

ConflictManager& GetConflictManager() {
  static ConflictManager manager;
  return manager;
}

ConflictManager::ConflictManager()
    : disk_(std::make_unique<ConflictDisk::ListingCache>()), keys_(std::make_unique<ConflictDisk::NameFilter>()) {}

// The index points at objects that the registry owns, so it is emptied before them.
ConflictManager::~ConflictManager() {
  index_.clear();
  registry_.clear();
}

// The added separator lets a bare root such as "C:", as it looks after its trailing separator was
// stripped, be measured like "C:\". Null is treated as the empty path.
InstallerStatus IsAbsolutePath(const char* path) {
  STL::String probe(path != nullptr ? path : "");
  probe += '\\';
  if (Quorvane::File::GetRootLength(probe.c_str()) != 0) return InstallerStatus();
  return InstallerStatus(InstallerStatus::kError,
                         FormatLocalizedText("{File%sNotFound} {ContactTechSupport} (IsAbsolutePath/path is not absolute)",
                                             ToForwardSlashes(STL::String(path != nullptr ? path : "")).c_str()));
}

InstallerStatus MakeErrorStatus(const char* text, const Action& action) {
  return InstallerStatus(InstallerStatus::kError, STL::String(text != nullptr ? text : ""), action);
}

// Returns the manager to an empty plan. The index goes before the registry it points into, and the
// disk cache is dropped too, so that objects registered afterwards are looked up afresh.
void ConflictManager::Clear() {
  index_.clear();
  keys_->Clear();
  registry_.clear();
  generated_.clear();
  generatedDirty_ = true;
  trashNames_.clear();
  keepOldVersion_.clear();
  committed_ = false;
  finishPending_ = false;
  stagedReplaced_.clear();
  stagedRemoved_.clear();
  disk_->Clear();
  rootsTaken_ = false;
}

// The hashes are compared first because that is cheap. The text comparison ignores case and is
// bounded by the size, as a view need not end in a zero. Spellings that differ in case meet here
// only if their hashes agree.
bool ConflictManager::KeyEqual::operator()(const IndexKey& left, const IndexKey& right) const {
  return left.hash == right.hash && left.text.size() == right.text.size() &&
         Quorvane::String::CompareNoCaseN(left.text.data(), right.text.data(), left.text.size()) == 0;
}

ConflictObject* ConflictManager::Lookup(std::string_view key, uint64_t hash) const {
  // A hash goes into the filter together with its index entry, so a "no" settles the lookup
  // without searching the index. A "yes" still has to be checked there.
  if (!keys_->MayHold(hash)) return nullptr;
  auto found = index_.find(IndexKey{key, hash});
  return found == index_.end() ? nullptr : found->second;
}

ConflictObject* ConflictManager::Lookup(std::string_view key) const { return Lookup(key, ConflictDisk::NameFilter::Hash(key)); }

// Unlike GetObject this does not register a missing path but returns null. A null key is looked up
// as the empty key.
ConflictObject* ConflictManager::FindObject(const char* key) { return Lookup(key != nullptr ? key : ""); }

// Finds or registers the object and makes sure that it has an entry for the pass. Registering also
// creates missing ancestors, so even a plain query can make the registry grow.
ConflictObject* ConflictManager::GetObject(int32_t pass, const STL::String& key, ConflictObject* knownParent) {
  const uint64_t hash = ConflictDisk::NameFilter::Hash(key);
  ConflictObject* object = Lookup(key, hash);
  if (object != nullptr) {
    ExtendToPass(*object, pass);
    return object;
  }
  // The index and the parent links keep the addresses of objects and keys, so the registry must
  // not move its elements when more are added.
  auto insert = [this](const STL::String& newKey, uint64_t newHash) {
    auto inserted = registry_.emplace(newKey, ConflictObject());
    if (index_.emplace(IndexKey{inserted.first->first, newHash}, &inserted.first->second).second) keys_->Add(newHash);
    return inserted.first;
  };
  // A known parent saves the walk upward. It has to be the folder directly above the key, since
  // working paths are built along this link.
  if (knownParent != nullptr) {
    // The caller registered the parent folder just now.
    auto inserted = insert(key, hash);
    object = &inserted->second;
    object->entries.reserve(pass > 0 ? static_cast<size_t>(pass) + 1 : 1);
    StartObject(*object, inserted->first, knownParent);
  } else {
    // The missing chain from the key up to the first registered ancestor (or the root), made from
    // the top down so every object finds its parent; no recursion, however deep the path.
    STL::Vector<STL::String> chain;
    STL::Vector<bool> hasParents;
    chain.push_back(key);
    ConflictObject* parent = nullptr;
    // With "C:\a" registered and "C:\a\b\c" asked for, the chain becomes "C:\a\b\c", "C:\a\b" and
    // the parent is "C:\a". Each round adds one flag to hasParents, so the two lists stay equally
    // long.
    for (;;) {
      hasParents.push_back(HasParent(chain.back()));
      if (!hasParents.back()) break;
      STL::String parentKey = FolderKeyOf(chain.back());
      if ((parent = Lookup(parentKey)) != nullptr) break;
      chain.push_back(std::move(parentKey));
    }
    // Index 0 is the key that was asked for, so it comes last and is what the object pointer holds
    // after the loop.
    for (size_t index = chain.size(); index-- > 0;) {
      auto inserted = insert(chain[index], index == 0 ? hash : ConflictDisk::NameFilter::Hash(chain[index]));
      ConflictObject& created = inserted->second;
      if (index == 0) created.entries.reserve(pass > 0 ? static_cast<size_t>(pass) + 1 : 1);
      StartObject(created, inserted->first, hasParents[index] ? parent : nullptr);
      parent = &created;
      object = &created;
    }
  }
  generatedDirty_ = true;
  ExtendToPass(*object, pass);
  return object;
}

// Fills entry 0 with what the disk holds before the first pass. Later passes are derived from it
// by ExtendToPass, so it has to be there before an object is used.
void ConflictManager::StartObject(ConflictObject& object, const STL::String& key, ConflictObject* parent) {
  object.key = &key;
  object.parent = parent;
  ConflictPassEntry entry;
  // An object without a parent keeps its whole key as its name, and the others keep their last
  // component. Joined from the root down, these names give the full path.
  entry.workingName = parent != nullptr ? STL::String(Quorvane::String::FindFileName(key.c_str())) : key;
  bool readOnly = false;
  const int kind = disk_->Kind(key.c_str(), &readOnly);
  entry.state = kind == Quorvane::File::kKindFile        ? fileIsHere
                : kind == Quorvane::File::kKindDirectory ? folderIsHere
                                                         : nothingIsHere;
  object.readOnly = readOnly;
  object.entries.push_back(std::move(entry));
}

// Adds the missing entries up to the pass, each starting from what the one before leaves behind:
// fileWillBeCreated in pass 1 becomes fileIsHere in pass 2. Existing entries stay untouched, and a
// negative pass adds nothing.
void ConflictManager::ExtendToPass(ConflictObject& object, int32_t pass) {
  if (pass < 0) return;
  while (object.entries.size() <= static_cast<size_t>(pass)) {
    // Taken anew in each round and done with before the push_back, which may move the entries and
    // leave this reference dangling.
    const ConflictPassEntry& last = object.entries.back();
    ConflictPassEntry next;
    // The object may stand under a temporary name, so the next pass has to find it under that
    // name.
    next.workingName = last.workingName;
    switch (last.state) {
      case fileWillBeCreated:
      case fileWillBeReplacedByFile:
      case fileIsHere:
      case folderWillBeReplacedByFile:
        next.state = fileIsHere;
        next.uninstall = last.uninstall;
        break;
      case fileWillBeReplacedByFolder:
      case folderWillBeCreated:
      case folderIsHere:
        next.state = folderIsHere;
        next.uninstall = last.uninstall;
        break;
      default:
        next.state = nothingIsHere;
        // Nothing is left to uninstall, so an earlier choice must not pass to a later object at
        // this path.
        next.uninstall = &DefaultUninstallInfo;
        break;
    }
    object.entries.push_back(std::move(next));
  }
}

// Gives the length of BuildWorkingPath's result without building it. For "C:", "App" and
// "a.txt.temp" it is 10 + (3 + 1) + (2 + 1) = 17, where each ancestor brings one separator.
size_t ConflictManager::WorkingPathLength(int32_t pass, const ConflictObject& object) const {
  size_t length = 0;
  for (const ConflictObject* current = &object; current != nullptr; current = current->parent) {
    // An object may have fewer entries than the pass asked for. Its last entry then stands in,
    // because a later one would carry the same working name.
    const size_t index = pass >= 0 && static_cast<size_t>(pass) < current->entries.size()
                             ? static_cast<size_t>(pass)
                             : current->entries.size() - 1;
    length += current->entries[index].workingName.size() + (current != &object ? 1 : 0);
  }
  return length;
}

// Collects the names from the object up to its root, then joins them in reverse. The first 512
// levels are kept in a fixed array, and deeper ones go to the vector.
STL::String ConflictManager::BuildWorkingPath(int32_t pass, const ConflictObject& object) const {
  const STL::String* names[512];
  STL::Vector<const STL::String*> more;
  size_t count = 0;
  for (const ConflictObject* current = &object; current != nullptr; current = current->parent) {
    const size_t index = pass >= 0 && static_cast<size_t>(pass) < current->entries.size()
                             ? static_cast<size_t>(pass)
                             : current->entries.size() - 1;
    const STL::String* name = &current->entries[index].workingName;
    if (count < 512) {
      names[count] = name;
    } else {
      more.push_back(name);
    }
    ++count;
  }
  STL::String result;
  for (size_t index = count; index-- > 0;) {
    const STL::String& name = index < 512 ? *names[index] : *more[index - 512];
    // The root's name comes first and gets no separator before it. An empty root name therefore
    // yields a path that begins with one.
    if (index + 1 != count) result += '\\';
    result += name;
  }
  return result;
}

// Gives the last entry a name that is free on disk, was not used by this object while it existed
// in an earlier pass, and is not a registered path of its own.
void ConflictManager::AssignTemporaryName(ConflictObject& object, const char* suffix) {
  const STL::String& key = *object.key;
  const size_t last = key.find_last_of("/\\");
  // The candidate's full path in one buffer: the folder in "\\" form with its separator, as
  // GetParentFolderPath gives it, then the name.
  STL::String path;
  if (last != STL::String::npos) {
    path.assign(key, 0, last + 1);
    for (char& character : path) {
      if (character == '/') character = '\\';
    }
  }
  const size_t folderLength = path.size();
  // The key of a sibling: the folder's key and one separator, mostly just the candidate's path.
  size_t folderKeyLength = folderLength;
  while (folderKeyLength > 0 && path[folderKeyLength - 1] == '\\') --folderKeyLength;
  // For "C:\App\" the folder key has 6 characters and the folder part 7, so the candidate's path
  // is itself the sibling's key. With doubled separators, or none, the key has to be put together
  // separately.
  const bool siblingIsPath = folderKeyLength + 1 == folderLength;
  // The name from entry 0 is the base, so suffixes do not pile up from pass to pass.
  const STL::String& base = object.entries[0].workingName;
  path += base;
  path += suffix;
  for (;;) {
    const char* candidate = path.c_str() + folderLength;
    // The disk is not written during the conflict pass, so a folder's listing answers for it.
    bool taken = disk_->Kind(path.c_str(), nullptr, true) != Quorvane::File::kKindMissing;
    // The decrement in the condition skips the last entry, whose name is being chosen, and goes
    // from the one before it down to entry 0.
    for (size_t index = object.entries.size() - 1; !taken && index-- > 0;) {
      const ConflictPassEntry& entry = object.entries[index];
      taken = entry.state != nothingIsHere && Quorvane::String::CompareNoCase(entry.workingName.c_str(), candidate) == 0;
    }
    // A sibling the script names itself may not be shadowed by a temporary name.
    if (!taken) taken = Lookup(siblingIsPath ? path : path.substr(0, folderKeyLength) + "\\" + candidate) != nullptr;
    if (!taken) break;
    // A taken name is cut back to the folder before the next try, so "a.txt.temp" is followed by a
    // form such as "a.txt.0012ab34.temp" and not by a longer chain.
    path.resize(folderLength);
    path += FormatText("%s.%08x.temp", base.c_str(), NextRandom());
  }
  object.entries.back().workingName.assign(path, folderLength);
  generatedDirty_ = true;
}

void ConflictManager::ClearOptional(ConflictObject* object) {
  // Clearing always runs to the root, so a cleared object has cleared ancestors.
  for (; object != nullptr && object->optional; object = object->parent) object->optional = false;
}

// Objects are extended on demand and differ in length, so the longest one decides. An empty
// registry gives 0.
int32_t ConflictManager::GetLastPassIndex() const {
  size_t largest = 0;
  for (const auto& item : registry_) largest = std::max(largest, item.second.entries.size());
  return largest == 0 ? 0 : static_cast<int32_t>(largest - 1);
}

namespace {

// Brings a query into the form of the registered keys. A path that cannot be canonicalized is
// still looked up in its stripped form.
STL::String QueryKey(const char* path) {
  STL::String key = ToBackslashes(STL::String(path != nullptr ? path : ""));
  StripTrailingSeparators(key);
  STL::String folded;
  if (CanonicalizeScriptPath(key, folded)) key = folded;
  return key;
}

}  // namespace

// Answers for the moment before the pass does its work; GetObjectTypeAfterPass reads the same
// entry for the moment after it. A negative pass reads entry 0.
int ConflictManager::GetObjectTypeAtPass(int32_t pass, const char* path) {
  ConflictObject* object = GetObject(pass, QueryKey(path));
  return TypeOf(kTypeAtStart, object->entries[pass >= 0 ? pass : 0].state);
}

int ConflictManager::GetObjectTypeAfterPass(int32_t pass, const char* path) {
  ConflictObject* object = GetObject(pass, QueryKey(path));
  return TypeOf(kTypeAtEnd, object->entries[pass >= 0 ? pass : 0].state);
}

bool ConflictManager::IsNewFileAtPass(int32_t pass, const char* path) {
  ConflictObject* object = GetObject(pass, QueryKey(path));
  const ConflictPassEntry& entry = object->entries[pass >= 0 ? pass : 0];
  // ExtendToPass does not copy the created flag, so a file made in an earlier pass does not count
  // as new merely because it is still there.
  return entry.created && (entry.state == fileWillBeCreated || entry.state == fileWillBeReplacedByFile ||
                           entry.state == fileIsHere || entry.state == folderWillBeReplacedByFile);
}

bool ConflictManager::IsChangedAfterPass(int32_t pass, const char* path) {
  ConflictObject* object = GetObject(0, QueryKey(path));
  // The pass itself is left out: for pass 2 the search starts at entry 3. Entries that were merely
  // carried forward hold one of the three resting states and do not count as changes.
  for (size_t index = static_cast<size_t>(pass >= 0 ? pass + 1 : 0); index < object->entries.size(); ++index) {
    const int32_t state = object->entries[index].state;
    if (state != nothingIsHere && state != fileIsHere && state != folderIsHere && state <= 9) return true;
  }
  return false;
}

STL::String ConflictManager::GetWorkingPath(int32_t pass, const char* path) {
  ConflictObject* object = GetObject(pass, QueryKey(path));
  return BuildWorkingPath(pass, *object);
}

STL::String ConflictManager::GetPreviousWorkingPath(int32_t pass, const char* path) {
  // Pass 0 has no pass before it, so the path comes back just as it was given.
  if (pass == 0) return STL::String(path != nullptr ? path : "");
  return GetWorkingPath(pass - 1, path);
}

// The set of generated names is rebuilt here after a change, not at the change itself, so a run of
// registrations costs one rebuild at the next question.
bool ConflictManager::IsGeneratedName(const char* path) const {
  if (generatedDirty_) {
    generated_.clear();
    for (const auto& item : registry_) {
      const ConflictObject& object = item.second;
      const STL::String own = object.entries[0].workingName;
      const STL::String folder = GetParentFolderPath(item.first);
      for (size_t pass = 0; pass < object.entries.size(); ++pass) {
        const STL::String& name = object.entries[pass].workingName;
        // A working name equal to the key's own last component, apart from case, is the real name
        // and not a generated one.
        if (Quorvane::String::CompareNoCase(name.c_str(), Quorvane::String::FindFileName(item.first.c_str())) == 0) continue;
        // The name is entered under the folder's real path and under its working path. With "App"
        // worked on as "App.temp", these are "C:\App\a.txt.temp" and "C:\App.temp\a.txt.temp".
        generated_.insert(folder + name);
        generated_.insert(BuildWorkingPath(static_cast<int32_t>(pass), object));
      }
    }
    for (const STL::String& trash : trashNames_) generated_.insert(trash);
    generatedDirty_ = false;
  }
  STL::String key = ToBackslashes(STL::String(path != nullptr ? path : ""));
  STL::String folded;
  if (CanonicalizeScriptPath(key, folded)) key = folded;
  return generated_.count(key) != 0;
}

namespace {

const char* StateName(int32_t state) {
  // The order has to follow the state values, which also index the two type tables.
  static const char* const kNames[10] = {"nothingIsHere",          "fileWillBeRemoved",          "fileWillBeCreated",
                                         "fileWillBeReplacedByFile", "fileWillBeReplacedByFolder", "fileIsHere",
                                         "folderWillBeRemoved",    "folderWillBeCreated",        "folderWillBeReplacedByFile",
                                         "folderIsHere"};
  return state >= 0 && state <= 9 ? kNames[state] : "???";
}

const char* UninstallName(int32_t type) {
  switch (type) {
    case 0:
      return "";
    case 1:
      return "skipUninstall";
    case 2:
      return "deferUninstall";
    case 3:
      return "recursiveUninstall";
    default:
      return "???";
  }
}

}  // namespace

void ConflictManager::DumpKnownObjects() {
  Quorvane::Debug::WriteStderr("\n\nConflict Manager known objects:\n");
  const int32_t last = GetLastPassIndex();
  char line[1024];
  for (int32_t pass = 0; pass <= last; ++pass) {
    Quorvane::String::Format(line, sizeof line, "\n  ==== PASS %d ====\n", pass);
    Quorvane::Debug::WriteStderr(line);
    for (const auto& item : registry_) {
      const ConflictObject& object = item.second;
      // Dumping does not extend objects, so one that has no entry for this pass yet is left out of
      // its section.
      if (object.entries.size() <= static_cast<size_t>(pass)) continue;
      const ConflictPassEntry& entry = object.entries[pass];
      Quorvane::String::Format(line, sizeof line, "%-120s : %c%c %s %s %s %s (working path = %s)\n", item.first.c_str(),
                               entry.removed ? 'R' : '.', entry.created ? 'C' : '.', StateName(entry.state),
                               object.readOnly ? "read-only" : "", object.optional ? "optional" : "",
                               UninstallName(entry.uninstall->type), BuildWorkingPath(pass, object).c_str());
      Quorvane::Debug::WriteStderr(line);
    }
  }
}
