/*
 * Keeps a file of known size that is filled piece by piece: the data, then a bitmap with one bit
 * per block, then a trailer describing both. LoadOrReinitialize comes first and either adopts the
 * bitmap on disk or lays the file out anew. Writes put the data down before they set bits in
 * memory, Flush later stores the changed bitmap bytes, and Close cuts a complete file back to its
 * bare data. The bitmap, the dirty block range and the tracker of partly written blocks are the
 * state these steps share.
 */
#include "Quorvane/Storage/PartialFile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "PartialBlockTracker.h"
#include "Quorvane/Sys/ByteCursor.h"
#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/Path.h"
#include "Quorvane/Sys/String.h"
#include "Quorvane/Sys/Time.h"

namespace Quorvane::Storage {

namespace {

constexpr char kMagic[4] = {'p', 't', 'v', '3'};
// A bitmap write that waits this long plus up to 4095 ms (from the offset) during bulk writes,
// so two stores filled at once do not flush in step.
constexpr uint32_t kFlushIntervalMs = 28000;
constexpr uint32_t kMaxChunk = 1u << 30;

void StoreLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Works in chunks of at most 1 GiB because the file call takes a 32-bit count. A short write is a
// failure, and chunks written before it stay in the file.
bool WriteAll(File::StreamRecord* file, const uint8_t* data, int64_t offset, uint64_t length) {
  while (length > 0) {
    const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(length, kMaxChunk));
    uint32_t written = chunk;
    if (!File::WriteAt(file, data, offset, &written, 0) || written != chunk) return false;
    data += chunk;
    offset += chunk;
    length -= chunk;
  }
  return true;
}

bool ReadAll(File::StreamRecord* file, uint8_t* data, int64_t offset, uint64_t length) {
  while (length > 0) {
    const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(length, kMaxChunk));
    uint32_t got = chunk;
    if (!File::ReadAt(file, data, offset, &got, 0) || got != chunk) return false;
    data += chunk;
    offset += chunk;
    length -= chunk;
  }
  return true;
}

bool FileLength(File::StreamRecord* file, int64_t* length) {
  File::FileInfo info;
  if (file == nullptr || !File::GetFileInfoForHandle(file, &info) || info.size < 0) return false;
  *length = info.size;
  return true;
}

}  // namespace

// Fills *out only when every field could be read and passed its check; on failure the caller's
// trailer is unchanged.
bool DecodeTrailer(const uint8_t* bytes, uint32_t length, PartialFileTrailer* out) {
  Bytes::ByteCursor cursor(bytes, length);
  const uint8_t* magic = cursor.Take(4);
  PartialFileTrailer trailer{};
  if (magic == nullptr || std::memcmp(magic, kMagic, 4) != 0) return false;
  if (!cursor.ReadLE32(trailer.formatVersion) || !cursor.ReadLE32(trailer.fileVersion) ||
      !cursor.ReadLE64(trailer.dataSize) || !cursor.ReadLE32(trailer.blockSize)) {
    return false;
  }
  if (trailer.formatVersion != kTrailerFormatVersion) return false;
  // The block size is later cast to int32_t and used as a divisor, so zero and anything above the
  // int32_t maximum must stop here.
  if (trailer.blockSize == 0 || trailer.blockSize > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    return false;
  }
  *out = trailer;
  return true;
}

// Writes 24 bytes, each field little-endian, so the layout depends neither on struct padding nor
// on the machine. The order must stay the one DecodeTrailer reads; the data size goes low half
// first.
void EncodeTrailer(const PartialFileTrailer& trailer, uint8_t out[kTrailerSize]) {
  std::memcpy(out, kMagic, 4);
  StoreLE32(out + 4, trailer.formatVersion);
  StoreLE32(out + 8, trailer.fileVersion);
  StoreLE32(out + 12, static_cast<uint32_t>(trailer.dataSize));
  StoreLE32(out + 16, static_cast<uint32_t>(trailer.dataSize >> 32));
  StoreLE32(out + 20, trailer.blockSize);
}

// Both divisions round up: 1,000,000 bytes in blocks of 65,536 make 16 blocks and 2 bitmap bytes,
// and a 17th block would take a third byte. The outputs are set only on success.
bool BitmapBytesFor(uint64_t dataSize, int32_t blockSize, uint64_t* blockCount, uint64_t* bitmapBytes) {
  if (blockSize <= 0) return false;
  const uint64_t size = static_cast<uint64_t>(blockSize);
  const uint64_t blocks = dataSize / size + (dataSize % size != 0);
  const uint64_t bytes = blocks / 8 + (blocks % 8 != 0);
  // The whole file (data, bitmap, trailer) must be addressable by a signed 64-bit offset.
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // Each test guards the subtraction in the next one, so none of them can wrap.
  if (dataSize > limit || bytes > limit - dataSize || kTrailerSize > limit - dataSize - bytes) return false;
  *blockCount = blocks;
  *bitmapBytes = bytes;
  return true;
}

