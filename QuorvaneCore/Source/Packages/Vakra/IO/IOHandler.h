// The handler of an archive entry stream: turns byte ranges of the entry's content into ranges
// of its stored form in a source stream. This base reads and writes the stored bytes as they
// are, at a base offset in the source; the sector handlers derive from it.
#pragma once

#include <cstdint>

#include "Quorvane/Vakra/FileHandle.h"

namespace System_Vakra {

struct IOStream;

class IOHandler {
 public:
  // Takes a reference on the source's stream and points the owner's read and write functions
  // at Read and Write.
  IOHandler(IOStream* owner, const FileHandle& source, int64_t baseOffset);
  virtual ~IOHandler();
  IOHandler(const IOHandler&) = delete;
  IOHandler& operator=(const IOHandler&) = delete;

  // The stored bytes at base + offset; *count in, bytes read out. False while the entry has no
  // place (negative base).
  virtual bool Read(void* buffer, uint64_t offset, uint32_t* count);
  // The first read of a stream; handlers that load something first override it.
  virtual bool FirstRead(void* buffer, uint64_t offset, uint32_t* count);
  virtual bool Write(const void* buffer, uint64_t offset, uint32_t count);
  // Completes what was written; called by Flush and Close.
  virtual bool Finish();
  // The part of count that lies within the content: min(count, file size - offset), at least 0.
  virtual uint32_t Clamp(uint32_t count, const IOStream* stream, uint64_t offset) const;
  // Takes the owner's data offset as the base offset and returns it.
  virtual int64_t SyncBase();
  // Called after the owner's file size grew.
  virtual bool Grow();

  IOStream* Owner() const { return owner_; }
  const FileHandle& Source() const { return source_; }
  int64_t BaseOffset() const { return baseOffset_; }
  // From now on the stored bytes come from another source at another base offset.
  void SetSource(const FileHandle& source, int64_t baseOffset);
  void SetBaseOffset(int64_t baseOffset) { baseOffset_ = baseOffset; }

 protected:
  IOStream* owner_;    // not counted: the owner holds the handler
  FileHandle source_;  // counted
  int64_t baseOffset_;
};

// The read and write functions a stream calls its handler through.
bool CallHandlerRead(IOHandler* handler, void* buffer, uint64_t offset, uint32_t* count);
bool CallHandlerFirstRead(IOHandler* handler, void* buffer, uint64_t offset, uint32_t* count);
bool CallHandlerWrite(IOHandler* handler, const void* buffer, uint64_t offset, uint32_t count);

}  // namespace System_Vakra
