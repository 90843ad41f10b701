// The installer patch list: for files the installer may have to produce, keyed by the MD5 of the
// file, how to make each from data already on the machine (an older version plus a patch, or a
// patch file that holds the whole file). Loaded from the "installerpatch.lst" of each patch
// archive the install script opens; a later record for the same file replaces the earlier one.
#pragma once

#include <array>
#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/InstallerStatus.h"

namespace Quorvane::Vakra {
struct Archive;
}

using MD5Digest = std::array<uint8_t, 16>;

struct InstallerPatchRecord {
  MD5Digest targetDigest{};
  MD5Digest sourceDigest{};  // all zero: the patch file holds the whole file
  MD5Digest patchDigest{};
  Quorvane::STL::String sourceName;  // relative to the base folder
  Quorvane::STL::String patchName;   // relative to the base folder
};

class InstallerPatchList {
 public:
  // std::array compares bytewise as unsigned values, first byte most significant.
  using Records = Quorvane::STL::Map<MD5Digest, InstallerPatchRecord>;

  void Set(const MD5Digest& target, const InstallerPatchRecord& record) { records_[target] = record; }
  // Null when there is no record for the digest.
  const InstallerPatchRecord* Find(const MD5Digest& target) const;
  bool Empty() const { return records_.empty(); }
  size_t Size() const { return records_.size(); }
  void Clear() { records_.clear(); }
  const Records& All() const { return records_; }

 private:
  Records records_;
};

inline constexpr const char* kInstallerPatchListName = "installerpatch.lst";
// Lists larger than this are refused rather than read into memory.
inline constexpr uint64_t kMaxInstallerPatchListBytes = 64ull << 20;

// Adds the records of the archive's "installerpatch.lst" to the list. A list that cannot be read
// leaves the list unchanged and gives the reader's error.
InstallerStatus LoadInstallerPatchList(InstallerPatchList& list, Quorvane::Vakra::Archive* archive);
// Adds the records of a list's text (lines ended by CR, LF or CR LF).
InstallerStatus ParseInstallerPatchList(InstallerPatchList& list, const char* text, uint32_t length);
// True and a copy of the record when the digest has one.
bool FindPatchRecord(const InstallerPatchList& list, const MD5Digest& target, InstallerPatchRecord* out);
// 32 hex digits give 16 bytes (a character that is not a hex digit counts as 0); any other length
// gives the all-zero digest.
MD5Digest& ParseMD5Hex(MD5Digest& digest, const Quorvane::STL::String& text);