// Takes over both handles; the destructor closes whichever are still held. The flush clock starts
// here, so the first timed bitmap write counts from construction.
PartialFile::PartialFile(uint64_t dataSize, uint32_t fileVersion, File::StreamRecord* dataFile,
                         File::StreamRecord* lockFile, const char* lockPath, bool lockless)
    : dataSize_(dataSize),
      fileVersion_(fileVersion),
      dataFile_(dataFile),
      lockFile_(lockFile),
      lockPath_(lockPath != nullptr ? lockPath : ""),
      lockless_(lockless),
      lastBitmapWrite_(Time::GetMonotonicMilliseconds()) {}

// Close runs first because it may still write the bitmap and shorten the file, which has to happen
// while the lock is held. A store that was never opened returns early from Close, so its data
// handle is closed here instead.
PartialFile::~PartialFile() {
  Close();
  if (dataFile_ != nullptr) File::Close(dataFile_);
  if (lockFile_ != nullptr) {
    File::Close(lockFile_);
    File::Delete(lockPath_.c_str());
  }
  if (tracker_ != nullptr) {
    tracker_->~PartialBlockTracker();
    Memory::Free(tracker_);
  }
}

// Hands the lock to the caller; the destructor then neither closes it nor deletes the lock file.
File::StreamRecord* PartialFile::ReleaseLock() {
  File::StreamRecord* lock = lockFile_;
  lockFile_ = nullptr;
  return lock;
}

uint64_t PartialFile::BlockCount() const {
  const uint64_t size = static_cast<uint64_t>(blockSize_);
  return dataSize_ / size + (dataSize_ % size != 0);
}

// The block must be below BlockCount(), or the subtraction wraps. With 250 bytes in blocks of 100,
// block 2 starts at 200 and is 50 long.
uint32_t PartialFile::BlockLength(uint64_t block) const {
  const uint64_t start = block * static_cast<uint64_t>(blockSize_);
  return static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(blockSize_), dataSize_ - start));
}

// The lowest bit comes first: block 10 is bit 2 of byte 1.
bool PartialFile::BitSet(uint64_t block) const {
  return (bitmap_.Data()[block / 8] >> (block % 8)) & 1;
}

void PartialFile::SetBit(uint64_t block) { bitmap_.Data()[block / 8] |= static_cast<uint8_t>(1u << (block % 8)); }

// Keeps a single enclosing range, with -1 for nothing dirty. Marking blocks 3 and 40 makes Flush
// write bitmap bytes 0 to 5, including the unchanged ones between.
void PartialFile::WidenDirty(uint64_t first, uint64_t last) {
  if (dirtyFirst_ < 0 || static_cast<int64_t>(first) < dirtyFirst_) dirtyFirst_ = static_cast<int64_t>(first);
  if (dirtyLast_ < 0 || static_cast<int64_t>(last) > dirtyLast_) dirtyLast_ = static_cast<int64_t>(last);
}

