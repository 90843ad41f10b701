// A component under a folder that the registry emulation stores: the folder joined with a relative
// path, or the working directory joined with it when no key resolves.
#pragma once

#include "Shared/Version/ComponentLocator.h"

namespace Version {

class RegistryPathLocator : public ComponentLocator {
 public:
  RegistryPathLocator(const RegistryKey& key, const char* relativePath, int32_t decodeType, int32_t reserved);
  RegistryPathLocator(const RegistryKey& key, int32_t alternativeKind, const char* relativePath, int32_t decodeType,
                      int32_t reserved);
  RegistryPathLocator(const RegistryPathLocator& other) = default;

  bool GetPath(Quorvane::STL::String& path) const override;
  ComponentLocator* Clone() const override;

  const RegistryKey& Key() const { return key_; }
  int32_t AlternativeKind() const { return alternativeKind_; }
  const Quorvane::STL::String& RelativePath() const { return relativePath_; }

 private:
  RegistryKey key_;
  int32_t alternativeKind_;
  Quorvane::STL::String relativePath_;
};

// The key's folder joined with the locator's relative path; true when that is not empty.
bool ResolveRegistryPath(const RegistryPathLocator& locator, const RegistryKey& key, Quorvane::STL::String& out);

}  // namespace Version
