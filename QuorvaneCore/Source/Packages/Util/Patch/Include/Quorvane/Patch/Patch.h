// Binary patches that turn one version of a file (the source) into the next (the target), in the
// old format (a 24-byte header with the source's CRC-32) and the new chunked one ("PTCH", "MD5_"
// and "XFRM" chunks with the source's MD5). Patches are read and applied, never written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Quorvane/Patch/PatchSource.h"
#include "Quorvane/Sys/Containers.h"

namespace Quorvane::Patch {

// Tags stored in patches: the four ASCII letters in file order, read as a little-endian word.
constexpr uint32_t MakeTag(const char (&letters)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(letters[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(letters[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(letters[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(letters[3])) << 24;
}

// Transform types.
inline constexpr uint32_t kTypeCOPY = MakeTag("COPY");  // the target as it is (old format)
inline constexpr uint32_t kTypeBSDP = MakeTag("BSDP");  // a BSDIFF40 payload
inline constexpr uint32_t kTypeBSD0 = MakeTag("BSD0");  // a BSDIFF40 payload packed with zero runs
inline constexpr uint32_t kTypeCPOG = MakeTag("CPOG");  // Ogg Vorbis audio whose decoded form is the target
inline constexpr uint32_t kTypeCOUP = MakeTag("COUP");  // recognised, never applied

// Chunks of the new format.
inline constexpr uint32_t kChunkPTCH = MakeTag("PTCH");
inline constexpr uint32_t kChunkMD5 = MakeTag("MD5_");
inline constexpr uint32_t kChunkXFRM = MakeTag("XFRM");

inline constexpr uint32_t kLegacyHeaderSize = 24;
inline constexpr uint32_t kPTCHChunkSize = 16;
inline constexpr uint32_t kMD5ChunkSize = 40;
inline constexpr uint32_t kXFRMHeadSize = 12;

// One recognised patch. Owns its PatchSource; immutable once made; one thread at a time.
class Patch {
 public:
  virtual ~Patch() = default;

  virtual uint32_t GetSourceSize() const = 0;
  virtual uint32_t GetTargetSize() const = 0;
  virtual uint32_t GetType() const = 0;
  // "legacy" or "v2patch".
  virtual const char* GetFormatName() const = 0;
  // The transform data and its length; null when a stream-backed patch cannot deliver it.
  virtual const uint8_t* GetTransformData(uint32_t* length) = 0;
  // Where the transform data starts in the patch.
  virtual uint32_t GetTransformOffset() const = 0;
  // Produces the whole target from the complete source. targetCapacity is the target buffer's
  // size, normally exactly GetTargetSize(). The target's content is undefined after false.
  virtual bool Apply(const void* source, size_t sourceLength, void* target, size_t targetCapacity) = 0;
  // Checks the source against the checksum the patch carries; on a mismatch false, with the
  // reason in errorText when it is given.
  virtual bool VerifySource(const void* source, size_t sourceLength, STL::String* errorText) = 0;

  static void* operator new(size_t size);
  static void operator delete(void* pointer);
};

// Recognises the format and makes the patch object. Takes ownership of source whatever the
// outcome. Null when it is no patch, with the reason in errorText (when given).
Patch* CreatePatch(PatchSource* source, STL::String* errorText);
// Around a complete patch in memory, without a copy (the caller keeps the bytes alive as long as
// the patch object). Null when the bytes are no patch.
Patch* CreatePatchFromMemory(const void* patch, size_t length);

// The chunk scan of the new format, from *offset: true with *offset at the first chunk with the
// wanted tag. Unknown chunks are skipped by their size field, "PTCH" by its 16 bytes; a size of
// 0 or one that leaves the patch ends the scan.
bool FindChunk(PatchSource* source, uint32_t tag, uint32_t* offset);

// What the "PTCH" and "MD5_" chunks at the head of a new-format patch carry.
struct PatchChunkInfo {
  uint32_t ptchOffset;
  uint32_t md5Offset;
  uint32_t sourceSize;
  uint32_t targetSize;
  uint8_t sourceMD5[16];
  uint8_t targetMD5[16];
};
// Finds "PTCH" and then "MD5_" and reads them (only those bytes are loaded from a stream). False
// when either is missing or does not fit the patch, with the reason in errorText; the text is
// left empty when there is no "PTCH" at all (the bytes are not of the new format).
bool ReadPatchChunks(PatchSource* source, PatchChunkInfo* info, STL::String* errorText);

}  // namespace Quorvane::Patch
