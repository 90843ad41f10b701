// Where the bytes of one file of a download live. The piece store writes whole verified pieces
// through these, reads blocks back and asks which ranges are there. Four kinds:
// - loose: written first as "<path>.part", a sequence of records (offset and length, 64-bit
//   little-endian, then the data) in the order they came, and turned into the finished file
//   once every byte is there. A finished file of the right length found at start is used as it
//   is, read-only.
// - streaming: kept in the streaming service's partial-file format.
// - alignment: padding between files; reads as zeros, stores nothing.
// - dummy: a streaming file this user does not want; reads as zeros, stores nothing.
// Failures come back as false. A file is used by one thread at a time (the session's lock).
#pragma once

#include <cstdint>
#include <memory>

#include "Downloader/ProgressCallback.h"
#include "Downloader/ResponseInfo.h"
#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/File.h"

namespace Downloader {

enum StorageKind : int { kStorageStreaming = 0, kStorageAlignment = 1, kStorageLoose = 2, kStorageDummy = 3 };

// The ".part" record header: offset (unsigned) and length (signed), 8 bytes each, little-endian.
inline constexpr uint32_t kPartRecordHeaderSize = 16;
inline constexpr const char* kPartSuffix = ".part";

class StorageFile {
 public:
  virtual ~StorageFile() = default;
  // count bytes at offset; *count comes back as the count done.
  virtual bool Read(uint64_t offset, void* buffer, int32_t* count) = 0;
  virtual bool Write(uint64_t offset, const void* data, int32_t* count) = 0;
  virtual bool IsLoose() const = 0;
  // Every byte of the file is present.
  virtual bool IsFinished() = 0;
  virtual uint64_t GetSize() const = 0;
  // The local path; for alignment and dummy files the path inside the torrent.
  virtual const Quorvane::STL::String& GetPath() const = 0;
  // The path inside the torrent.
  virtual const Quorvane::STL::String& GetName() const = 0;
  virtual bool HasRange(uint64_t offset, uint64_t length) = 0;
  virtual int GetKind() const = 0;
  // The stored bytes of the range failed their check: stop answering for them, so that the next
  // Write of the range stores it anew. Only a loose file in its ".part" stage keeps anything to
  // forget.
  virtual void Forget(uint64_t offset, uint64_t length) {
    (void)offset;
    (void)length;
  }
};

struct StorageFileDeleter {
  void operator()(StorageFile* file) const;
};
using StorageFilePtr = std::unique_ptr<StorageFile, StorageFileDeleter>;

class OpenFileBudget;

// Null on failure. The entry's local path names the file; its folder is made when missing. With
// a budget, the file is open only while the budget leaves room for it.
StorageFilePtr CreateLooseStorageFile(const TorrentFileEntry& entry, ProgressCallback* progress,
                                      OpenFileBudget* budget = nullptr);
StorageFilePtr CreateStreamingStorageFile(const TorrentFileEntry& entry, ProgressCallback* progress);
// Never fail.
StorageFilePtr CreateAlignmentStorageFile(const TorrentFileEntry& entry);
StorageFilePtr CreateDummyStorageFile(const TorrentFileEntry& entry);

// Makes the open file size bytes long, by setting its end or else by writing zeros to it in
// blocks of 128 KiB (each flushed and reported to OnBytes, which may stop it). Closes the file.
// True when it was not stopped and the close succeeded.
bool PreallocateStorageFile(Quorvane::File::StreamRecord* file, uint64_t size, ProgressCallback* progress);

}  // namespace Downloader