bool PartialFile::LoadOrReinitialize() {
  int64_t length = 0;
  if (open_ || !FileLength(dataFile_, &length)) return false;
  uint64_t blocks = 0;
  uint64_t bytes = 0;
  if (!BitmapBytesFor(dataSize_, blockSize_, &blocks, &bytes)) {
    Debug::ReportError(0, Debug::kFacilityStorage, "Storage::PartialFile - data size %llu cannot be stored",
                       static_cast<unsigned long long>(dataSize_));
    return false;
  }
  // A file of exactly the data size has no room for a bitmap or trailer. That is the form Close
  // gives a complete file, so every block is marked present.
  if (static_cast<uint64_t>(length) == dataSize_) {
    uint8_t* bits = bitmap_.Allocate(blocks);
    Memory::Fill(bits, bitmap_.ByteLength(), 0xFF);
    haveBitmap_ = true;
    open_ = true;
    return true;
  }

  // Everything read from the file is checked against the file before it is believed.
  bool loaded = false;
  PartialFileTrailer trailer{};
  uint8_t raw[kTrailerSize];
  // The length test comes first so that the trailer's offset cannot be negative. A trailer for
  // another data size or file version is not used.
  if (length >= static_cast<int64_t>(kTrailerSize) &&
      ReadAll(dataFile_, raw, length - kTrailerSize, kTrailerSize) && DecodeTrailer(raw, kTrailerSize, &trailer) &&
      trailer.dataSize == dataSize_ && trailer.fileVersion == fileVersion_) {
    uint64_t trailerBlocks = 0;
    uint64_t trailerBytes = 0;
    // The three parts must add up to the file length exactly. The sum cannot overflow, as
    // BitmapBytesFor has just bounded it.
    if (BitmapBytesFor(trailer.dataSize, static_cast<int32_t>(trailer.blockSize), &trailerBlocks, &trailerBytes) &&
        trailer.dataSize + trailerBytes + kTrailerSize == static_cast<uint64_t>(length)) {
      // Read into a separate buffer so that a failed read leaves bitmap_ as it was. The block size
      // from the trailer is adopted together with the bitmap, because the bits mean nothing with
      // any other size.
      Util::BitBuffer candidate(trailerBlocks);
      if (ReadAll(dataFile_, candidate.Data(), static_cast<int64_t>(trailer.dataSize), trailerBytes)) {
        bitmap_ = static_cast<Util::BitBuffer&&>(candidate);
        blockSize_ = static_cast<int32_t>(trailer.blockSize);
        loaded = true;
      }
    }
  }
  if (!loaded) {
    if (!ReinitializeFile()) return false;
  }
  haveBitmap_ = true;
  open_ = true;
  return true;
}

// Lays out bitmap and trailer for the current block size and drops all record of partly written
// blocks. The data area is not rewritten. A lockless store refuses, since it must not change a
// layout it holds no lock for.
bool PartialFile::ReinitializeFile() {
  if (lockless_) return false;
  uint64_t blocks = 0;
  uint64_t bytes = 0;
  bool ok = BitmapBytesFor(dataSize_, blockSize_, &blocks, &bytes);
  if (ok) {
    bitmap_.Allocate(blocks);
    haveBitmap_ = true;
    // The intervals belong to the old contents; AddWritten makes a new tracker when one is needed.
    if (tracker_ != nullptr) {
      tracker_->~PartialBlockTracker();
      Memory::Free(tracker_);
      tracker_ = nullptr;
    }
    dirtyFirst_ = dirtyLast_ = -1;
    const int64_t wanted = static_cast<int64_t>(dataSize_ + bytes + kTrailerSize);
    int64_t length = -1;
    if (!FileLength(dataFile_, &length) || length != wanted) ok = File::SetEndOfFile(dataFile_, wanted, 0);
    if (ok) ok = WriteAll(dataFile_, bitmap_.Data(), static_cast<int64_t>(dataSize_), bytes);
    // The trailer is written only after the bitmap it describes went out in full.
    if (ok) {
      uint8_t raw[kTrailerSize];
      EncodeTrailer({kTrailerFormatVersion, fileVersion_, dataSize_, static_cast<uint32_t>(blockSize_)}, raw);
      ok = WriteAll(dataFile_, raw, static_cast<int64_t>(dataSize_ + bytes), kTrailerSize);
    }
    File::Flush(dataFile_);
    lastBitmapWrite_ = Time::GetMonotonicMilliseconds();
  }
  if (!ok) {
    Debug::PushError(0, "Storage::PartialFile::ReinitializeFile - Failed to write to disk", Debug::kFacilityStorage);
    return false;
  }
  return true;
}

bool PartialFile::Read(void* destination, int64_t offset, uint32_t count) {
  if (offset < 0 || static_cast<uint64_t>(offset) > dataSize_ || count > dataSize_ - static_cast<uint64_t>(offset)) {
    return false;
  }
  // Presence is known per whole block, so a range inside a partly written block is refused even if
  // just those bytes were written.
  if (!HasRange(offset, count)) return false;
  return ReadAll(dataFile_, static_cast<uint8_t*>(destination), offset, count);
}

bool PartialFile::WriteData(const void* data, int64_t offset, uint32_t count) {
  return WriteAll(dataFile_, static_cast<const uint8_t*>(data), offset, count);
}

