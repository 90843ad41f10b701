// The registry emulation: a process-wide cache of values over the hives' preference files.
#include <cstring>

#include "Quorvane/Sys/CaseInsensitive.h"
#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/String.h"
#include "Quorvane/Sys/System.h"
#include "Shared/ZRegCompat/ZRegCompat.h"
#include "ZRegFileFormat.h"
#include "ZRegInternal.h"

namespace {

using Quorvane::STL::CaseInsensitive;
using Text = Quorvane::STL::String;

// kNoValue marks an entry that was deleted, or emptied to be overwritten; it stays in the cache
// until the next flush.
enum ValueType : uint32_t { kNoValue = 0, kNumber = 1, kText = 2, kData = 3 };

struct ZRegValue {
  uint32_t type = kNoValue;
  int32_t number = 0;
  Quorvane::STL::Vector<uint8_t> bytes;  // a text keeps its terminating NUL
  Text file;                           // the preference file the value belongs to

  // Keeps the file member: ZRegTakePending still needs to know which file the emptied value
  // belonged to.
  void Clear() {
    type = kNoValue;
    number = 0;
    bytes.clear();
    bytes.shrink_to_fit();
  }
};

// Key paths compare without regard to case: two spellings are one value.
using ZRegValueCache = Quorvane::STL::Map<Text, ZRegValue, CaseInsensitive>;
// Files read (or found missing) in this cache generation.
using ZRegLoadedFiles = Quorvane::STL::Set<Text, CaseInsensitive>;

ZRegValueCache& Cache() {
  static ZRegValueCache cache;
  return cache;
}

// Must be emptied together with Cache(): a file still listed here would not be read again, and its
// values would seem not to exist.
ZRegLoadedFiles& LoadedFiles() {
  static ZRegLoadedFiles files;
  return files;
}

struct ZRegPaths {
  Text keyPath;  // hive\key\value
  Text file;     // the preference file
  Text prefix;   // hive\stem\, which every record of the file begins with
};

bool HasLineEnd(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

// Checks the names and derives the three paths. For the current user, key "App\Window" and value
// "Width" give the key path "Current User\App\Window\Width", the file "com.quorvane.App.prefs" in
// the preferences folder, and the prefix "Current User\App\".
bool ZRegBuildPaths(const char* key, const char* value, int hive, ZRegPaths& paths) {
  if (key == nullptr || value == nullptr || key[0] == '\0' || value[0] == '\0') return false;
  // A record's name occupies one line of the file, so a line end inside it would split the record.
  if (HasLineEnd(key) || HasLineEnd(value)) return false;
  const char* hiveName;
  const char* base;
  const char* subfolder;
  // The hive is tested as bits, and a selector with neither of the two tested bits means the
  // current user.
  if (hive & ZRegHiveHalvex) {
    hiveName = "Halvex";
    base = ZRegGetSharedFolder();
    subfolder = "/Halvex";
  } else if (hive & ZRegHiveLocalMachine) {
    hiveName = "Local Machine";
    base = ZRegGetSharedFolder();
    subfolder = "/Quorvane";
  } else {
    hiveName = "Current User";
    base = ZRegGetUserPreferencesFolder();
    subfolder = "";
  }
  if (base[0] == '\0') return false;
  const char* backslash = std::strchr(key, '\\');
  // A key without a backslash is its own stem. Keys sharing a first part share one file.
  const Text stem(key, backslash != nullptr ? static_cast<size_t>(backslash - key) : std::strlen(key));
  // The stem becomes part of a file name: it may not leave the folder.
  if (stem.empty() || stem.find('/') != Text::npos || stem == "." || stem == "..") return false;
  paths.keyPath = hiveName;
  paths.keyPath += '\\';
  paths.keyPath += key;
  paths.keyPath += '\\';
  paths.keyPath += value;
  // ZRegParseRecords skips longer names, so a value saved under one would be lost when its file is
  // read back.
  if (paths.keyPath.size() > kZRegMaxKeyPath) return false;
  paths.file = base;
  paths.file += subfolder;
  paths.file += "/com.quorvane.";
  paths.file += stem;
  paths.file += ".prefs";
  if (paths.file.size() > 1023) return false;
  paths.prefix = hiveName;
  paths.prefix += '\\';
  paths.prefix += stem;
  paths.prefix += '\\';
  return true;
}

struct ReadContext {
  const Text* file;
};

// Receives each accepted record from ZRegParseRecords and copies its bytes, which are valid only
// during the call.
void CacheRecord(const ZRegRecord& record, void* context) {
  ZRegValueCache& cache = Cache();
  Text keyPath(record.keyPath);
  if (cache.find(keyPath) != cache.end()) return;  // the first record of a name wins
  ZRegValue& entry = cache[keyPath];
  entry.file = *static_cast<ReadContext*>(context)->file;
  switch (record.type) {
    case '#':
      entry.type = kNumber;
      entry.number = record.number;
      break;
    case '$':
      entry.type = kText;
      entry.bytes.assign(record.bytes, record.bytes + record.size);
      // The decoded record has no NUL, but ZRegLoadText and ZRegTakePending treat the bytes as a C
      // string.
      entry.bytes.push_back(0);
      break;
    default:
      entry.type = kData;
      entry.bytes.assign(record.bytes, record.bytes + record.size);
      break;
  }
}

// The cached record of the key path, reading its file first when this generation has not.
// *unreadable is set when the file exists but could not be read: nothing may then be changed in
// it, or a flush would rewrite it without its stored records.
ZRegValue* ZRegFindValue(const ZRegPaths& paths, bool* unreadable) {
  *unreadable = false;
  ZRegValueCache& cache = Cache();
  auto found = cache.find(paths.keyPath);
  // A hit may be an emptied entry; returning it keeps a deleted value from being read from the
  // file again.
  if (found != cache.end()) return &found->second;
  ZRegLoadedFiles& loaded = LoadedFiles();
  if (loaded.find(paths.file) == loaded.end()) {
    Quorvane::STL::Vector<uint8_t> bytes;
    switch (ZReg::ReadPreferenceFile(paths.file.c_str(), bytes)) {
      case ZReg::ReadResult::kFailed:
        *unreadable = true;
        // The file is not marked as loaded, so the next access tries to read it again.
        return nullptr;
      case ZReg::ReadResult::kRead: {
        ReadContext context{&paths.file};
        ZRegParseRecords(bytes.data(), bytes.size(), paths.prefix.c_str(), CacheRecord, &context);
        break;
      }
      case ZReg::ReadResult::kMissing:
        break;
    }
    // Missing files are marked too, so they are not looked for again until the cache is emptied.
    loaded.insert(paths.file);
  }
  // Parsing may just have added the entry, so the earlier search result is no longer enough.
  found = cache.find(paths.keyPath);
  return found != cache.end() ? &found->second : nullptr;
}

// The record to overwrite: found and emptied, or new.
ZRegValue* ZRegPrepareValue(const char* key, const char* value, int hive) {
  ZRegPaths paths;
  if (!ZRegBuildPaths(key, value, hive, paths)) return nullptr;
  bool unreadable = false;
  ZRegValue* entry = ZRegFindValue(paths, &unreadable);
  if (unreadable) return nullptr;
  if (entry != nullptr) {
    // A reused entry keeps the key spelling and file path it was first cached with, even if the
    // caller's spelling differs in case.
    entry->Clear();
    return entry;
  }
  ZRegValue& created = Cache()[paths.keyPath];
  created.file = paths.file;
  return &created;
}

// A value of another type counts as absent, and so does an emptied entry, because callers ask for
// one of the three real types.
const ZRegValue* ZRegLookup(const char* key, const char* value, int hive, uint32_t type) {
  ZRegPaths paths;
  if (!ZRegBuildPaths(key, value, hive, paths)) return nullptr;
  bool unreadable = false;
  const ZRegValue* entry = ZRegFindValue(paths, &unreadable);
  return entry != nullptr && entry->type == type ? entry : nullptr;
}

}  // namespace

bool ZRegSaveNumber(const char* key, const char* value, int hive, int32_t number) {
  ZRegValue* entry = ZRegPrepareValue(key, value, hive);
  if (entry == nullptr) return false;
  entry->type = kNumber;
  entry->number = number;
  return true;
}

bool ZRegSaveText(const char* key, const char* value, int hive, const char* text) {
  if (text == nullptr) return false;
  ZRegValue* entry = ZRegPrepareValue(key, value, hive);
  if (entry == nullptr) return false;
  entry->type = kText;
  // The added 1 copies the terminating NUL as well.
  entry->bytes.assign(text, text + std::strlen(text) + 1);
  return true;
}

bool ZRegSaveData(const char* key, const char* value, int hive, const void* bytes, uint32_t count) {
  // Null with a zero count is accepted and stores an empty data value, which differs from having
  // no value.
  if (bytes == nullptr && count != 0) return false;
  ZRegValue* entry = ZRegPrepareValue(key, value, hive);
  if (entry == nullptr) return false;
  entry->type = kData;
  const uint8_t* begin = static_cast<const uint8_t*>(bytes);
  entry->bytes.assign(begin, begin + count);
  return true;
}

bool ZRegSaveAliasPath(const char* key, const char* value, int hive, const char* path) {
  Quorvane::STL::Vector<uint8_t> alias;
  if (!ZReg::MakeAliasData(path, alias) || alias.empty()) return false;
  // Alias data is stored as ordinary data, so ZRegLoadData can also return its raw bytes.
  return ZRegSaveData(key, value, hive, alias.data(), static_cast<uint32_t>(alias.size()));
}

bool ZRegLoadNumber(const char* key, const char* value, int hive, int32_t* number) {
  const ZRegValue* entry = ZRegLookup(key, value, hive, kNumber);
  if (entry == nullptr || number == nullptr) return false;
  *number = entry->number;
  return true;
}

bool ZRegLoadText(const char* key, const char* value, int hive, char* buffer, uint32_t capacity) {
  const ZRegValue* entry = ZRegLookup(key, value, hive, kText);
  if (entry == nullptr || buffer == nullptr || capacity == 0) return false;
  Quorvane::String::Copy(buffer, reinterpret_cast<const char*>(entry->bytes.data()), capacity);
  return true;
}

bool ZRegLoadData(const char* key, const char* value, int hive, void* buffer, uint32_t capacity, uint32_t* count) {
  const ZRegValue* entry = ZRegLookup(key, value, hive, kData);
  if (entry == nullptr) return false;
  uint32_t n = static_cast<uint32_t>(entry->bytes.size());
  if (buffer != nullptr && capacity != 0) {
    // With 10 bytes stored and a capacity of 4, 4 bytes are copied and *count becomes 4, which
    // alone does not reveal the cut.
    if (n > capacity) n = capacity;
    if (n != 0) std::memcpy(buffer, entry->bytes.data(), n);
  }
  if (count != nullptr) *count = n;
  return true;
}

bool ZRegLoadAliasPath(const char* key, const char* value, int hive, char* buffer, uint32_t capacity) {
  Quorvane::System::ScopedAutoreleasePool pool;
  const ZRegValue* entry = ZRegLookup(key, value, hive, kData);
  if (entry == nullptr || buffer == nullptr || capacity == 0) return false;
  Text path;
  if (!ZReg::ResolveAliasData(entry->bytes.data(), entry->bytes.size(), path)) return false;
  Quorvane::String::Copy(buffer, path.c_str(), capacity);
  return true;
}

bool ZRegDeleteValue(const char* key, const char* value, int hive) {
  ZRegPaths paths;
  if (!ZRegBuildPaths(key, value, hive, paths)) return false;
  bool unreadable = false;
  ZRegValue* entry = ZRegFindValue(paths, &unreadable);
  if (unreadable) return false;
  // The entry is emptied rather than erased. If it were erased, nothing would tie the deletion to
  // its file, and removing a file's last value would leave that file on disk.
  if (entry != nullptr) entry->Clear();
  return true;
}

// Serializes the cache into one pending entry per file, then empties the cache. Nothing is written
// to disk here, so from this point the caller's list holds the only copy of unsaved changes.
void ZRegTakePending(Quorvane::STL::Vector<ZRegPendingFile>& pending) {
  struct PendingFile {
    Text bytes;
    bool written = false;
  };
  // One file per spelling-insensitive path: never two writers on one file.
  Quorvane::STL::Map<Text, PendingFile, CaseInsensitive> files;
  for (const auto& [keyPath, entry] : Cache()) {
    // Creates the file's entry even when the value is emptied. A file whose values are all emptied
    // keeps written false and is therefore marked for removal.
    PendingFile& file = files[entry.file];
    if (entry.type == kNoValue) continue;
    file.written = true;
    switch (entry.type) {
      case kNumber: {
        // Large enough for the longest record: '#', a 1023-character key path, a line feed, up to
        // 11 characters of number, a line feed and the NUL make 1038.
        char line[1100];
        Quorvane::String::Format(line, sizeof line, "#%s\n%d\n", keyPath.c_str(), entry.number);
        file.bytes += line;
        break;
      }
      case kText:
        file.bytes += '$';
        file.bytes += keyPath;
        file.bytes += '\n';
        // The length from strlen leaves out the stored NUL, which CacheRecord adds again on
        // reading.
        ZRegWriteEscaped(entry.bytes.data(), std::strlen(reinterpret_cast<const char*>(entry.bytes.data())),
                         file.bytes);
        break;
      default:
        file.bytes += '@';
        file.bytes += keyPath;
        file.bytes += '\n';
        ZRegWriteEscaped(entry.bytes.data(), entry.bytes.size(), file.bytes);
        break;
    }
  }
  // Both are cleared together, so the next access starts a new generation and reads its file
  // afresh.
  Cache().clear();
  LoadedFiles().clear();
  pending.clear();
  for (auto& [path, file] : files) {
    ZRegPendingFile entry;
    entry.path = ZReg::ExistingSpelling(path.c_str());
    entry.bytes = std::move(file.bytes);
    entry.remove = !file.written;
    pending.push_back(std::move(entry));
  }
}

bool ZRegWriteStaged(const ZRegPendingFile& file) {
  // A removal has no bytes to stage and returns false; the caller must handle such entries itself.
  return !file.remove && ZReg::ReplacePreferenceFile((file.path + ".commit").c_str(), file.bytes);
}

bool ZRegFlush() {
  Quorvane::STL::Vector<ZRegPendingFile> files;
  ZRegTakePending(files);
  bool ok = true;
  for (const ZRegPendingFile& file : files) {
    if (file.remove) {
      // The call stands before "&& ok" so that it still runs after an earlier file has failed.
      ok = ZReg::RemovePreferenceFile(file.path.c_str()) && ok;
    } else {
      ok = ZReg::ReplacePreferenceFile(file.path.c_str(), file.bytes) && ok;
    }
  }
  return ok;
}

void ZRegRemoveStaleTemporaries() {
  const Text shared = ZRegGetSharedFolder();
  if (shared.empty()) return;
  // These are the three folders in which ZRegBuildPaths places files.
  for (const char* folder : {"/Preferences", "/Quorvane", "/Halvex"}) ZReg::RemoveStaleTemporaries((shared + folder).c_str());
}
