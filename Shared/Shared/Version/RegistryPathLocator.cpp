/*
 * Builds a component's path from the first source that yields one: the locator's own key, then the
 * same key path and value name under the alternative kind, then the working directory. A failed
 * lookup and a join that does not fit both leave the path empty, and that emptiness is what moves
 * the search on.
 */
#include "Shared/Version/RegistryPathLocator.h"

#include "PathText.h"
#include "Quorvane/Sys/File.h"

namespace Version {

RegistryPathLocator::RegistryPathLocator(const RegistryKey& key, const char* relativePath, int32_t decodeType,
                                         int32_t reserved)
    : RegistryPathLocator(key, kNoAlternativeKind, relativePath, decodeType, reserved) {}

RegistryPathLocator::RegistryPathLocator(const RegistryKey& key, int32_t alternativeKind, const char* relativePath,
                                         int32_t decodeType, int32_t reserved)
    : ComponentLocator(decodeType, reserved),
      key_(key),
      alternativeKind_(alternativeKind),
      relativePath_(relativePath ? relativePath : "") {}

bool ResolveRegistryPath(const RegistryPathLocator& locator, const RegistryKey& key, Quorvane::STL::String& out) {
  out.clear();
  Quorvane::STL::String folder;
  // The join's result can be ignored because a refused join leaves out empty, which the return
  // tests.
  if (ReadRegistryValue(key, folder)) JoinPathText(folder.c_str(), locator.RelativePath().c_str(), out);
  return !out.empty();
}

bool RegistryPathLocator::GetPath(Quorvane::STL::String& path) const {
  if (ResolveRegistryPath(*this, key_, path)) return true;
  // An alternative kind outside 0 to 5 skips the second lookup and goes straight to the working
  // directory.
  if (alternativeKind_ >= 0 && alternativeKind_ <= 5) {
    const RegistryKey alternative(alternativeKind_, key_.keyPath.c_str(), key_.valueName.c_str());
    if (ResolveRegistryPath(*this, alternative, path)) return true;
  }
  // A game the registry does not know is looked for relative to the working directory.
  char working[1024];
  path.clear();
  if (Quorvane::File::GetWorkingDirectory(working, sizeof working)) {
    JoinPathText(working, relativePath_.c_str(), path);
  }
  return !path.empty();
}

ComponentLocator* RegistryPathLocator::Clone() const { return new RegistryPathLocator(*this); }

}  // namespace Version