// Stores fetched blocks. The offset must lie on a block boundary and the count must cover whole
// blocks, except that the range may end with the data: of 250 bytes in blocks of 100, offset 200
// with count 50 is accepted, count 30 is not.
bool PartialFile::WriteBlocks(const void* data, int64_t offset, uint32_t count) {
  if (!haveBitmap_ || offset < 0 || count == 0) return false;
  const uint64_t start = static_cast<uint64_t>(offset);
  const uint64_t size = static_cast<uint64_t>(blockSize_);
  if (start % size != 0 || start > dataSize_ || count > dataSize_ - start) return false;
  if (count % size != 0 && start + count != dataSize_) return false;
  const uint64_t first = start / size;
  const uint64_t last = (start + count - 1) / size;

  // Fetched bytes never replace bytes written here: blocks already present are left alone, and
  // of a partly written block only the gaps are filled.
  bool plain = tracker_ == nullptr || tracker_->Empty();
  // If no block of the range is present and nothing is partly written anywhere, the whole range
  // can go out in one write.
  for (uint64_t block = first; plain && block <= last; ++block) plain = !BitSet(block);
  if (plain) {
    if (!WriteData(data, offset, count)) return false;
    for (uint64_t block = first; block <= last; ++block) SetBit(block);
  } else {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (uint64_t block = first; block <= last; ++block) {
      if (BitSet(block)) continue;
      const uint64_t blockStart = block * size;
      const uint32_t length = BlockLength(block);
      const uint8_t* source = bytes + (blockStart - start);
      const PartialBlockTracker::Intervals* written = tracker_ != nullptr ? tracker_->Find(block) : nullptr;
      if (written == nullptr) {
        if (!WriteData(source, static_cast<int64_t>(blockStart), length)) return false;
      } else {
        // Walks the gaps between the written intervals: in a block of 100 bytes with [20, 40)
        // written, it stores [0, 20) and then [40, 100).
        uint32_t position = 0;
        const PartialBlockTracker::Intervals copy = *written;
        for (const auto& interval : copy) {
          if (interval.first > position &&
              !WriteData(source + position, static_cast<int64_t>(blockStart + position), interval.first - position)) {
            return false;
          }
          position = std::max(position, interval.second);
        }
        if (position < length &&
            !WriteData(source + position, static_cast<int64_t>(blockStart + position), length - position)) {
          return false;
        }
        // A block is either in the tracker or has its bit set, so the entry goes as the bit comes.
        tracker_->Forget(block);
      }
      SetBit(block);
    }
  }
  WidenDirty(first, last);
  // A flush that fails here keeps the dirty range, so a later one tries again.
  if (Time::GetMonotonicMilliseconds() - lastBitmapWrite_ >= kFlushIntervalMs + (start & 0xFFF)) Flush();
  return true;
}

// Returns true only when this write completes the block. The tracker is created on first use, when
// the block size is already settled by loading.
bool PartialFile::AddWritten(uint64_t block, uint32_t from, uint32_t to) {
  if (BitSet(block)) return false;
  if (tracker_ == nullptr) {
    tracker_ = new (Memory::Allocate(sizeof(PartialBlockTracker), 0, __FILE__, __LINE__, "PartialBlockTracker"))
        PartialBlockTracker(dataSize_, blockSize_);
  }
  if (!tracker_->Add(block, from, to)) return false;
  SetBit(block);
  WidenDirty(block, block);
  return true;
}

// Stores any byte range and, unlike WriteBlocks, overwrites blocks already present. The data goes
// out first, so a bit is never set for bytes whose write failed.
bool PartialFile::Write(const void* data, int64_t offset, uint32_t count) {
  if (offset < 0 || static_cast<uint64_t>(offset) > dataSize_ || count > dataSize_ - static_cast<uint64_t>(offset)) {
    return false;
  }
  if (!WriteData(data, offset, count)) return false;
  if (!haveBitmap_ || count == 0) return true;
  const uint64_t size = static_cast<uint64_t>(blockSize_);
  uint64_t position = static_cast<uint64_t>(offset);
  const uint64_t end = position + count;
  // With blocks of 100, writing [150, 350) adds [50, 100) to block 1, all of block 2 and [0, 50)
  // to block 3; block 2 is complete at once.
  while (position < end) {
    const uint64_t block = position / size;
    const uint64_t blockStart = block * size;
    const uint64_t blockEnd = std::min(blockStart + size, end);
    AddWritten(block, static_cast<uint32_t>(position - blockStart), static_cast<uint32_t>(blockEnd - blockStart));
    position = blockEnd;
  }
  return true;
}

// Writes just the bitmap bytes covering the dirty blocks. A lockless store writes nothing but
// still resets the range and the clock.
bool PartialFile::Flush() {
  if (dirtyFirst_ < 0 || dirtyLast_ < 0) return true;
  const uint64_t firstByte = static_cast<uint64_t>(dirtyFirst_) / 8;
  const uint64_t lastByte = static_cast<uint64_t>(dirtyLast_) / 8;
  if (!lockless_ &&
      !WriteAll(dataFile_, bitmap_.Data() + firstByte, static_cast<int64_t>(dataSize_ + firstByte),
                lastByte - firstByte + 1)) {
    return false;
  }
  dirtyFirst_ = dirtyLast_ = -1;
  lastBitmapWrite_ = Time::GetMonotonicMilliseconds();
  return true;
}

