// The stream openers: memory, plain files and containers, and the entry stacks under the entry
// openers (EntryOpeners.cpp).
#include "Quorvane/Vakra/StreamOpeners.h"

#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Path.h"
#include "IORequest.h"
#include "IOStackManager.h"
#include "IOStream.h"
#include "Quorvane/Vakra/StreamOpenFlags.h"
#include "Quorvane/Vakra/ZFileErrors.h"
#include "VkrstackUnits.h"

namespace System_Vakra {

namespace {

namespace File = Quorvane::File;
using Quorvane::Vakra::Archive;
using Quorvane::Vakra::FileEntry;

// Turns each kind of open into a word of unit bits and a filled request, then runs the Open
// operation through the stack that the word selects. The public openers differ in the bits and
// file flags they derive from the caller's flags; all of them end in one shared helper, which
// gives out a handle on success and frees the stream on failure.
constexpr uint32_t If(bool condition, uint32_t bits) { return condition ? bits : 0; }

bool OpenOnStack(IOStream* stream, uint32_t word, IORequest& request, FileHandle** out) {
  *out = nullptr;
  // The stack must be in place before Dispatch, which starts from it.
  SetStreamStack(stream, word);
  request.operation = IOOperation::Open;
  request.stream = stream;
  if (!Dispatch(stream->stack, &request)) {
    // No Close is sent after a failed open, so a unit whose open fails has to release what it took
    // by itself.
    FreeStream(stream);
    return false;
  }
  *out = NewFileHandle(stream);
  return true;
}

bool OpenFile(const char* path, const char* secondPath, uint32_t word, uint32_t fileFlags, FileHandle** out) {
  IORequest request;
  request.path = path;
  request.secondPath = secondPath;
  request.openFlags = fileFlags;
  return OpenOnStack(AllocateStream(), word, request, out);
}

}  // namespace

// The stream carries the services before the open runs, because units may need them while opening,
// as the patch-file unit does to find its base. The request only points at the row, so the row
// must stay valid during the call.
bool OpenEntry(const char* name, Archive* archive, const FileEntry& row, int32_t rowIndex, uint32_t openFlags,
               uint32_t word, const EntryServices* services, FileHandle** out) {
  IOStream* stream = AllocateEntryStream(name, archive, row, openFlags);
  stream->services = services;
  IORequest request;
  request.path = name != nullptr ? name : "";
  request.openFlags = openFlags;
  request.row = &row;
  request.rowIndex = rowIndex;
  return OpenOnStack(stream, word, request, out);
}

bool OpenMemoryStream(FileHandle** out, MemoryBuffer* buffer) {
  IORequest request;
  MemoryOpenArguments arguments{};
  arguments.buffer = buffer;
  // Without arguments the memory unit makes its own buffer of 32768 zero bytes and frees it at
  // close. A buffer passed here stays the caller's and must outlive the stream.
  if (buffer != nullptr) AddUnitArguments(&request, &arguments);
  return OpenOnStack(AllocateStream(), UnitBit::kMemory, request, out);
}

bool OpenArchiveContainer(const char* path, uint32_t flags, uint32_t passThrough0, uint32_t passThrough1,
                          FileHandle** out) {
  const uint32_t word = UnitBit::kFile | UnitBit::kReserved | If(flags & OpenFlag::kNoCache, UnitBit::kEmpty);
  IORequest request;
  request.path = path;
  request.openFlags = flags;
  request.passThrough[0] = passThrough0;
  request.passThrough[1] = passThrough1;
  return OpenOnStack(AllocateStream(), word, request, out);
}

bool CreateFileStream(const char* path, uint32_t flags, FileHandle** out) {
  const uint32_t word = UnitBit::kFile | If(flags & OpenFlag::kSerialize, UnitBit::kSerialize);
  // The two values differ only in bit 0x800, which is left out when kCreateAlways is given.
  const uint32_t fileFlags = (flags & OpenFlag::kCreateAlways) != 0 ? 0x407 : 0xC07;
  return OpenFile(path, nullptr, word, fileFlags, out);
}

bool CreateFileStreamWithFolders(const char* path, uint32_t flags, FileHandle** out) {
  char folder[1024];
  Quorvane::String::SplitPath(path, folder, sizeof folder, nullptr, 0);
  // A path with no folder part skips this step. The result of creating the folder is not checked
  // here; the file creation below decides success.
  if (folder[0] != '\0' && !File::IsDirectory(folder)) File::CreateDirectory(folder, true);
  if (CreateFileStream(path, flags, out)) return true;
  // Callers see this one error code for every failed creation, whatever the cause.
  Quorvane::Vakra::SetZFileLastError(ZFILE_ERROR_FILE_INVALID);
  return false;
}

bool OpenFileStream(const char* path, uint32_t flags, const char* secondPath, FileHandle** out) {
  // Open flags and unit bits do not pair up by name: kNoCache selects kEmpty and kAlignCache,
  // while the kAlignCache flag selects kBlockBitmap.
  const uint32_t word = UnitBit::kFile | If(flags & OpenFlag::kSerialize, UnitBit::kSerialize) |
                        If(flags & OpenFlag::kNoCache, UnitBit::kEmpty | UnitBit::kAlignCache) |
                        If(flags & OpenFlag::kAlignCache, UnitBit::kBlockBitmap);
  uint32_t fileFlags = (flags & OpenFlag::kReadWrite) != 0 ? 0x207 : 0x1005;
  fileFlags |= If(flags & OpenFlag::kWriteShared, File::OpenWriteShared);
  // kNoCache acts twice, on the choice of units above and on how the file itself is opened.
  fileFlags |= If(flags & OpenFlag::kNoCache, File::OpenNoCache);
  return OpenFile(path, secondPath, word, fileFlags, out);
}

}  // namespace System_Vakra
