// Reading sectored entries: the offset table and its checksum block, and sectors expanded in the
// caller's buffer. Everything read from the container is checked before it is used.
#include <zlib.h>

#include <cstring>

#include "SectorHandler.h"
#include "Quorvane/Sys/ByteOrder.h"
#include "Quorvane/Sys/Memory.h"
#include "Archive.h"
#include "ArchiveLayout.h"
#include "Quorvane/Vakra/EntryFlags.h"
#include "IOStream.h"
#include "NameHash.h"
#include "TableCipher.h"
#include "VkrErrorHandler.h"
#include "ZComp.h"

namespace System_Vakra {

namespace {

// Offsets are 32-bit, so no table of a readable entry has more entries than this.
constexpr uint64_t kMaxSectors = UINT32_MAX / 4 - 2;
// A partial read needs one sector in memory; a claimed sector larger than this is refused
// rather than allocated.
constexpr uint64_t kMaxCachedSector = 256u << 20;
constexpr uint64_t k4GiB = 1ull << 32;
constexpr uint64_t kUncheckedTableBytes = 64u << 10;

void TableFromLittleEndian(uint32_t* table, uint64_t entries) {
  for (uint64_t i = 0; i < entries; ++i) table[i] = Quorvane::Bytes::LoadLE32(&table[i]);
}

}  // namespace

// ---- sector blocks

SectorBlock::~SectorBlock() { Quorvane::Memory::Free(bytes_); }

void SectorBlock::Reserve(uint32_t capacity) {
  if (capacity <= capacity_ && bytes_ != nullptr) return;
  Quorvane::Memory::Free(bytes_);
  bytes_ = static_cast<uint8_t*>(Quorvane::Memory::Allocate(capacity, 0, "SectorHandler", __LINE__, ""));
  capacity_ = capacity;
  index = -1;
}

// ---- construction

SectorReadHandler::SectorReadHandler(IOStream* owner, uint32_t* inlineTable, uint32_t inlineTableBytes)
    : VakraReadHandler(owner),
      sectorLength_(owner->archive != nullptr ? owner->archive->sectorSize : 0),
      enciphered_(Quorvane::Vakra::IsEnciphered(owner->entry.flags)),
      imploded_(Quorvane::Vakra::IsImploded(owner->entry.flags)),
      inlineTable_(inlineTable),
      inlineTableBytes_(inlineTable != nullptr ? inlineTableBytes : 0) {
  if (enciphered_) fileKey_ = ComputeFileKey();
  // A single unit is read through Read directly; any other entry loads its table on the first
  // read.
  if ((owner->entry.flags & Quorvane::Vakra::kEntrySingleUnit) == 0) owner->readFunction = &CallHandlerFirstRead;
}

uint64_t SectorReadHandler::FileSize() const { return owner_->entry.fileSize; }

uint32_t SectorReadHandler::ContentLength(uint32_t sector) const {
  if (sector + 1 < sectorCount_) return sectorLength_;
  return static_cast<uint32_t>(FileSize() - static_cast<uint64_t>(sector) * sectorLength_);
}

uint32_t* SectorReadHandler::TableWithRoom(uint64_t entries) {
  if (entries * 4 <= inlineTableBytes_) {
    table_ = inlineTable_;
    std::memset(table_, 0, entries * 4);
  } else if (entries <= 3) {
    table_ = unitTable_;
    std::memset(table_, 0, sizeof(unitTable_));
  } else {
    heapTable_.assign(entries, 0);
    table_ = heapTable_.data();
  }
  return table_;
}

uint32_t SectorReadHandler::ComputeFileKey() const {
  const Quorvane::Vakra::Archive* archive = owner_->archive;
  return Quorvane::Vakra::FileKey(owner_->name, owner_->entry.flags,
                                  static_cast<uint64_t>(owner_->entry.dataPosition), FileSize(),
                                  archive != nullptr ? archive->archiveBase : 0);
}

uint32_t SectorReadHandler::Clamp(uint32_t count, const IOStream* stream, uint64_t offset) const {
  return IOHandler::Clamp(count, stream, offset);
}

// ---- the offset table

bool SectorReadHandler::LoadTable() {
  const Quorvane::Vakra::FileEntry& row = owner_->entry;
  Quorvane::Vakra::VkrErrorHandler* errors = owner_->errorHandler;

  if ((row.flags & Quorvane::Vakra::kEntrySingleUnit) != 0) {
    // One piece that is never longer than its content.
    if (row.fileSize > UINT32_MAX || row.storedSize > row.fileSize) return false;
    // The one sector spans the whole file, however large the archive's sectors are.
    if (row.fileSize > sectorLength_) sectorLength_ = static_cast<uint32_t>(row.fileSize);
    sectorCount_ = row.fileSize != 0 ? 1 : 0;
    uint32_t* table = TableWithRoom(3);
    table[1] = table[2] = static_cast<uint32_t>(row.storedSize);
    tableLoaded_ = true;
    return true;
  }

  if (sectorLength_ == 0) return false;
  const uint64_t sectors = Quorvane::Vakra::SectorCount(row.fileSize, sectorLength_);
  if (sectors == 0 || sectors > kMaxSectors) return false;
  // The table must fit the stored bytes before anything is sized from them, and a large one
  // must also fit the container (a small one costs little and its read fails cleanly).
  const uint64_t minimumTable = (sectors + 1) * 4;
  if (minimumTable > row.storedSize) return false;
  if (minimumTable > kUncheckedTableBytes) {
    const uint64_t containerSize = IOStream::GetSize(&source_);
    if (containerSize != UINT64_MAX && (baseOffset_ < 0 || row.storedSize > containerSize ||
                                        static_cast<uint64_t>(baseOffset_) > containerSize - row.storedSize)) {
      return false;
    }
  }

  sectorCount_ = static_cast<uint32_t>(sectors);
  const uint64_t entries = sectors + 2;
  uint32_t* table = TableWithRoom(entries);
  // A table without the checksum entry ends one word early; the extra word then holds the
  // first bytes of sector 0 and is ignored below.
  const auto readBytes = static_cast<uint32_t>(entries * 4 < row.storedSize ? entries * 4 : row.storedSize);
  if (!RawReadExact(table, 0, readBytes) &&
      (errors == nullptr || !errors->OnBadSectorTable(owner_, table, 0, readBytes))) {
    return false;
  }
  if (enciphered_) Quorvane::Vakra::DecipherWords(table, readBytes, fileKey_ - 1);
  TableFromLittleEndian(table, entries);

  if (table[0] < minimumTable) return false;
  const bool boundedByStoredSize = row.storedSize < k4GiB;
  for (uint32_t i = 1; i <= sectorCount_; ++i) {
    if (table[i] <= table[i - 1]) return false;
    if (boundedByStoredSize && table[i] > row.storedSize) return false;
    // Stored bytes are expanded in place behind the content: no sector may be longer stored
    // than it is plain.
    if (table[i] - table[i - 1] > ContentLength(i - 1)) return false;
  }
  if (!LoadChecksums(row.storedSize)) return false;
  tableLoaded_ = true;
  return true;
}

bool SectorReadHandler::LoadChecksums(uint64_t storedSize) {
  checksums_.clear();
  const uint32_t n = sectorCount_;
  const bool tableHasChecksumEntry = table_[0] - 4ull * (n + 1) > 3;
  if (!tableHasChecksumEntry || table_[n] == table_[n + 1]) return true;

  Quorvane::Vakra::VkrErrorHandler* errors = owner_->errorHandler;
  const uint64_t arrayBytes = 4ull * n;
  const uint32_t blockLength = table_[n + 1] - table_[n];
  const bool fits = table_[n + 1] > table_[n] && blockLength <= arrayBytes &&
                    (storedSize >= k4GiB || table_[n + 1] <= storedSize);
  if (fits) {
    checksums_.resize(n);
    size_t produced = arrayBytes;
    if (RawReadExact(checksums_.data(), table_[n], blockLength) &&
        System_ZComp::Decompress(checksums_.data(), &produced, checksums_.data(), blockLength) &&
        produced == arrayBytes) {
      TableFromLittleEndian(checksums_.data(), n);
      return true;
    }
    checksums_.clear();
  }
  // Unreadable or corrupt: the error handler decides whether the entry is read unverified.
  return errors != nullptr && errors->OnBadSectorChecksums(owner_);
}

// ---- sectors

bool SectorReadHandler::SectorVerifies(const uint8_t* stored, uint32_t storedLength, uint32_t sector) const {
  if (checksums_.empty() || checksums_[sector] == 0) return true;
  uint32_t sum = static_cast<uint32_t>(adler32(0, stored, storedLength));
  if (sum == 0) sum = 0xFFFFFFFF;
  return sum == checksums_[sector];
}

bool SectorReadHandler::ExpandSector(const uint8_t* stored, uint8_t* destination, uint32_t storedLength,
                                     uint32_t contentLength) const {
  if (storedLength == contentLength) {
    // Stored as it is; the bytes may overlap their destination.
    if (stored != destination) std::memmove(destination, stored, contentLength);
    return true;
  }
  size_t produced = contentLength;
  const bool decoded = imploded_ ? System_ZComp::DecompressImploded(destination, &produced, stored, storedLength)
                                 : System_ZComp::Decompress(destination, &produced, stored, storedLength);
  return decoded && produced == contentLength;
}

bool SectorReadHandler::ReadSectors(uint64_t offset, uint64_t length, uint8_t* destination) {
  Quorvane::Vakra::VkrErrorHandler* errors = owner_->errorHandler;
  const auto first = static_cast<uint32_t>(offset / sectorLength_);
  const auto last = static_cast<uint32_t>((offset + length - 1) / sectorLength_);
  const uint32_t storedStart = table_[first];
  const uint32_t storedLength = table_[last + 1] - storedStart;
  const uint64_t total = ContentLength(last) + static_cast<uint64_t>(last - first) * sectorLength_;
  // The table check guarantees storedLength <= total, so the stored bytes fit behind the
  // content and each expansion ends before the stored bytes it has not read yet.
  uint8_t* stored = destination + (total - storedLength);
  if (!RawReadExact(stored, storedStart, storedLength) &&
      (errors == nullptr || !errors->OnReadFailed(owner_, stored, storedStart, storedLength))) {
    return false;
  }
  for (uint32_t sector = first; sector <= last; ++sector) {
    uint8_t* sectorBytes = stored + (table_[sector] - storedStart);
    uint8_t* content = destination + static_cast<uint64_t>(sector - first) * sectorLength_;
    const uint32_t sectorStored = table_[sector + 1] - table_[sector];
    if (enciphered_) Quorvane::Vakra::DecipherWords(sectorBytes, sectorStored, fileKey_ + sector);
    // A sector the error handler accepts goes on unverified.
    const bool accepted = SectorVerifies(sectorBytes, sectorStored, sector) ||
                          (errors != nullptr && errors->OnBadSector(sector));
    if (!accepted) return false;
    if (!ExpandSector(sectorBytes, content, sectorStored, ContentLength(sector)) &&
        (errors == nullptr || !errors->OnBadSector(sector))) {
      return false;
    }
  }
  return true;
}

bool SectorReadHandler::CacheSector(uint32_t sector) {
  if (sectorBuffer_.index == sector) return true;
  const uint64_t largest = FileSize() < sectorLength_ ? FileSize() : sectorLength_;
  if (largest > kMaxCachedSector) return false;
  sectorBuffer_.Reserve(static_cast<uint32_t>(largest));
  sectorBuffer_.index = -1;
  if (!ReadSectors(static_cast<uint64_t>(sector) * sectorLength_, ContentLength(sector), sectorBuffer_.Bytes())) {
    return false;
  }
  sectorBuffer_.index = sector;
  return true;
}

bool SectorReadHandler::FirstRead(void* buffer, uint64_t offset, uint32_t* count) {
  return Read(buffer, offset, count);
}

bool SectorReadHandler::Read(void* buffer, uint64_t offset, uint32_t* count) {
  if (!tableLoaded_) {
    if (!LoadTable()) {
      owner_->readFunction = &CallHandlerFirstRead;
      return false;
    }
    owner_->readFunction = &CallHandlerRead;
  }
  const uint64_t length = *count;
  const uint64_t end = offset + length;
  if (length == 0) return true;
  if (sectorLength_ == 0 || end > FileSize()) return false;
  const uint32_t l = sectorLength_;
  const bool endAligned = end == FileSize() || end % l == 0;
  auto* out = static_cast<uint8_t*>(buffer);
  if (offset % l == 0 && endAligned) return ReadSectors(offset, length, out);

  uint64_t position = offset;
  uint64_t remaining = length;
  // Head: the rest of a sector the read starts inside.
  if (const uint64_t within = position % l; within != 0) {
    const auto sector = static_cast<uint32_t>(position / l);
    if (!CacheSector(sector)) return false;
    const uint64_t available = ContentLength(sector) - within;
    const uint64_t n = available < remaining ? available : remaining;
    std::memcpy(out, sectorBuffer_.Bytes() + within, n);
    out += n;
    position += n;
    remaining -= n;
  }
  // Middle: whole sectors straight into the caller's buffer.
  if (remaining >= l) {
    const uint64_t n = endAligned ? remaining : remaining - remaining % l;
    if (!ReadSectors(position, n, out)) return false;
    out += n;
    position += n;
    remaining -= n;
  }
  // Tail: the start of the sector the read ends inside.
  if (remaining > 0) {
    const auto sector = static_cast<uint32_t>(position / l);
    if (!CacheSector(sector)) return false;
    std::memcpy(out, sectorBuffer_.Bytes(), remaining);
  }
  return true;
}

}  // namespace System_Vakra
