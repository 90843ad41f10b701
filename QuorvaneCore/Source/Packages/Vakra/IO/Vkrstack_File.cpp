// The file unit: a plain file through the file API.
#include "VkrstackUnits.h"
#include "IOStream.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/FileLayer.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/String.h"

namespace System_Vakra {

namespace {

namespace File = Quorvane::File;

bool FileOpen(const IOUnit*, IORequest* request) {
  const char* path = request->secondPath != nullptr ? request->secondPath : request->path;
  File::StreamRecord* file = nullptr;
  if (path == nullptr || !File::Open(path, request->openFlags, &file)) return false;
  IOStream* stream = request->stream;
  stream->file = file;
  File::FileInfo info{};
  if (File::GetFileInfoForHandle(file, &info) && info.size >= 0) {
    stream->entry.storedSize = static_cast<uint64_t>(info.size);
    stream->entry.fileSize = static_cast<uint64_t>(info.size);
  }
  stream->name = Quorvane::String::Duplicate(path);
  stream->position = 0;
  return true;
}

bool FileClose(const IOUnit*, IORequest* request) {
  IOStream* stream = request->stream;
  Quorvane::Memory::Free(stream->name);
  stream->name = nullptr;
  if (stream->file == nullptr) return true;
  const bool closed = File::Close(stream->file);
  if (closed) stream->file = nullptr;
  return closed;
}

// The file API reads a negative offset as "the current position"; a request never means that.
bool FileReadAt(const IOUnit*, IORequest* request) {
  IOStream* stream = request->stream;
  if (stream->file == nullptr || request->offset < 0) return false;
  return File::ReadAt(stream->file, request->buffer, request->offset, &request->count, 0);
}

bool FileWriteAt(const IOUnit*, IORequest* request) {
  IOStream* stream = request->stream;
  if (stream->file == nullptr || request->offset < 0) return false;
  return File::WriteAt(stream->file, request->buffer, request->offset, &request->count, 0);
}

bool FileFlush(const IOUnit*, IORequest* request) {
  return request->stream->file != nullptr && File::Flush(request->stream->file);
}

bool FileGetSize(const IOUnit*, IORequest* request) {
  if (request->stream->file == nullptr) return false;
  // A copy taken under the record's lock: a write or a size query on another thread refreshes
  // the record's own information meanwhile.
  File::FileInfo info{};
  if (!File::GetFileInfoForHandle(request->stream->file, &info) || info.size < 0) return false;
  request->size = static_cast<uint64_t>(info.size);
  return true;
}

bool FileSetSize(const IOUnit*, IORequest* request) {
  if (request->stream->file == nullptr || request->size > static_cast<uint64_t>(INT64_MAX)) return false;
  return File::SetEndOfFile(request->stream->file, static_cast<int64_t>(request->size), 0);
}

bool FileSetPosition(const IOUnit*, IORequest* request) {
  return request->stream->file != nullptr && File::SetPosition(request->stream->file, request->offset, 0);
}

// Opens the same path with the same flags again, for example after the file was replaced
// underneath. On failure the stream has no file and later requests fail.
bool FileReopen(const IOUnit*, IORequest* request) {
  IOStream* stream = request->stream;
  if (stream->file == nullptr) return false;
  char* path = Quorvane::String::Duplicate(stream->file->name);
  const uint32_t flags = stream->file->openFlags;
  File::Close(stream->file);
  stream->file = nullptr;
  File::StreamRecord* file = nullptr;
  const bool opened = path != nullptr && File::Open(path, flags, &file);
  if (opened) stream->file = file;
  Quorvane::Memory::Free(path);
  return opened;
}

}  // namespace

const IOUnit kFileUnit = MakeUnit(UnitBit::kFile, {.open = FileOpen,
                                                   .close = FileClose,
                                                   .readAt = FileReadAt,
                                                   .writeAt = FileWriteAt,
                                                   .flush = FileFlush,
                                                   .getSize = FileGetSize,
                                                   .setSize = FileSetSize,
                                                   .setPosition = FileSetPosition,
                                                   .reopen = FileReopen});

}  // namespace System_Vakra
