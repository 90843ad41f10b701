// The local copy of a streamed file: the data at its final size, then a bitmap of the blocks
// present and a 24-byte trailer ("ptv3"), so that a half-fetched file survives a restart. A file
// whose length is exactly its data size is complete and carries neither.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/BitBuffer.h"
#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Storage/BackingStore.h"

namespace Quorvane::Storage {

inline constexpr int32_t kDefaultBlockSize = 16384;
inline constexpr uint32_t kTrailerSize = 24;
inline constexpr uint32_t kTrailerFormatVersion = 3;

// The trailer as stored (little-endian, no padding).
struct PartialFileTrailer {
  uint32_t formatVersion;
  uint32_t fileVersion;
  uint64_t dataSize;
  uint32_t blockSize;
};

// Reads a trailer from its 24 bytes; false unless the magic, format version 3 and a block size
// the store can use (1 to 2^31 - 1) are there.
bool DecodeTrailer(const uint8_t* bytes, uint32_t length, PartialFileTrailer* out);
void EncodeTrailer(const PartialFileTrailer& trailer, uint8_t out[kTrailerSize]);
// The bitmap length for a data size and block size, false when it cannot be represented.
bool BitmapBytesFor(uint64_t dataSize, int32_t blockSize, uint64_t* blockCount, uint64_t* bitmapBytes);

class PartialBlockTracker;

class PartialFile : public BackingStore {
 public:
  // Takes ownership of the data handle and of the lock handle (null when no lock is held).
  PartialFile(uint64_t dataSize, uint32_t fileVersion, File::StreamRecord* dataFile, File::StreamRecord* lockFile,
              const char* lockPath, bool lockless);
  ~PartialFile() override;
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // Makes the bitmap valid for the open data file; sets the open flag on success.
  bool LoadOrReinitialize();
  // Forgets every block and writes a fresh bitmap and trailer.
  bool ReinitializeFile();

  int32_t GetBlockSize() override { return blockSize_; }
  bool Read(void* destination, int64_t offset, uint32_t count) override;
  bool WriteBlocks(const void* data, int64_t offset, uint32_t count) override;
  bool Flush() override;
  bool Write(const void* data, int64_t offset, uint32_t count) override;
  void Close() override;
  bool HasRange(int64_t offset, int64_t count) override;
  bool HasPartlyWrittenBlocks() override;
  void ClearRange(int64_t offset, int64_t count) override;
  bool Matches(const char* path, uint64_t size, uint32_t fileVersion) override;

  bool IsOpen() const { return open_; }
  uint64_t GetDataSize() const { return dataSize_; }
  // Hands the lock over (the store forgets it), for a caller that retries with a new store.
  File::StreamRecord* ReleaseLock();

  // True when the open file is longer than 24 bytes and its last 24 bytes begin with "ptv3".
  static bool HasTrailer(File::StreamRecord* file);

 private:
  uint64_t BlockCount() const;
  uint32_t BlockLength(uint64_t block) const;
  bool BitSet(uint64_t block) const;
  void SetBit(uint64_t block);
  void WidenDirty(uint64_t first, uint64_t last);
  // Marks the bytes [from, to) of one block written; sets its bit when the block is full.
  bool AddWritten(uint64_t block, uint32_t from, uint32_t to);
  bool WriteData(const void* data, int64_t offset, uint32_t count);

  int32_t blockSize_ = kDefaultBlockSize;
  uint64_t dataSize_;
  uint32_t fileVersion_;
  File::StreamRecord* dataFile_;
  File::StreamRecord* lockFile_;
  STL::String lockPath_;
  bool lockless_;
  int64_t dirtyFirst_ = -1;
  int64_t dirtyLast_ = -1;
  uint32_t lastBitmapWrite_;
  Util::BitBuffer bitmap_;
  bool haveBitmap_ = false;
  PartialBlockTracker* tracker_ = nullptr;
  bool open_ = false;
};

}  // namespace Quorvane::Storage
