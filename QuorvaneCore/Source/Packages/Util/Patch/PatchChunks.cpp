// The chunk scan of the new patch format and the reading of its "PTCH" and "MD5_" chunks.
#include <cstring>

#include "Quorvane/Patch/Patch.h"
#include "Quorvane/Sys/ByteCursor.h"

namespace Quorvane::Patch {

namespace {

struct ChunkHead {
  uint32_t tag = 0;
  uint32_t size = 0;
};

bool ReadChunkHead(PatchSource* source, uint32_t offset, ChunkHead* head) {
  uint8_t bytes[8];
  if (!source->ReadAt(offset, bytes, sizeof bytes)) return false;
  Bytes::ByteCursor cursor(bytes, sizeof bytes);
  return cursor.ReadLE32(head->tag) && cursor.ReadLE32(head->size);
}

}  // namespace

bool FindChunk(PatchSource* source, uint32_t tag, uint32_t* offset) {
  uint64_t at = *offset;
  while (at <= source->Size()) {
    ChunkHead head;
    if (!ReadChunkHead(source, static_cast<uint32_t>(at), &head)) return false;
    if (head.tag == tag) {
      *offset = static_cast<uint32_t>(at);
      return true;
    }
    // "PTCH" carries the size of the whole patch in its size field, not its own.
    uint64_t step = head.tag == kChunkPTCH ? kPTCHChunkSize : head.size;
    if (step == 0 || at + step > source->Size()) return false;
    at += step;
  }
  return false;
}

bool ReadPatchChunks(PatchSource* source, PatchChunkInfo* info, STL::String* errorText) {
  auto fail = [errorText](const char* text) {
    if (errorText != nullptr) *errorText = text;
    return false;
  };
  uint32_t ptch = 0;
  if (!FindChunk(source, kChunkPTCH, &ptch)) return false;
  if (!source->Ensure(ptch, kPTCHChunkSize)) return fail("New style patch - patch chunk is truncated");

  // The scan from "PTCH" steps over it, so "MD5_" can only follow it.
  uint32_t md5 = ptch;
  if (!FindChunk(source, kChunkMD5, &md5)) return fail("New style patch - couldn't find MD5 chunk");
  if (!source->Ensure(md5, kMD5ChunkSize)) return fail("New style patch - MD5 chunk is truncated");

  Bytes::ByteCursor head(source->Data() + ptch, kPTCHChunkSize);
  head.Skip(8);
  head.ReadLE32(info->sourceSize);
  head.ReadLE32(info->targetSize);
  Bytes::ByteCursor digests(source->Data() + md5, kMD5ChunkSize);
  digests.Skip(8);
  digests.ReadBytes(info->sourceMD5, sizeof info->sourceMD5);
  digests.ReadBytes(info->targetMD5, sizeof info->targetMD5);
  info->ptchOffset = ptch;
  info->md5Offset = md5;
  return true;
}

}  // namespace Quorvane::Patch
