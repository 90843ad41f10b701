// The handler family of archive entries. The plain kinds read and write the stored bytes as the
// content; the sector kinds cut the content into sectors that are compressed or imploded,
// optionally enciphered and checksummed, behind an offset table (or hold it as one single unit).
// Each kind reads; the read/write kinds also write sequentially while an entry is created, the
// in-place kinds rewrite an entry whole in its place. The entry unit builds one per stream
// (EntryHandlers.h) and destroys it when the stream closes.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "IOHandler.h"
#include "ZComp.h"

namespace System_Vakra {

// ---- plain kinds

// The stored bytes of the entry, read as they are from the archive's container at the entry's
// data offset. A failed read is offered to the error handler.
class VakraReadHandler : public IOHandler {
 public:
  explicit VakraReadHandler(IOStream* owner);

  bool Read(void* buffer, uint64_t offset, uint32_t* count) override;
  // At most stored size - offset.
  uint32_t Clamp(uint32_t count, const IOStream* stream, uint64_t offset) const override;

 protected:
  // The stored bytes at base + offset; *count in, bytes delivered out.
  bool RawRead(void* buffer, uint64_t offset, uint32_t* count);
  // True only when every byte asked for was delivered.
  bool RawReadExact(void* buffer, uint64_t offset, uint32_t count);
};

// Sequential writing of an entry stored as it is: space of the known size is allocated at the
// archive's data end on the first write.
class VakraReadWriteHandler : public VakraReadHandler {
 public:
  explicit VakraReadWriteHandler(IOStream* owner);

  bool Write(const void* buffer, uint64_t offset, uint32_t count) override;
  // Records what was written: an entry that stops short becomes as long as its bytes.
  bool Finish() override;

 protected:
  // Takes length bytes at the data end as the entry's place and stores the row.
  bool Place(uint64_t length);

  uint64_t bytesWritten_ = 0;
  uint64_t allocated_ = 0;  // the length Place took
};

// The whole content written at once over the entry's place (or a new one).
class VakraInPlaceReadWriteHandler : public VakraReadWriteHandler {
 public:
  explicit VakraInPlaceReadWriteHandler(IOStream* owner);

  bool Write(const void* buffer, uint64_t offset, uint32_t count) override;
  bool Finish() override;
};

// ---- sector kinds

// One sector's content held in memory: the sector last read (index >= 0), or the unfinished
// sector of a write (index -1; a handler does not read while it writes).
class SectorBlock {
 public:
  SectorBlock() = default;
  ~SectorBlock();
  SectorBlock(const SectorBlock&) = delete;
  SectorBlock& operator=(const SectorBlock&) = delete;

  // Room for capacity bytes; the contents are undefined after the first call.
  void Reserve(uint32_t capacity);
  uint8_t* Bytes() const { return bytes_; }

  int64_t index = -1;  // the sector held, -1 when none

 private:
  uint8_t* bytes_ = nullptr;
  uint32_t capacity_ = 0;
};

class SectorReadHandler : public VakraReadHandler {
 public:
  // inlineTable: the stream's sector table area (null when it has none) and its size in bytes.
  SectorReadHandler(IOStream* owner, uint32_t* inlineTable, uint32_t inlineTableBytes);

  bool Read(void* buffer, uint64_t offset, uint32_t* count) override;
  // Loads the offset table first.
  bool FirstRead(void* buffer, uint64_t offset, uint32_t* count) override;
  uint32_t Clamp(uint32_t count, const IOStream* stream, uint64_t offset) const override;

 protected:
  uint64_t FileSize() const;
  uint32_t ContentLength(uint32_t sector) const;
  // A zeroed table of entries words: the inline area when it is large enough, else the heap.
  uint32_t* TableWithRoom(uint64_t entries);
  // The key of an enciphered entry from its name, flags, place and size.
  uint32_t ComputeFileKey() const;

  bool LoadTable();
  bool LoadChecksums(uint64_t storedSize);
  // length content bytes from offset (a whole number of sectors, or up to the end) into
  // destination: one raw read of their stored bytes into the end of destination, then each
  // sector expanded in place, front to back.
  bool ReadSectors(uint64_t offset, uint64_t length, uint8_t* destination);
  // The sector's stored bytes (deciphered) against its recorded Adler-32, when it has one.
  bool SectorVerifies(const uint8_t* stored, uint32_t storedLength, uint32_t sector) const;
  // Decompresses or explodes a sector, or moves it when it is stored as it is.
  bool ExpandSector(const uint8_t* stored, uint8_t* destination, uint32_t storedLength,
                    uint32_t contentLength) const;
  // Makes the sector buffer hold the sector.
  bool CacheSector(uint32_t sector);

