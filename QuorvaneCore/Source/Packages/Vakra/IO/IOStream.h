// The stream: everything the archive library reads or writes (a container file, an archive
// entry, a plain file, a memory buffer) is one of these, behind counted file handles. Every
// operation is a request handed to the top of the stream's unit stack.
#pragma once

#include <atomic>
#include <cstdint>

#include "Quorvane/Vakra/FileEntry.h"
#include "Quorvane/Vakra/FileHandle.h"

namespace Quorvane::File {
struct StreamRecord;
}
namespace Quorvane::Thread {
class Mutex;
}
namespace Quorvane::Vakra {
struct Archive;
class VkrErrorHandler;
}  // namespace Quorvane::Vakra

namespace System_Vakra {

class IOHandler;
struct IOUnit;
struct UnitState;

// How the entry unit reaches its handler; a sector handler starts with a first-read function
// that loads its offset table.
using HandlerReadFunction = bool (*)(IOHandler* handler, void* buffer, uint64_t offset, uint32_t* count);
using HandlerWriteFunction = bool (*)(IOHandler* handler, const void* buffer, uint64_t offset, uint32_t count);

// Room for the largest handler and the largest error handler in an entry stream's allocation;
// their constructors check their size against it at compile time.
inline constexpr uint32_t kEntryHandlerAreaSize = 256;
inline constexpr uint32_t kEntryErrorHandlerAreaSize = 64;

// What an entry stream needs of the floors above the I/O stack: the handler family, the repair
// handlers and the look-up of a patch's base across the open archives. The entry's opener sets
// it; the units reach it through the stream, as they reach the handler.
struct EntryServices {
  // Builds the handler chosen by the entry's flags and the open flags, and its error handler,
  // in the stream's areas; sets stream->handler and stream->errorHandler.
  bool (*constructHandlers)(IOStream* stream, uint32_t openFlags);
  // The error handler of the inner stream that checks raw-chunk MD5s: it repairs on demand.
  // Made from the core allocator; its owner destroys it and frees the memory.
  Quorvane::Vakra::VkrErrorHandler* (*newChunkErrorHandler)();
  // Opens the base of a patch entry: the name with the MD5 the patch expects, in an archive
  // below the given one. The archive API's open result: 0 when nothing was opened.
  int32_t (*openPatchBase)(Quorvane::Vakra::Archive* archive, const char* name, const uint8_t* md5,
                           FileHandle** out);
};

// Areas of an entry stream's single allocation.
enum class EntryArea : uint32_t { Stream = 0, Name = 1, Handler = 2, SectorTable = 3, ErrorHandler = 4 };

// Offsets of the areas from the start of an entry stream's allocation; all zero for a bare
// stream. A sector table size of 0 means the area was left out.
struct EntryLayout {
  uint32_t nameOffset;
  uint32_t sectorTableOffset;
  uint32_t sectorTableSize;
  uint32_t handlerOffset;
  uint32_t handlerSize;
  uint32_t errorHandlerOffset;
  uint32_t errorHandlerSize;
  uint32_t totalSize;
};

struct IOStream {
  // The entry's file-table row: data offset (absolute in the container, negative while a
  // written entry has no place), sizes, flags, time, checksums and marks. For a plain file both
  // sizes are the file's size.
  Quorvane::Vakra::FileEntry entry;
  int32_t rowIndex;    // written back when the entry is finished; -1 for the compressor stream
  uint64_t position;   // of ZFileWriteFile and ZFileSetFilePointer, and of an entry's last access
  Quorvane::File::StreamRecord* file;  // the open file under the file unit
  char* name;          // an owned copy for plain files, inside the allocation for entries
  Quorvane::Thread::Mutex* mutex;  // the serialise unit's: guards every request but Open and Close
  IOHandler* handler;  // the entry's handler, inside the allocation
  Quorvane::Vakra::VkrErrorHandler* errorHandler;
  HandlerReadFunction readFunction;
  HandlerWriteFunction writeFunction;
  const EntryServices* services;  // an entry stream's, from its opener; null for other streams
  const IOUnit* stack;  // the top record of the stream's unit stack
  uint32_t stackWord;   // the word that stack was built for
  Quorvane::Vakra::Archive* archive;      // owning archive; the entry unit holds a reference for it
  Quorvane::Vakra::Archive* baseArchive;  // where the patch-file unit looks for base files
  std::atomic<int32_t> references;
  UnitState* unitStates;  // each unit's own state, chained (UnitState.h)
  EntryLayout layout;

  // Gives back one reference and returns how many are left; the last one sends Close through
  // the stack and frees the stream.
  static int32_t Release(IOStream* stream);
  // Sends Reopen with the stream's name; the result is ignored.
  static void Reopen(IOStream* stream);

  // Requests on a handle's stream. Empty handles and streams without a stack fail, except
  // where noted.
  static bool ReadAt(const FileHandle* handle, void* buffer, uint64_t offset, uint32_t count, uint32_t* read);
  static bool WriteAt(const FileHandle* handle, const void* buffer, uint64_t offset, uint32_t count);
  static bool Flush(const FileHandle* handle);  // true for an empty handle
  static void DropCache(const FileHandle* handle);
  static bool SetSize(const FileHandle* handle, uint64_t size);  // true for an empty handle
  static uint64_t GetSize(const FileHandle* handle);  // all ones for an empty handle or a failure
};

// A zero-filled bare stream: no name, no areas, no stack, no references.
IOStream* AllocateStream();
// An entry stream: one zero-filled allocation with the stream, the name, the inline sector
// table (when the entry needs one), the handler and the error handler areas.
IOStream* AllocateEntryStream(const char* name, Quorvane::Vakra::Archive* archive,
                              const Quorvane::Vakra::FileEntry& row, uint32_t openFlags);
// Frees a stream that holds no references, without a Close request (a failed open).
void FreeStream(IOStream* stream);
// The start of an area of an entry stream; null for an area the stream does not have.
void* EntryStreamArea(IOStream* stream, EntryArea area);
uint32_t EntryStreamAreaSize(const IOStream* stream, EntryArea area);

}  // namespace System_Vakra
