/*
 * Opens patch archives, locale views and the writable cache archive under one base path. Each
 * handle obtained joins a single list that the set owns, so callers use the returned pointers but
 * leave closing to CloseAll.
 */
#include "PatchArchiveSet.h"

#include "PatchTranslation/PatchOnDemand.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Vakra/ArchiveOpenFlags.h"
#include "Quorvane/Vakra/ZFile.h"
#include "ScriptModel/TextUtilities.h"

namespace PatchOnDemand {

namespace {

namespace OpenFlag = Quorvane::Vakra::ArchiveOpenFlag;

constexpr uint32_t kCacheSectorSize = 0x4000;

}  // namespace

// The name is appended directly, so the base path must bring its own trailing separator.
Quorvane::STL::String PatchArchiveSet::PathOf(const Quorvane::STL::String& name) const {
  return ToForwardSlashes(basePath_ + name);
}

Quorvane::Vakra::Archive* PatchArchiveSet::OpenArchive(const Quorvane::STL::String& name) {
  Quorvane::Vakra::Archive* archive = nullptr;
  if (!ZFileOpenArchive(PathOf(name).c_str(), 0, OpenFlag::kContainerPassThrough, &archive)) return nullptr;
  if (archive != nullptr) archives_.push_back(archive);
  return archive;
}

Quorvane::Vakra::Archive* PatchArchiveSet::OpenView(Quorvane::Vakra::Archive* archive, const char* locale) {
  Quorvane::Vakra::Archive* view = nullptr;
  if (archive == nullptr || !ZFileOpenArchiveView(archive, locale, 0, &view)) return nullptr;
  // Listed after its archive, so closing from the back ends the view first.
  if (view != nullptr) archives_.push_back(view);
  return view;
}

Quorvane::Vakra::Archive* PatchArchiveSet::OpenCacheArchive(const Quorvane::STL::String& name) {
  const Quorvane::STL::String path = PathOf(name);
  Quorvane::Vakra::Archive* cache = nullptr;
  bool make = Quorvane::File::Exists(path.c_str()) == 0;
  if (!make && !ZFileOpenArchive(path.c_str(), 0, OpenFlag::kWritable, &cache)) {
    cache = nullptr;
    // A run killed right after making the file leaves no archive in it; kept, it would fail every
    // later run. Its contents are all derived, so it is made again.
    make = ZFileGetLastError() == ZFILE_ERROR_NOT_ARCHIVE;
  }
  if (make) {
    Quorvane::Vakra::ArchiveCreateParams params;
    ZFileInitCreateParams(&params);
    params.sectorSize = kCacheSectorSize;
    params.reserved = 0;
    params.compressTables = 0;
    if (!ZFileCreateArchive(path.c_str(), 0, 0, &cache, &params)) cache = nullptr;
  }
  if (cache != nullptr) archives_.push_back(cache);
  // Also runs with null, so a failed open replaces an earlier cache archive instead of leaving it
  // registered.
  SetCacheArchive(cache);
  return cache;
}

void PatchArchiveSet::CloseAll() {
  // Unregistered first, so the registered pointer never refers to an archive closed below.
  SetCacheArchive(nullptr);
  while (!archives_.empty()) {
    ZFileCloseArchive(archives_.back());
    archives_.pop_back();
  }
}

}  // namespace PatchOnDemand
