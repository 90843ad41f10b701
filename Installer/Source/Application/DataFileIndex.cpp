/*
 * Maps the names of interface files to the archive folder that holds them. GetDataFileIndex builds
 * the one index under the holder's mutex: Build walks two base folders, and RegisterFirst lists
 * candidate folders and records the names found. The order of registration carries the precedence,
 * since a later entry overwrites an earlier one. Afterwards FolderOf and MakeRelative only read.
 */
#include "Application/DataFileIndex.h"

#include <memory>

#include "Application/InternalArchives.h"
#include "ConflictManager/InstallerPaths.h"
#include "Quorvane/Sys/String.h"
#include "Repack/VKREnumerator.h"
#include "ScriptModel/InstallerServices.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/TextUtilities.h"

using Text = Quorvane::STL::String;
using Quorvane::Thread::ScopedLock;

namespace {

constexpr uint32_t kFilesBelow = 3;  // recursive, files

struct IndexHolder {
  Quorvane::Thread::Mutex mutex;  // guards the pointer and the build
  std::unique_ptr<DataFileIndex> index;
};

IndexHolder& Holder() {
  static IndexHolder holder;
  return holder;
}

bool Contains(const Text& text, const Text& part) {
  return !part.empty() && Quorvane::String::FindNoCase(text.c_str(), part.c_str(), text.size()) != nullptr;
}

// Without a ProductCode the base is "InstallCD" itself, so the index still gets a second base
// folder.
Text ProductBaseFolder() {
  InstallerProductDefs& defs = GetInstallerProductDefs();
  return defs.IsDefined("ProductCode") ? defs.ExpandSymbols("InstallCD\\{ProductCode}") : Text("InstallCD");
}

}  // namespace

// With null names this only tells whether the folder holds anything. A warning does not stop the
// listing; a worse status ends it, but the names read so far are kept and still count as success.
bool ListArchiveFolder(Quorvane::Vakra::Archive* archive, const Text& prefix, Quorvane::STL::Vector<Text>* names) {
  VKREnumerator enumerator;
  if (enumerator.Open(archive, prefix.c_str(), kFilesBelow).level > InstallerStatus::kWarning) return false;
  bool any = false;
  for (;;) {
    Text name;
    if (enumerator.Next(name).level > InstallerStatus::kWarning || name.empty()) break;
    any = true;
    if (names != nullptr) names->push_back(name);
  }
  return any;
}

// The order matters: the product's folder comes second so that its names replace those of the
// common one.
void DataFileIndex::Build(Quorvane::Vakra::Archive* archive) {
  IndexBaseFolder(archive, "InstallCD\\ALL");
  IndexBaseFolder(archive, ProductBaseFolder());
}

void DataFileIndex::IndexBaseFolder(Quorvane::Vakra::Archive* archive, const Text& base) {
  InstallerProductDefs& defs = GetInstallerProductDefs();
  // Without a LocCode the locale folder is the base folder, so the second registration looks in
  // "Unpack" directly below the base.
  const Text locale = defs.IsDefined("LocCode") ? defs.ExpandSymbols((base + "\\{LocCode}").c_str()) : base;
  const Text global = base + "\\Global";
  const char* language = InstallerGetBundleLanguage();
  // Goes from specific to general. For base "InstallCD\ALL" and language "enUS" it tries
  // "InstallCD\ALL\Global\Unpack\enUS\", then "InstallCD\ALL\Global\Unpack\", then
  // "InstallCD\ALL\".
  RegisterFirst(archive, {FormatText("%s\\Unpack\\%s\\", global.c_str(), language), FormatText("%s\\Unpack\\", global.c_str()),
                          FormatText("%s\\", base.c_str())});
  RegisterFirst(archive,
                {FormatText("%s\\Unpack\\%s\\", locale.c_str(), language), FormatText("%s\\Unpack\\", locale.c_str())});
}

bool DataFileIndex::RegisterFirst(Quorvane::Vakra::Archive* archive, std::initializer_list<Text> candidates) {
  for (const Text& prefix : candidates) {
    Quorvane::STL::Vector<Text> names;
    // Folders that list nothing are never registered, so each entry of prefixes_ yielded at least
    // one name. The listing runs before lock_ is taken, which keeps archive reads out of the lock.
    if (!ListArchiveFolder(archive, prefix, &names)) continue;
    ScopedLock lock(lock_);
    prefixes_.push_back(prefix);
    // A later registration replaces an earlier one: the locale beats the global folder, the
    // product's folder the folder of every product.
    for (const Text& name : names) names_[name] = prefixes_.size() - 1;
    return true;
  }
  return false;
}

Text DataFileIndex::FolderOf(const Text& name) const {
  ScopedLock lock(lock_);
  auto found = names_.find(name);
  return found == names_.end() ? Text() : prefixes_[found->second];
}

// With "InstallCD\ALL\Global\Unpack\" registered, "InstallCD/ALL/Global/Unpack/music/theme.wav"
// becomes "music\theme.ogg". Mode 1 looks up that final name, after the extension change, and puts
// its folder in front; a name the index does not know stays relative.
Text DataFileIndex::MakeRelative(const Text& path, int mode) const {
  const Text searched = ToBackslashes(path);
  size_t cut = 0;
  const Text temporary = ToBackslashes(GetTemporaryDataFolder());
  if (Contains(searched, temporary)) cut = temporary.size();
  // The prefixes do not change after the build.
  for (const Text& prefix : prefixes_) {
    if (Contains(searched, prefix)) cut = prefix.size();
  }
  Text relative = cut < searched.size() ? searched.substr(cut) : Text();
  ReplaceExtension(relative, "wav", "ogg");
  if (mode == 1) {
    const Text folder = FolderOf(relative);
    if (!folder.empty()) relative = folder + relative;
  }
  return relative;
}

DataFileIndex& GetDataFileIndex() {
  IndexHolder& holder = Holder();
  ScopedLock lock(holder.mutex);
  if (holder.index == nullptr) {
    // Created before the archive is opened, so a failed open leaves an empty index that later
    // calls return without trying again, until DestroyDataFileIndex. Other threads wait on the
    // mutex until the build is done.
    holder.index = std::make_unique<DataFileIndex>();
    VKRArchive archive;
    if (OpenInternalArchive(archive, InternalArchiveRole::kPreloadInterface, 0).level <= InstallerStatus::kWarning) {
      holder.index->Build(archive.Get());
    }
  }
  return *holder.index;
}

// References handed out by GetDataFileIndex dangle after this.
void DestroyDataFileIndex() {
  IndexHolder& holder = Holder();
  ScopedLock lock(holder.mutex);
  holder.index.reset();
}