  uint32_t sectorLength_;
  uint32_t fileKey_ = 0;
  uint32_t sectorCount_ = 0;
  bool enciphered_;
  bool imploded_;       // sectors have no type byte and are exploded
  bool tableLoaded_ = false;
  uint32_t* table_ = nullptr;  // sectorCount_ + 2 entries once loaded or planned
  uint32_t* inlineTable_;
  uint32_t inlineTableBytes_;
  uint32_t unitTable_[3] = {};  // the table of a single unit
  Quorvane::STL::Vector<uint32_t> heapTable_;
  Quorvane::STL::Vector<uint32_t> checksums_;  // Adler-32 per sector, 0 for none; empty without a block
  SectorBlock sectorBuffer_;
};

class SectorReadWriteHandler : public SectorReadHandler {
 public:
  SectorReadWriteHandler(IOStream* owner, uint32_t* inlineTable, uint32_t inlineTableBytes);
  ~SectorReadWriteHandler() override;

  // What was written, once the entry is complete; nothing while it is being written.
  bool Read(void* buffer, uint64_t offset, uint32_t* count) override;
  // Sequential: at the bytes written so far and within the file size. The write that reaches
  // the file size completes the entry.
  bool Write(const void* buffer, uint64_t offset, uint32_t count) override;
  bool Finish() override;
  // False once anything was written.
  bool Grow() override;

 protected:
  // Lays out the table for the file size: two or more sectors behind an offset table with a
  // checksum entry, otherwise one single unit.
  bool PlanTable();
  // After the file size shrank: the sector count (or the whole plan, while nothing is stored)
  // and a key that depends on the size follow it. Plans the table on the first write.
  bool FollowFileSize();
  // Compresses and writes count whole sectors from content (sector first at content), in
  // batches of one raw write each.
  bool CompressSectors(const uint8_t* content, uint32_t first, uint32_t count);
  // Compresses count sectors into the scratch; produced: the bytes used.
  bool CompressBatch(const uint8_t* content, uint32_t first, uint32_t count, uint64_t* produced);
  // Places the entry when needed, enciphers the batch and writes it.
  bool WriteBatch(uint32_t first, uint32_t count, uint64_t produced);
  // The checksum block of the first sectors entries, compressed into the scratch at offset.
  bool PrepareChecksumBlock(uint32_t sectors, size_t offset, size_t* length);
  bool WriteChecksums(uint32_t sectors);
  // The checksum block, the offset table, then the row and the placement bookkeeping.
  bool Complete();
  bool RawWrite(const void* buffer, uint64_t offset, uint32_t count);
  // Gives an entry without a place the archive's data end on its first raw write, where it
  // grows until Complete commits it.
  bool EnsurePlaced();
  // The key for enciphering, known once the entry has its place.
  uint32_t KeyForWriting();
  // Sectors written under a key that depends on the file size, enciphered again after the
  // size changed.
  bool Rekey(uint32_t oldKey, uint32_t newKey, uint32_t sectors);
  // Within the stored size the entry had when it was opened (in-place kind).
  bool FitsPlace(uint64_t end) const;
  // Commits the entry's growth at the data end, when it holds it.
  void ReleaseGrowth(uint64_t storedSize);

  uint64_t bytesWritten_ = 0;
  uint64_t declaredFileSize_;  // what the creator reserved
  uint64_t placeLimit_;        // the stored size at open: the room of an in-place rewrite
  uint64_t placedExtent_ = 0;  // end of the furthest raw write
  Quorvane::STL::Vector<System_ZComp::Method> types_;
  Quorvane::STL::Vector<uint8_t> scratch_;
  bool inPlace_ = false;
  bool planned_ = false;
  bool completed_ = false;
  bool keyReady_ = false;
};

class SectorInPlaceReadWriteHandler : public SectorReadWriteHandler {
 public:
  SectorInPlaceReadWriteHandler(IOStream* owner, uint32_t* inlineTable, uint32_t inlineTableBytes);

  // The whole content at once, over the entry's stored bytes; fails when it does not fit them.
  bool Write(const void* buffer, uint64_t offset, uint32_t count) override;
  bool Finish() override;
};

}  // namespace System_Vakra