void PartialFile::Close() {
  if (!open_) return;
  Flush();
  // Cutting off bitmap and trailer must follow the flush, which would otherwise lengthen the file
  // again. The next load recognizes the complete file by its length.
  if (HasRange(0, static_cast<int64_t>(dataSize_)) && lockFile_ != nullptr && !lockless_) {
    File::SetEndOfFile(dataFile_, static_cast<int64_t>(dataSize_), 0);
  }
  File::Close(dataFile_);
  // Cleared so that the destructor does not close the handle a second time.
  dataFile_ = nullptr;
  open_ = false;
}

bool PartialFile::HasPartlyWrittenBlocks() { return tracker_ != nullptr && !tracker_->Empty(); }

// True only when every block touched by the range is complete. An empty range counts as present
// once there is a bitmap.
bool PartialFile::HasRange(int64_t offset, int64_t count) {
  if (!haveBitmap_) return false;
  if (count <= 0) return true;
  if (offset < 0) return false;
  const uint64_t size = static_cast<uint64_t>(blockSize_);
  const uint64_t first = static_cast<uint64_t>(offset) / size;
  const uint64_t end = static_cast<uint64_t>(offset) + static_cast<uint64_t>(count) - 1;
  // Bytes past the end of the data are never present, even inside the last block.
  if (end < static_cast<uint64_t>(offset) || end >= dataSize_) return false;
  const uint64_t last = end / size;
  if (last >= BlockCount()) return false;
  for (uint64_t block = first; block <= last; ++block) {
    // Whole bytes of the bitmap at once where the range allows.
    if (block % 8 == 0 && last - block >= 7) {
      if (bitmap_.Data()[block / 8] != 0xFF) return false;
      // The loop's own increment adds the eighth. For blocks 5 to 20, 5 to 7 are tested singly, 8
      // to 15 as one byte, and 16 to 20 singly again.
      block += 7;
      continue;
    }
    if (!BitSet(block)) return false;
  }
  return true;
}

// Forgets every block the range touches, even those it covers only in part, and stops at the last
// block. The change reaches the disk with the next flush.
void PartialFile::ClearRange(int64_t offset, int64_t count) {
  if (!haveBitmap_ || count <= 0 || offset < 0) return;
  const uint64_t blocks = BlockCount();
  if (blocks == 0) return;
  const uint64_t size = static_cast<uint64_t>(blockSize_);
  const uint64_t first = static_cast<uint64_t>(offset) / size;
  if (first >= blocks) return;
  const uint64_t end = static_cast<uint64_t>(offset) + static_cast<uint64_t>(count) - 1;
  const uint64_t last = std::min(end < static_cast<uint64_t>(offset) ? blocks - 1 : end / size, blocks - 1);
  for (uint64_t block = first; block <= last; ++block) {
    bitmap_.Data()[block / 8] &= static_cast<uint8_t>(~(1u << (block % 8)));
    // Without this, intervals written earlier would still count towards completing the block.
    if (tracker_ != nullptr) tracker_->Forget(block);
  }
  WidenDirty(first, last);
}

// Compares names with slashes normalized and case ignored. After Close there is no data file, so
// nothing matches.
bool PartialFile::Matches(const char* path, uint64_t size, uint32_t fileVersion) {
  if (path == nullptr || size != dataSize_ || fileVersion != fileVersion_ || dataFile_ == nullptr) return false;
  char slashed[1024];
  String::CopyWithSlashes(path, slashed, sizeof slashed);
  const File::FileInfo* info = File::QueryOpenFileInfo(dataFile_);
  if (info == nullptr || info->name == nullptr) return false;
  char own[1024];
  String::CopyWithSlashes(info->name, own, sizeof own);
  return String::EqualNoCase(slashed, own);
}

// Looks only at the trailer's first four bytes and does not validate the rest. A file no longer
// than a trailer is turned down.
bool PartialFile::HasTrailer(File::StreamRecord* file) {
  int64_t length = 0;
  if (!FileLength(file, &length) || length <= static_cast<int64_t>(kTrailerSize)) return false;
  uint8_t raw[kTrailerSize];
  if (!ReadAll(file, raw, length - kTrailerSize, kTrailerSize)) return false;
  return std::memcmp(raw, kMagic, 4) == 0;
}

}  // namespace Quorvane::Storage
