// The plain handler kinds: entries whose stored bytes are their content.
#include "SectorHandler.h"
#include "StreamRow.h"
#include "Archive.h"
#include "ArchiveSpace.h"
#include "Quorvane/Vakra/EntryFlags.h"
#include "IOStream.h"
#include "VkrErrorHandler.h"

namespace System_Vakra {

namespace {

const FileHandle& ContainerOf(const IOStream* owner) {
  static const FileHandle kNoSource;
  return owner->archive != nullptr ? owner->archive->container : kNoSource;
}

}  // namespace

// ---- reading

VakraReadHandler::VakraReadHandler(IOStream* owner)
    : IOHandler(owner, ContainerOf(owner), owner->entry.dataPosition) {}

bool VakraReadHandler::RawRead(void* buffer, uint64_t offset, uint32_t* count) {
  return IOHandler::Read(buffer, offset, count);
}

bool VakraReadHandler::RawReadExact(void* buffer, uint64_t offset, uint32_t count) {
  uint32_t delivered = count;
  return RawRead(buffer, offset, &delivered) && delivered == count;
}

// The count delivered goes back to the caller, so a container cut short shows as a short read
// instead of bytes that were never read.
bool VakraReadHandler::Read(void* buffer, uint64_t offset, uint32_t* count) {
  const uint32_t wanted = *count;
  if (RawRead(buffer, offset, count)) return true;
  *count = wanted;
  Quorvane::Vakra::VkrErrorHandler* errors = owner_->errorHandler;
  return errors != nullptr && errors->OnReadFailed(owner_, buffer, offset, wanted);
}

uint32_t VakraReadHandler::Clamp(uint32_t count, const IOStream* stream, uint64_t offset) const {
  const uint64_t size = stream->entry.storedSize;
  if (offset >= size) return 0;
  return size - offset < count ? static_cast<uint32_t>(size - offset) : count;
}

// ---- sequential writing

VakraReadWriteHandler::VakraReadWriteHandler(IOStream* owner) : VakraReadHandler(owner) {}

bool VakraReadWriteHandler::Place(uint64_t length) {
  Quorvane::Vakra::Archive* archive = owner_->archive;
  uint64_t position = 0;
  if (archive == nullptr || !Quorvane::Vakra::AllocateAtEnd(archive, length, false, &position)) return false;
  allocated_ = length;
  baseOffset_ = static_cast<int64_t>(position);
  owner_->entry.dataPosition = baseOffset_;
  StoreStreamRow(owner_);
  return true;
}

// The stream's row is the entry's row: whoever changes the entry before it is written (the
// attribute copy of a block copy, a file time) changes it through the stream as well.
bool VakraReadWriteHandler::Write(const void* buffer, uint64_t offset, uint32_t count) {
  Quorvane::Vakra::FileEntry& row = owner_->entry;
  const uint64_t limit = row.storedSize > row.fileSize ? row.storedSize : row.fileSize;
  if (offset != bytesWritten_ || bytesWritten_ > limit || count > limit - bytesWritten_) return false;
  if (baseOffset_ < 0 && !Place(row.storedSize != 0 ? row.storedSize : row.fileSize)) return false;
  const bool written = IOHandler::Write(buffer, bytesWritten_, count);
  bytesWritten_ += count;
  // A block copy writes stored bytes that may be more than the content: the entry is complete
  // only when the stored bytes are too.
  if (bytesWritten_ == row.fileSize && row.storedSize <= bytesWritten_) {
    row.storedSize = bytesWritten_;
    row.flags |= Quorvane::Vakra::kEntryExists;
    StoreStreamRow(owner_);
  }
  return written;
}

bool VakraReadWriteHandler::Finish() {
  Quorvane::Vakra::FileEntry& row = owner_->entry;
  if (bytesWritten_ == 0) {
    // An entry closed before any byte arrived is empty, not a window onto whatever lies at
    // offset 0 of the container.
    row.dataPosition = 0;
    row.fileSize = 0;
    row.storedSize = 0;
    row.flags |= Quorvane::Vakra::kEntryExists;
    StoreStreamRow(owner_);
    return true;
  }
  if (bytesWritten_ != row.fileSize) {
    if (owner_->archive != nullptr && baseOffset_ >= 0 && allocated_ != 0) {
      Quorvane::Vakra::TrimLastAllocation(owner_->archive, static_cast<uint64_t>(baseOffset_), allocated_,
                                          bytesWritten_, false);
    }
    if (bytesWritten_ != row.storedSize) {
      row.fileSize = bytesWritten_;
      row.storedSize = bytesWritten_;
      row.flags |= Quorvane::Vakra::kEntryExists;
      StoreStreamRow(owner_);
    }
  }
  return true;
}

// ---- whole-file writing in place

VakraInPlaceReadWriteHandler::VakraInPlaceReadWriteHandler(IOStream* owner) : VakraReadWriteHandler(owner) {}

bool VakraInPlaceReadWriteHandler::Write(const void* buffer, uint64_t offset, uint32_t count) {
  Quorvane::Vakra::FileEntry& row = owner_->entry;
  if (offset != 0 || count > row.fileSize) return false;
  // The old place holds the old stored size, which a plain entry never has less of than its
  // content; a new content must fit it.
  if (baseOffset_ >= 0 && count > row.storedSize) return false;
  row.storedSize = count;
  row.fileSize = count;
  if (baseOffset_ < 0 && !Place(count)) return false;
  const bool written = IOHandler::Write(buffer, 0, count);
  bytesWritten_ += count;
  if (bytesWritten_ == row.fileSize) {
    row.flags |= Quorvane::Vakra::kEntryExists;
    StoreStreamRow(owner_);
  }
  return written;
}

bool VakraInPlaceReadWriteHandler::Finish() { return true; }

}  // namespace System_Vakra
