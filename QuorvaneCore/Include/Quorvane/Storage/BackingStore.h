// The local store behind one streamed file: the bytes already on disk and which blocks they fill.
#pragma once

#include <cstdint>

namespace Quorvane::Storage {

class BackingStore {
 public:
  virtual int32_t GetBlockSize() = 0;
  virtual bool Read(void* destination, int64_t offset, uint32_t count) = 0;
  // Fetched blocks: the offset is block aligned and the count whole blocks (or up to the end).
  virtual bool WriteBlocks(const void* data, int64_t offset, uint32_t count) = 0;
  virtual bool Flush() = 0;
  // Local writes at any offset.
  virtual bool Write(const void* data, int64_t offset, uint32_t count) = 0;
  virtual void Close() = 0;
  virtual bool HasRange(int64_t offset, int64_t count) = 0;
  // True when some block holds bytes written here but is not complete.
  virtual bool HasPartlyWrittenBlocks() = 0;
  virtual void ClearRange(int64_t offset, int64_t count) = 0;
  virtual bool Matches(const char* path, uint64_t size, uint32_t fileVersion) = 0;
  virtual ~BackingStore() = default;
};

}  // namespace Quorvane::Storage
