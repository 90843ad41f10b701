// One operation on a stream, handed down its unit stack.
#pragma once

#include <cstdint>

#include "Quorvane/Vakra/StreamOpeners.h"

namespace Quorvane::Vakra {
struct FileEntry;
}

namespace System_Vakra {

struct IOStream;
struct UnitArguments;

enum class IOOperation : uint32_t {
  Open = 8,
  Close = 12,
  ReadAt = 16,
  WriteAt = 20,
  Flush = 24,
  GetSize = 28,
  SetSize = 32,
  SetPosition = 36,
  Reopen = 40,
  DropCache = 44,
};

struct IORequest {
  IOOperation operation = IOOperation::Open;
  IOStream* stream = nullptr;
  const char* path = nullptr;        // open: the name or path; reopen: the stream's name
  const char* secondPath = nullptr;  // the file unit opens it instead of path when set
  uint32_t openFlags = 0;
  uint32_t passThrough[2] = {};      // carried for the container opener's callers; no unit reads them
  const Quorvane::Vakra::FileEntry* row = nullptr;  // entry open: the file-table row to copy
  int32_t rowIndex = 0;                             // entry open: its index
  const UnitArguments* unitArguments = nullptr;     // open: what single units read (UnitArguments.h)
  void* buffer = nullptr;                           // read and write data
  int64_t offset = 0;    // read and write offset; the position of SetPosition
  uint64_t size = 0;     // result of GetSize, argument of SetSize
  uint32_t count = 0;    // bytes to read or write; on return the bytes read
};

}  // namespace System_Vakra
