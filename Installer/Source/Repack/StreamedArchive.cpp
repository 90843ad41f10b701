/*
 * Tells what lies at a streamed archive's path (nothing, a complete file, a partial store or
 * something else) and finds stores that an interrupted run left behind. FindListing gets the
 * expected size and version from the streaming manifests, and Inspect measures a file against
 * them. The other checks and the folder scan build on that verdict or on the same trailer test.
 * The resume functions keep a second hard link to a store, so that its blocks outlive the removal
 * of the working file.
 */
#include "Repack/StreamedArchive.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "Quorvane/Storage/PartialFile.h"
#include "Quorvane/Streaming/MakeAbsolutePath.h"
#include "Quorvane/Streaming/ManifestDatabase.h"
#include "Quorvane/Streaming/Streaming.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Inode.h"
#include "Quorvane/Sys/Path.h"
#include "ScriptModel/Conditions.h"
#include "ScriptModel/TextUtilities.h"

namespace StreamedArchive {

namespace {

using Text = Quorvane::STL::String;
namespace Manifests = Quorvane::Streaming::Manifests;

// A trailer with another block size is refused by Inspect and HoldsStoreOfLength, and
// ReservedLength counts blocks by it, so these must change together.
constexpr uint64_t kBlockSize = 16384;

// An item of size 0 counts as not registered, and so does any path while streaming is not
// initialized.
bool IsRegistered(const char* path) {
  if (!Quorvane::Streaming::IsInitialized()) return false;
  const Text key = Quorvane::Inode::GetCanonicalPath(Text(path));
  if (key.empty()) return false;
  Manifests::FileItem item;
  return Manifests::GetManifestDatabase()->CopyFileItem(key, &item) && item.size > 0;
}

// The length must be at least kTrailerSize, or the offset turns negative. Callers first match it
// against a reserved length, which includes the trailer. A short read counts as failure.
bool ReadTail(Quorvane::File::StreamRecord* file, int64_t length, uint8_t* out) {
  uint32_t count = Quorvane::Storage::kTrailerSize;
  return Quorvane::File::ReadAt(file, out, length - Quorvane::Storage::kTrailerSize, &count, 0) &&
         count == Quorvane::Storage::kTrailerSize;
}

// Passed to VisitEntry as the enumeration's context pointer; the listing is borrowed and must
// outlive the scan.
struct Scan {
  Text folder;
  Text prefix;  // "<name>."
  Text working;
  const Listing* listing;
  Text found;
};

// With the prefix "data.", both "data.temp" and "data.0a1b2c3d.temp" match: either the bare
// ending, or eight hex digits and ".temp", 13 characters in all. Case is ignored.
bool IsTemporaryNameOf(const char* name, const Text& prefix) {
  const size_t length = std::strlen(name);
  if (length <= prefix.size() || strncasecmp(name, prefix.c_str(), prefix.size()) != 0) return false;
  const char* rest = name + prefix.size();
  if (strcasecmp(rest, "temp") == 0) return true;
  if (std::strlen(rest) != 13 || strcasecmp(rest + 8, ".temp") != 0) return false;
  for (int i = 0; i < 8; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(rest[i]))) return false;
  }
  return true;
}

// Returns true to go on and false once a partial store is found, so the first match wins.
bool VisitEntry(const Quorvane::File::EnumEntry* entry) {
  auto* scan = static_cast<Scan*>(entry->context);
  if (entry->isDirectory || !IsTemporaryNameOf(entry->name, scan->prefix)) return true;
  const Text candidate = scan->folder + "/" + entry->name;
  // The current run's own working file has a name of the same form and must not be taken for an
  // earlier run's store.
  if (strcasecmp(candidate.c_str(), scan->working.c_str()) == 0) return true;
  if (Inspect(candidate.c_str(), *scan->listing) != Store::kPartial) return true;
  scan->found = candidate;
  return false;
}

// Names of the resume link: one place, one name, whatever its case.
uint32_t PlaceHash(const Text& place) {
  // This is 32-bit FNV-1a over the lower-cased bytes. The result is part of a file name that a
  // later run must compute again, so changing it would orphan the links already on disk.
  uint32_t hash = 2166136261u;
  for (const char c : place) {
    hash ^= static_cast<uint8_t>(std::tolower(static_cast<unsigned char>(c)));
    hash *= 16777619u;
  }
  return hash;
}

}  // namespace

