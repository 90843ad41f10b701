// Mac file metadata on this platform: type, creator, Finder flags and the resource fork of a file
// live in an AppleDouble file "._<name>" beside it (AppleDouble version 2: a big-endian header,
// entry descriptors, then the entries; we write the Finder information, entry 9, and the
// resource fork, entry 2).
#pragma once

#include <cstddef>
#include <cstdint>

#include "Quorvane/Sys/Containers.h"

class AppleDoubleSidecar {
 public:
  static constexpr uint32_t kMagic = 0x00051607;
  static constexpr uint32_t kVersion = 0x00020000;
  static constexpr uint32_t kEntryResourceFork = 2;
  static constexpr uint32_t kEntryFinderInfo = 9;
  static constexpr size_t kFinderInfoSize = 32;
  // A sidecar above this size is not read (resource forks of this system are small).
  static constexpr size_t kMaxSidecarSize = 64u << 20;

  struct Contents {
    uint8_t finderInfo[kFinderInfoSize] = {};  // type (0-3), creator (4-7), flags (8-9), ...
    Quorvane::STL::Vector<uint8_t> resourceFork;
  };

  enum class ReadResult { kRead, kMissing, kDamaged };

  // The sidecar's path: the folder of the path, then "._" and its name. Empty for a path that
  // ends in a separator or names a sidecar itself.
  static Quorvane::STL::String PathFor(const char* path);
  static bool IsSidecarName(const char* name);

  // Untrusted bytes: every offset and length is checked against the data.
  static bool Parse(const uint8_t* data, size_t size, Contents& out);
  static void Build(const Contents& contents, Quorvane::STL::Vector<uint8_t>& out);

  // The sidecar of the file at path. kMissing leaves out at its defaults (all zero).
  static ReadResult Read(const char* path, Contents& out);
  // Writes the whole sidecar through a temporary sibling and a rename.
  static bool Write(const char* path, const Contents& contents);

  static uint32_t Type(const Contents& contents);
  static uint32_t Creator(const Contents& contents);
  static uint16_t FinderFlags(const Contents& contents);
  static void SetType(Contents& contents, uint32_t type);
  static void SetCreator(Contents& contents, uint32_t creator);
  static void SetFinderFlags(Contents& contents, uint16_t flags);
};
