// Writing sectored entries: sequentially while an entry is created, or whole in its place.
#include <zlib.h>

#include <cstring>

#include "SectorHandler.h"
#include "StreamRow.h"
#include "Quorvane/Sys/ByteOrder.h"
#include "Archive.h"
#include "ArchiveLayout.h"
#include "ArchiveSpace.h"
#include "Quorvane/Vakra/EntryFlags.h"
#include "IOStream.h"
#include "TableCipher.h"

namespace System_Vakra {

namespace {

// Sectors compressed into one scratch buffer and written with one raw write.
constexpr uint64_t kBatchBytes = 4u << 20;
constexpr uint64_t kMaxSectors = UINT32_MAX / 4 - 2;
constexpr uint64_t k4GiB = 1ull << 32;
constexpr uint32_t kNoChecksum = 0;
constexpr uint32_t kZeroChecksum = 0xFFFFFFFF;  // an Adler-32 of 0, which would read as "none"

uint32_t SectorChecksum(const uint8_t* bytes, size_t length) {
  const auto sum = static_cast<uint32_t>(adler32(0, bytes, static_cast<uInt>(length)));
  return sum == kNoChecksum ? kZeroChecksum : sum;
}

template <typename T>
void GrowTo(Quorvane::STL::Vector<T>& vector, size_t size) {
  if (vector.size() < size) vector.resize(size);
}

}  // namespace

SectorReadWriteHandler::SectorReadWriteHandler(IOStream* owner, uint32_t* inlineTable, uint32_t inlineTableBytes)
    : SectorReadHandler(owner, inlineTable, inlineTableBytes),
      declaredFileSize_(owner->entry.fileSize),
      placeLimit_(owner->entry.storedSize) {
  sectorLength_ = owner->archive != nullptr ? owner->archive->sectorSize : 0;
  // Imploded entries have no type byte and nothing here implodes: their sectors are stored as
  // they are, which an imploded entry may always hold.
  if (!imploded_) {
    if (owner->archive != nullptr) {
      for (const Quorvane::Vakra::CompressionPair& pair : owner->archive->compressionTypes) {
        types_.push_back({pair.type, pair.parameter});
      }
    }
    if (types_.empty()) types_.push_back({System_ZComp::kTypeZlib, 0});
  }
}

SectorReadWriteHandler::~SectorReadWriteHandler() { ReleaseGrowth(placedExtent_); }

void SectorReadWriteHandler::ReleaseGrowth(uint64_t storedSize) {
  if (owner_->archive != nullptr) {
    Quorvane::Vakra::CommitStreamedFile(owner_->archive, owner_, storedSize, declaredFileSize_);
  }
}

bool SectorReadWriteHandler::Read(void* buffer, uint64_t offset, uint32_t* count) {
  // The table in memory is being built; reading would replace it with what is on disk.
  if (planned_ && !completed_) return false;
  return SectorReadHandler::Read(buffer, offset, count);
}

// ---- planning and placement

bool SectorReadWriteHandler::PlanTable() {
  if (sectorLength_ == 0) return false;
  uint32_t& flags = owner_->entry.flags;
  const uint64_t sectors = Quorvane::Vakra::SectorCount(FileSize(), sectorLength_);
  checksums_.clear();
  if (sectors >= 2) {
    if (sectors > kMaxSectors) return false;
    sectorCount_ = static_cast<uint32_t>(sectors);
    TableWithRoom(sectors + 2);
    table_[0] = static_cast<uint32_t>(sectors * 4 + 8);
    // Written as sectors, so not a single unit, whatever the creator asked for; the table has
    // the checksum entry.
    flags = (flags & ~Quorvane::Vakra::kEntrySingleUnit) | Quorvane::Vakra::kEntrySectorChecksums;
  } else {
    sectorCount_ = static_cast<uint32_t>(sectors);
    TableWithRoom(3);
    table_[0] = 0;
    flags = (flags | Quorvane::Vakra::kEntrySingleUnit) & ~Quorvane::Vakra::kEntrySectorChecksums;
    owner_->readFunction = &CallHandlerRead;
  }
  tableLoaded_ = false;
  sectorBuffer_.index = -1;
  planned_ = true;
  return true;
}

bool SectorReadWriteHandler::FollowFileSize() {
  if (!planned_) return PlanTable();
  // A key that depends on the file size changes with it: what is stored already is enciphered
  // again under the new one.
  if (enciphered_ && keyReady_ && (owner_->entry.flags & Quorvane::Vakra::kEntryKeyAdjusted) != 0) {
    const uint32_t oldKey = fileKey_;
    keyReady_ = false;
    const uint32_t newKey = KeyForWriting();
    if (newKey != oldKey && !Rekey(oldKey, newKey, static_cast<uint32_t>(bytesWritten_ / sectorLength_))) {
      return false;
    }
  }
  const uint64_t sectors = Quorvane::Vakra::SectorCount(FileSize(), sectorLength_);
  if (sectors == sectorCount_) return true;
  if (sectors > sectorCount_) return false;
  if (placedExtent_ == 0) {
    // Nothing is stored yet (the bytes so far wait in the sector buffer): lay the table out
    // again, as a single unit when the entry now fits one sector.
    planned_ = false;
    return PlanTable();
  }
  // The sectors already stored sit behind the longer table, whose first offset stays.
  sectorCount_ = static_cast<uint32_t>(sectors);
  return true;
}

// An entry under the MD5-block unit, or given a raw source, already has a base (0 in its
// inner stream); whoever placed it there holds the growth, and Complete commits it the same way.
bool SectorReadWriteHandler::EnsurePlaced() {
  if (baseOffset_ >= 0) return true;
  Quorvane::Vakra::Archive* archive = owner_->archive;
  uint64_t position = 0;
  if (archive == nullptr || !Quorvane::Vakra::BeginGrowingEntry(archive, owner_, &position)) return false;
  baseOffset_ = static_cast<int64_t>(position);
  owner_->entry.dataPosition = baseOffset_;
  return true;
}

bool SectorReadWriteHandler::RawWrite(const void* buffer, uint64_t offset, uint32_t count) {
  if (!EnsurePlaced()) return false;
  if (offset + count > placedExtent_) placedExtent_ = offset + count;
  return IOStream::WriteAt(&source_, buffer, static_cast<uint64_t>(baseOffset_) + offset, count);
}

uint32_t SectorReadWriteHandler::KeyForWriting() {
  if (!keyReady_) {
    fileKey_ = ComputeFileKey();
    keyReady_ = true;
  }
  return fileKey_;
}

bool SectorReadWriteHandler::FitsPlace(uint64_t end) const {
  return !inPlace_ || placeLimit_ >= k4GiB || end <= placeLimit_;
}

// ---- sectors

bool SectorReadWriteHandler::CompressBatch(const uint8_t* content, uint32_t first, uint32_t count,
                                           uint64_t* produced) {
  if (static_cast<uint64_t>(first) + count > sectorCount_) return false;
  const uint32_t l = sectorLength_;
  GrowTo(scratch_, static_cast<size_t>(count) * l);
  uint64_t used = 0;
  for (uint32_t i = first; i < first + count; ++i) {
    uint8_t* out = scratch_.data() + used;
    size_t length = scratch_.size() - used;
    uint8_t needsChecksum = 0;
    if (!System_ZComp::Compress(out, &length, &needsChecksum, content + static_cast<uint64_t>(i - first) * l,
                                ContentLength(i), types_.size(), types_.data())) {
      return false;
    }
    const uint64_t next = static_cast<uint64_t>(table_[i]) + length;
    if (next > UINT32_MAX) return false;
    table_[i + 1] = static_cast<uint32_t>(next);
    // Sectors whose stored form checks nothing itself get a checksum.
    if (needsChecksum != 0 && sectorCount_ > 1) {
      if (checksums_.empty()) checksums_.assign(sectorCount_, kNoChecksum);
      checksums_[i] = SectorChecksum(out, length);
    }
    used += length;
  }
  *produced = used;
  return true;
}

bool SectorReadWriteHandler::WriteBatch(uint32_t first, uint32_t count, uint64_t produced) {
  if (count == 0) return true;
  if (!EnsurePlaced()) return false;
  if (enciphered_) {
    const uint32_t key = KeyForWriting();
    for (uint32_t i = first; i < first + count; ++i) {
      Quorvane::Vakra::EncipherWords(scratch_.data() + (table_[i] - table_[first]), table_[i + 1] - table_[i], key + i);
    }
  }
  return RawWrite(scratch_.data(), table_[first], static_cast<uint32_t>(produced));
}

bool SectorReadWriteHandler::CompressSectors(const uint8_t* content, uint32_t first, uint32_t count) {
  const uint64_t perBatch = kBatchBytes / sectorLength_ != 0 ? kBatchBytes / sectorLength_ : 1;
  for (uint32_t done = 0; done < count;) {
    const auto n = static_cast<uint32_t>(count - done < perBatch ? count - done : perBatch);
    const uint32_t start = first + done;
    uint64_t produced = 0;
    if (!CompressBatch(content + static_cast<uint64_t>(done) * sectorLength_, start, n, &produced) ||
        !FitsPlace(table_[start + n]) || !WriteBatch(start, n, produced)) {
      return false;
    }
    done += n;
  }
  return true;
}

// The checksum block is never enciphered: it is read before any sector key applies.
bool SectorReadWriteHandler::PrepareChecksumBlock(uint32_t sectors, size_t offset, size_t* length) {
  const size_t bytes = static_cast<size_t>(sectors) * 4;
  GrowTo(scratch_, offset + bytes);
  uint8_t* block = scratch_.data() + offset;
  for (uint32_t i = 0; i < sectors; ++i) Quorvane::Bytes::StoreLE32(block + 4 * i, checksums_[i]);
  const System_ZComp::Method sparse{System_ZComp::kTypeSparse, 0};
  *length = bytes;
  return System_ZComp::Compress(block, length, nullptr, block, bytes, 1, &sparse);
}

bool SectorReadWriteHandler::WriteChecksums(uint32_t sectors) {
  table_[sectors + 1] = table_[sectors];
  if (checksums_.empty() || sectors <= 1) return true;
  size_t length = 0;
  if (!PrepareChecksumBlock(sectors, 0, &length)) return false;
  const uint64_t end = static_cast<uint64_t>(table_[sectors]) + length;
  if (end > UINT32_MAX || !FitsPlace(end)) return false;
  if (!RawWrite(scratch_.data(), table_[sectors], static_cast<uint32_t>(length))) return false;
  table_[sectors + 1] = static_cast<uint32_t>(end);
  return true;
}

bool SectorReadWriteHandler::Complete() {
  Quorvane::Vakra::FileEntry& row = owner_->entry;
  const uint32_t sectors = sectorCount_;
  bool ok = WriteChecksums(sectors);
  if (ok && (row.flags & Quorvane::Vakra::kEntrySingleUnit) == 0 && sectors >= 1) {
    const uint64_t entries = static_cast<uint64_t>(sectors) + 2;
    GrowTo(scratch_, entries * 4);
    for (uint64_t i = 0; i < entries; ++i) Quorvane::Bytes::StoreLE32(scratch_.data() + 4 * i, table_[i]);
    if (enciphered_) Quorvane::Vakra::EncipherWords(scratch_.data(), entries * 4, KeyForWriting() - 1);
    ok = RawWrite(scratch_.data(), 0, static_cast<uint32_t>(entries * 4));
  }
  const uint64_t stored = table_[sectors + 1];
  completed_ = true;
  // The growth ends before the row is stored: storing takes the archive's lock, which a thread
  // waiting for the data end may hold.
  if (inPlace_ && !ok) {
    ReleaseGrowth(placedExtent_);
    return false;
  }
  row.storedSize = stored;
  row.flags |= Quorvane::Vakra::kEntryExists;
  ReleaseGrowth(stored > placedExtent_ ? stored : placedExtent_);
  StoreStreamRow(owner_);
  return ok;
}

bool SectorReadWriteHandler::Rekey(uint32_t oldKey, uint32_t newKey, uint32_t sectors) {
  for (uint32_t i = 0; i < sectors; ++i) {
    const uint32_t length = table_[i + 1] - table_[i];
    GrowTo(scratch_, length);
    if (!RawReadExact(scratch_.data(), table_[i], length)) return false;
    Quorvane::Vakra::DecipherWords(scratch_.data(), length, oldKey + i);
    Quorvane::Vakra::EncipherWords(scratch_.data(), length, newKey + i);
    if (!RawWrite(scratch_.data(), table_[i], length)) return false;
  }
  return true;
}

// ---- sequential writing

bool SectorReadWriteHandler::Write(const void* buffer, uint64_t offset, uint32_t count) {
  if (completed_) return count == 0 && offset == bytesWritten_;
  const uint64_t written = bytesWritten_;
  const uint64_t size = FileSize();
  if (offset != written || written > size || count > size - written) return false;
  if (!FollowFileSize()) return false;
  const bool ends = written + count == size;
  const uint32_t l = sectorLength_;
  const auto* in = static_cast<const uint8_t*>(buffer);
  uint64_t rest = count;
  bool ok = true;

  // Bytes waiting for their sector: append, or fill the sector and write it.
  if (const uint32_t waiting = static_cast<uint32_t>(written % l); waiting != 0) {
    if (waiting + rest < l && !ends) {
      std::memcpy(sectorBuffer_.Bytes() + waiting, in, rest);
      bytesWritten_ += count;
      return true;
    }
    const uint64_t take = l - waiting < rest ? l - waiting : rest;
    std::memcpy(sectorBuffer_.Bytes() + waiting, in, take);
    in += take;
    rest -= take;
    ok = CompressSectors(sectorBuffer_.Bytes(), static_cast<uint32_t>(written / l), 1);
  }
  // Whole sectors straight from the caller's buffer, the short last one included.
  if (ok && (rest >= l || (ends && rest > 0))) {
    const uint64_t sectors = rest / l + (ends && rest % l != 0 ? 1 : 0);
    const auto next = static_cast<uint32_t>((written + count - rest) / l);
    ok = CompressSectors(in, next, static_cast<uint32_t>(sectors));
    const uint64_t used = sectors * l < rest ? sectors * l : rest;
    in += used;
    rest -= used;
  }
  // The start of the next sector waits for more.
  if (ok && rest > 0) {
    sectorBuffer_.Reserve(l);
    std::memcpy(sectorBuffer_.Bytes(), in, rest);
  }
  bytesWritten_ += count;
  if (!ends) return ok;
  const bool completed = Complete();
  return ok && completed;
}

bool SectorReadWriteHandler::Finish() {
  if (completed_) return true;
  Quorvane::Vakra::FileEntry& row = owner_->entry;
  const uint64_t written = bytesWritten_;
  if (written == row.fileSize && planned_) return Complete();
  if (written == 0) {
    // Closed before any byte arrived: an empty entry.
    row.fileSize = 0;
    row.dataPosition = 0;
    planned_ = false;
    return PlanTable() && Complete();
  }

  // Stopped short: the entry becomes as long as what was written.
  row.fileSize = written;
  const uint32_t l = sectorLength_;
  bool ok = FollowFileSize();
  if (ok && written % l != 0) ok = CompressSectors(sectorBuffer_.Bytes(), static_cast<uint32_t>(written / l), 1);
  const bool completed = Complete();
  return ok && completed;
}

bool SectorReadWriteHandler::Grow() {
  if (bytesWritten_ != 0 || completed_) return false;
  if (!planned_) return true;
  planned_ = false;
  return PlanTable();
}

// ---- whole-file writing in place

SectorInPlaceReadWriteHandler::SectorInPlaceReadWriteHandler(IOStream* owner, uint32_t* inlineTable,
                                                             uint32_t inlineTableBytes)
    : SectorReadWriteHandler(owner, inlineTable, inlineTableBytes) {
  inPlace_ = true;
}

// Everything is compressed and measured before the first byte goes out, so a content that does
// not fit leaves the old one intact.
bool SectorInPlaceReadWriteHandler::Write(const void* buffer, uint64_t offset, uint32_t count) {
  Quorvane::Vakra::FileEntry& row = owner_->entry;
  if (offset != 0 || count > row.fileSize) return false;
  row.fileSize = count;
  planned_ = false;
  completed_ = false;
  if (!PlanTable()) return false;
  const uint32_t sectors = sectorCount_;
  uint64_t produced = 0;
  size_t checksumLength = 0;
  bool ok = CompressBatch(static_cast<const uint8_t*>(buffer), 0, sectors, &produced) && FitsPlace(table_[sectors]);
  if (ok && !checksums_.empty() && sectors > 1) {
    ok = PrepareChecksumBlock(sectors, produced, &checksumLength) &&
         FitsPlace(static_cast<uint64_t>(table_[sectors]) + checksumLength);
  }
  ok = ok && WriteBatch(0, sectors, produced);
  bytesWritten_ += count;
  if (!ok) {
    completed_ = true;
    ReleaseGrowth(placedExtent_);
    return false;
  }
  return Complete();
}

bool SectorInPlaceReadWriteHandler::Finish() {
  // Opened in place and closed without a rewrite: the entry stays as it was.
  if (bytesWritten_ == 0) return true;
  return SectorReadWriteHandler::Finish();
}

}  // namespace System_Vakra
