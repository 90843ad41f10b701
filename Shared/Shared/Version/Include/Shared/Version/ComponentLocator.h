// Where one installed component may be found and how to read it: a path and a decode type that
// picks the reader of the component list (ComponentXml.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "Quorvane/Sys/Memory.h"
#include "Shared/Version/Version.h"

namespace Version {

enum DecodeType : int32_t {
  kDecodeUnset = 0,
  kDecodeNothing = 1,
  kDecodeBundleXml = 4,
  kDecodeGameBundle = 5,
  kDecodeArchiveXml = 6,
  kDecodeBundleXmlAlt = 8,
  kDecodeSection = 9,
  kDecodeOffsetFile = 10,
};

// A value in the registry emulation that holds a folder.
struct RegistryKey {
  RegistryKey() = default;
  // Every '/' of the key path becomes '\'.
  RegistryKey(int32_t kind, const char* keyPath, const char* valueName);
  RegistryKey(const RegistryKey& other);
  RegistryKey& operator=(const RegistryKey& other);

  int32_t kind = 0;  // 1 the current user's settings, 2 the machine-wide ones; others read nothing
  Quorvane::STL::String keyPath;
  Quorvane::STL::String valueName;
};

inline constexpr int32_t kRegistryKindUser = 1;
inline constexpr int32_t kRegistryKindMachine = 2;
inline constexpr int32_t kNoAlternativeKind = 6;

class ComponentLocator {
 public:
  ComponentLocator(int32_t decodeType, int32_t reserved) : decodeType_(decodeType), reserved_(reserved) {}
  virtual ~ComponentLocator() = default;

  // The path the locator stands for; true when there is one.
  virtual bool GetPath(Quorvane::STL::String& path) const;
  // A new locator of the same class and contents, owned by the caller.
  virtual ComponentLocator* Clone() const = 0;
  bool IsValid() const { return decodeType_ != kDecodeNothing; }
  // Empties the list and reads the component records at the path with the decode type's reader.
  bool ReadComponents(ComponentRecordList& records) const;

  int32_t DecodeTypeValue() const { return decodeType_; }
  int32_t Reserved() const { return reserved_; }

  static void* operator new(size_t size) { return QV_ALLOC(size); }
  static void operator delete(void* pointer) { QV_FREE(pointer); }

 protected:
  ComponentLocator(const ComponentLocator&) = default;
  ComponentLocator& operator=(const ComponentLocator&) = default;

 private:
  int32_t decodeType_;
  int32_t reserved_;
};

// The folder stored under the key (alias data resolved to a path); empties out on failure.
bool ReadRegistryValue(const RegistryKey& key, Quorvane::STL::String& out);

}  // namespace Version
