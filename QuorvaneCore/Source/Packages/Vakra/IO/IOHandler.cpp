/*
 * Serves an entry's stored bytes from a source stream by adding a base offset to each requested
 * offset. The owner stream calls plain function pointers, which the constructor sets and which
 * forward to the virtual methods, so a derived handler's overrides run without the stream knowing
 * its type. Reads and writes fail while the base is negative.
 */
#include "IOHandler.h"

#include "IOStream.h"

namespace System_Vakra {

IOHandler::IOHandler(IOStream* owner, const FileHandle& source, int64_t baseOffset)
    : owner_(owner), source_(source), baseOffset_(baseOffset) {
  owner_->readFunction = &CallHandlerRead;
  owner_->writeFunction = &CallHandlerWrite;
}

IOHandler::~IOHandler() = default;

bool IOHandler::Read(void* buffer, uint64_t offset, uint32_t* count) {
  // Checked before the cast below, which would turn a negative base into a huge unsigned offset.
  if (baseOffset_ < 0) return false;
  return IOStream::ReadAt(&source_, buffer, static_cast<uint64_t>(baseOffset_) + offset, *count, count);
}

bool IOHandler::FirstRead(void* buffer, uint64_t offset, uint32_t* count) { return Read(buffer, offset, count); }

bool IOHandler::Write(const void* buffer, uint64_t offset, uint32_t count) {
  if (baseOffset_ < 0) return false;
  return IOStream::WriteAt(&source_, buffer, static_cast<uint64_t>(baseOffset_) + offset, count);
}

bool IOHandler::Finish() { return true; }

uint32_t IOHandler::Clamp(uint32_t count, const IOStream* stream, uint64_t offset) const {
  const uint64_t size = stream->entry.fileSize;
  if (offset >= size) return 0;
  // Comparing size - offset avoids the overflow that offset + count could have, and the test above
  // keeps the subtraction from wrapping. Size 1000, offset 900 and count 200 give 100.
  return size - offset < count ? static_cast<uint32_t>(size - offset) : count;
}

int64_t IOHandler::SyncBase() {
  baseOffset_ = owner_->entry.dataPosition;
  return baseOffset_;
}

bool IOHandler::Grow() { return true; }

void IOHandler::SetSource(const FileHandle& source, int64_t baseOffset) {
  source_ = source;
  baseOffset_ = baseOffset;
}

bool CallHandlerRead(IOHandler* handler, void* buffer, uint64_t offset, uint32_t* count) {
  return handler->Read(buffer, offset, count);
}

bool CallHandlerFirstRead(IOHandler* handler, void* buffer, uint64_t offset, uint32_t* count) {
  return handler->FirstRead(buffer, offset, count);
}

bool CallHandlerWrite(IOHandler* handler, const void* buffer, uint64_t offset, uint32_t count) {
  return handler->Write(buffer, offset, count);
}

}  // namespace System_Vakra
