// The checksum unit: the CRC32 and MD5 of an entry's content, hashed in content order as it is
// written or read, and stored into the entry and its row once the whole content has passed.
#include <zlib.h>

#include <new>

#include "StreamRow.h"
#include "VkrstackUnits.h"
#include "Quorvane/Sys/Hash.h"
#include "Archive.h"
#include "IOStream.h"
#include "NewZerofill.h"

namespace System_Vakra {

struct ChecksumState : UnitState {
  static constexpr uint32_t kUnitBit = UnitBit::kChecksum;
  uint32_t crc32 = 0;
  Quorvane::Hash::MD5Context md5{};
  uint64_t hashed = 0;  // length of the content prefix hashed so far
  void (*update)(ChecksumState* state, const uint8_t* bytes, size_t length) = nullptr;
  bool (*finish)(ChecksumState* state, IOStream* stream) = nullptr;
};

namespace {

constexpr uint32_t kChecksumCRC32 = 1;
constexpr uint32_t kChecksumMD5 = 4;

void AddToCRC32(ChecksumState* state, const uint8_t* bytes, size_t length) {
  state->crc32 = static_cast<uint32_t>(crc32_z(state->crc32, bytes, length));
}

void AddToMD5(ChecksumState* state, const uint8_t* bytes, size_t length) {
  Quorvane::Hash::MD5Update(&state->md5, bytes, length);
}

void AddToBoth(ChecksumState* state, const uint8_t* bytes, size_t length) {
  AddToCRC32(state, bytes, length);
  AddToMD5(state, bytes, length);
}

// The write callbacks: the sums the archive keeps go into the stream's row, and the row into
// the archive's file table.
bool RecordCRC32(ChecksumState* state, IOStream* stream) {
  stream->entry.crc32 = state->crc32;
  StoreStreamRow(stream);
  return true;
}

bool RecordMD5(ChecksumState* state, IOStream* stream) {
  Quorvane::Hash::MD5Final(&state->md5, stream->entry.md5);
  StoreStreamRow(stream);
  return true;
}

bool RecordCRC32AndMD5(ChecksumState* state, IOStream* stream) {
  stream->entry.crc32 = state->crc32;
  Quorvane::Hash::MD5Final(&state->md5, stream->entry.md5);
  StoreStreamRow(stream);
  return true;
}

uint32_t ArchiveChecksumFlags(Quorvane::Vakra::Archive* archive) {
  Quorvane::Thread::ScopedLock lock(archive->mutex);
  return archive->checksumFlags;
}

void ChooseSums(ChecksumState* state, uint32_t flags) {
  const bool crc = (flags & kChecksumCRC32) != 0;
  const bool md5 = (flags & kChecksumMD5) != 0;
  if (md5) Quorvane::Hash::MD5Init(&state->md5);
  if (crc && md5) {
    state->update = AddToBoth;
    state->finish = RecordCRC32AndMD5;
  } else if (crc) {
    state->update = AddToCRC32;
    state->finish = RecordCRC32;
  } else if (md5) {
    state->update = AddToMD5;
    state->finish = RecordMD5;
  }
}

// Bytes at content position `position` passed through the stream. Only the part that extends
// the hashed prefix counts; a gap or a repeat leaves the sums as they are.
bool Account(IOStream* stream, uint64_t position, const void* bytes, uint32_t length) {
  ChecksumState* state = UnitStateOf<ChecksumState>(stream);
  if (state == nullptr || state->update == nullptr) return true;
  const uint64_t hashed = state->hashed;
  if (position > hashed || position + length <= hashed) return true;
  const uint64_t skip = hashed - position;
  state->update(state, static_cast<const uint8_t*>(bytes) + skip, length - skip);
  state->hashed = position + length;
  if (state->hashed == stream->entry.fileSize && state->finish != nullptr) return state->finish(state, stream);
  return true;
}

bool ChecksumOpen(const IOUnit* self, IORequest* request) {
  if (!PassOn(self, request)) return false;
  IOStream* stream = request->stream;
  auto* state = Quorvane::Vakra::NewZerofill<ChecksumState>();
  AttachUnitState(stream, state);
  if (stream->archive != nullptr) ChooseSums(state, ArchiveChecksumFlags(stream->archive));
  return true;
}

bool ChecksumClose(const IOUnit* self, IORequest* request) {
  Quorvane::Vakra::DeleteZerofill(DetachUnitState<ChecksumState>(request->stream));
  return PassOn(self, request);
}

// A read's bytes come from the request's offset (the entry unit moves the position there).
bool ChecksumReadAt(const IOUnit* self, IORequest* request) {
  const int64_t offset = request->offset;
  if (!PassOn(self, request)) return false;
  return offset < 0 || Account(request->stream, static_cast<uint64_t>(offset), request->buffer, request->count);
}

// A write goes to the stream's position whatever the request's offset says.
bool ChecksumWriteAt(const IOUnit* self, IORequest* request) {
  const uint64_t position = request->stream->position;
  if (!PassOn(self, request)) return false;
  return Account(request->stream, position, request->buffer, request->count);
}

}  // namespace

const IOUnit kChecksumUnit = MakeUnit(UnitBit::kChecksum, {.open = ChecksumOpen,
                                                           .close = ChecksumClose,
                                                           .readAt = ChecksumReadAt,
                                                           .writeAt = ChecksumWriteAt});

}  // namespace System_Vakra