// Gives the link a name in the nearest folder that exists. For "/a/b/c.vkr" it is
// "/a/b/c.vkr.<hash>.resume" when "/a/b" exists, and "/a/b.c.vkr.<hash>.resume" when only "/a"
// does. An empty result means no resume name is possible.
Text ResumeName(const char* place) {
  if (place == nullptr) return Text();
  const Text path = ToForwardSlashes(place);
  const size_t cut = path.find_last_of('/');
  if (cut == Text::npos || cut + 1 >= path.size()) return Text();
  const Text file = path.substr(cut + 1);
  Text folder = path.substr(0, cut);
  Text below = file;
  // Climbs one level at a time; below ends as the topmost folder that is still missing.
  while (!folder.empty() && Quorvane::File::Exists(folder.c_str()) != Quorvane::File::kKindDirectory) {
    const size_t up = folder.find_last_of('/');
    if (up == Text::npos) return Text();
    below = folder.substr(up + 1);
    folder.resize(up);
  }
  if (folder.empty()) return Text();
  const Text prefix = below == file ? Text() : below + ".";
  return FormatText("%s/%s%s.%08x.resume", folder.c_str(), prefix.c_str(), file.c_str(), PlaceHash(path));
}

bool KeepForResume(const char* store, const char* resumeName) {
  if (store == nullptr || resumeName == nullptr || resumeName[0] == '\0') return false;
  // link fails if the new name exists, so an older file there has to go first.
  if (Quorvane::File::Exists(resumeName) != Quorvane::File::kKindMissing) Quorvane::File::Delete(resumeName);
  // A second link, not a copy: the blocks stored from now on are under both names.
  return link(ToForwardSlashes(store).c_str(), resumeName) == 0;
}

void DropResumeName(const char* resumeName) {
  if (resumeName == nullptr || resumeName[0] == '\0') return;
  // Only a regular file is deleted; a folder that has this name is left alone.
  if (Quorvane::File::Exists(resumeName) == Quorvane::File::kKindFile) Quorvane::File::Delete(resumeName);
}

Text ContainerKey(const char* container) {
  if (container == nullptr || container[0] == '\0') return Text();
  // A relative container names the listed file as the manifests do: below the folder streaming
  // resolved their names against, whatever the working folder is now.
  Text name = ToForwardSlashes(container);
  const Text base = Quorvane::Streaming::GetBaseFolder();
  // The base is put in front as it stands, with no slash added between.
  if (name[0] != '/' && !base.empty()) name = base + name;
  // Made absolute first: the key cache keeps a relative name's first answer.
  const Text absolute = Quorvane::Streaming::MakeAbsolutePath(name.c_str());
  return absolute.empty() ? Text() : Quorvane::Inode::GetCanonicalPath(absolute);
}

// Data, then one bit per block rounded up to bytes, then the trailer. A size of 40000 makes 3
// blocks and 1 byte of bits, so the result is 40001 plus kTrailerSize.
uint64_t ReservedLength(uint64_t size) {
  const uint64_t blocks = (size + kBlockSize - 1) / kBlockSize;
  return size + (blocks + 7) / 8 + Quorvane::Storage::kTrailerSize;
}

Listing FindListing(const char* container) {
  Listing listing;
  if (!Quorvane::Streaming::IsInitialized() || container == nullptr) return listing;
  const Text key = ContainerKey(container);
  Manifests::FileItem item;
  if (key.empty() || !Manifests::GetManifestDatabase()->CopyFileItem(key, &item)) return listing;
  int64_t version = 0;
  // A version that does not parse counts as 0; the listing is still found.
  if (!Manifests::ParseInt64(item.fileVersion, &version)) version = 0;
  listing.found = true;
  listing.size = item.size;
  listing.version = static_cast<uint32_t>(version);
  return listing;
}

