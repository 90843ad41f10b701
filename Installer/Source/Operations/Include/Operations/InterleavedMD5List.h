// Ready-made MD5 digests stored in an archive entry and grouped under 32-bit keys; the repack
// pipeline appends the run of a file's key to the data it writes. Format (32-bit little-endian):
// a 12-byte header (unused, record count R, digest total D), then R records of {key, unused,
// count n, n digests of 16 bytes}.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/InstallerStatus.h"

namespace Quorvane::Vakra {
struct Archive;
}

struct MD5Run {
  int32_t count = 0;
  const uint8_t* digests = nullptr;  // count * 16 bytes inside the list's body
};

class InterleavedMD5List {
 public:
  // Reads up to count bytes into the buffer; false on a failed read.
  using ReadFunction = bool (*)(void* context, void* buffer, uint32_t count, uint32_t* read);

  InterleavedMD5List() = default;
  InterleavedMD5List(const InterleavedMD5List&) = delete;
  InterleavedMD5List& operator=(const InterleavedMD5List&) = delete;

  // Releases entries and body. Runs found before stay valid only until then.
  void Release();
  // The header and the body from the reader; available is the byte count the source holds, which
  // bounds the body before anything is allocated. Ok, or the header or count error naming name.
  InstallerStatus ReadFrom(ReadFunction read, void* context, uint64_t available, const char* name);

  MD5Run Find(uint32_t key) const;
  size_t Size() const { return runs_.size(); }

 private:
  Quorvane::STL::Map<uint32_t, MD5Run> runs_;
  Quorvane::STL::Vector<uint8_t> body_;
};

// The process's one list.
InterleavedMD5List& GetInterleavedMD5List();

// Releases what the list holds, then reads it.
InstallerStatus LoadInterleavedMD5List(InterleavedMD5List& list, Quorvane::Vakra::Archive* archive, const char* name);
// A list entry missing from the archive is no error: the list stays empty.
InstallerStatus ReadInterleavedMD5List(InterleavedMD5List& list, Quorvane::Vakra::Archive* archive, const char* name);
MD5Run FindMD5Run(const InterleavedMD5List& list, uint32_t key);