// Both store verdicts need a listing: without one, anything that exists is kOther. A file that
// cannot be opened or measured is kOther too.
Store Inspect(const char* path, const Listing& listing) {
  if (path == nullptr || Quorvane::File::Exists(path) == Quorvane::File::kKindMissing) return Store::kNothing;
  if (!listing.found || Quorvane::File::Exists(path) != Quorvane::File::kKindFile) return Store::kOther;
  // The streaming layer serves this path already: its store is whatever the layer keeps there.
  if (IsRegistered(path)) return Store::kPartial;
  Quorvane::File::StreamRecord* file = nullptr;
  if (!Quorvane::File::Open(path, Quorvane::File::OpenRead | Quorvane::File::OpenReadShared, &file)) return Store::kOther;
  Quorvane::File::FileInfo info{};
  Store store = Store::kOther;
  if (Quorvane::File::GetFileInfoForHandle(file, &info) && info.size >= 0) {
    const uint64_t length = static_cast<uint64_t>(info.size);
    uint8_t tail[Quorvane::Storage::kTrailerSize];
    Quorvane::Storage::PartialFileTrailer trailer{};
    // Completeness is judged by length alone; the contents are not read. Only a file of exactly
    // the reserved length has its trailer checked.
    if (length == listing.size) {
      store = Store::kComplete;
    } else if (length == ReservedLength(listing.size) && ReadTail(file, info.size, tail) &&
               Quorvane::Storage::DecodeTrailer(tail, sizeof tail, &trailer) && trailer.dataSize == listing.size &&
               trailer.fileVersion == listing.version && trailer.blockSize == kBlockSize) {
      store = Store::kPartial;
    }
  }
  Quorvane::File::Close(file);
  return store;
}

// True tells ReserveStreamedArchive to leave the contents as they are instead of writing zeros
// over them. It works on the caller's open handle and does not close it.
bool HoldsStoreOfLength(Quorvane::File::StreamRecord* file, uint64_t size, uint64_t reservedLength) {
  Quorvane::File::FileInfo info{};
  if (file == nullptr || !Quorvane::File::GetFileInfoForHandle(file, &info) || info.size < 0) return false;
  const uint64_t length = static_cast<uint64_t>(info.size);
  if (length == size) return true;
  if (length != reservedLength) return false;
  uint8_t tail[Quorvane::Storage::kTrailerSize];
  Quorvane::Storage::PartialFileTrailer trailer{};
  return ReadTail(file, info.size, tail) && Quorvane::Storage::DecodeTrailer(tail, sizeof tail, &trailer) &&
         trailer.dataSize == size && trailer.blockSize == kBlockSize;
}

// Needs no listing, so it also recognizes a partial store of some other size or version. A file
// that cannot be opened gives false.
bool HasPartialStoreTrailer(const char* path) {
  Quorvane::File::StreamRecord* file = nullptr;
  if (path == nullptr || !Quorvane::File::Open(path, Quorvane::File::OpenRead | Quorvane::File::OpenReadShared, &file)) {
    return false;
  }
  const bool trailer = Quorvane::Storage::PartialFile::HasTrailer(file);
  Quorvane::File::Close(file);
  return trailer;
}

bool TakesPartInConflicts(const char* path, const Listing& listing) {
  // A layout update does not keep the store in place, so what is there makes no difference.
  if (GetConditions().IsSet("Install-UpdateLayout")) return true;
  return !KeptInPlace(Inspect(path, listing));
}

// Looks in the archive's own folder for a temporary file that Inspect calls partial under this
// listing. An empty result means there is none to go on with.
Text FindInterruptedStore(const char* archivePath, const char* workingPath, const Listing& listing) {
  if (!listing.found || archivePath == nullptr || workingPath == nullptr) return Text();
  const Text archive = ToForwardSlashes(archivePath);
  char folder[1024];
  char name[1024];
  Quorvane::String::SplitPath(archive.c_str(), folder, sizeof folder, name, sizeof name);
  Scan scan{Text(folder), Text(name) + ".", ToForwardSlashes(workingPath), &listing, Text()};
  while (scan.folder.size() > 1 && scan.folder.back() == '/') scan.folder.pop_back();
  if (scan.folder.empty() || name[0] == '\0') return Text();
  Quorvane::File::EnumerateDirectory(scan.folder.c_str(), &scan, &VisitEntry, true);
  return scan.found;
}

}  // namespace StreamedArchive
