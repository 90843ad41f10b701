// The API functions: each fills one request and sends it to the top of the stack.
#include "Quorvane/Sys/File.h"

#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/FileLayer.h"
#include "Quorvane/Sys/Memory.h"

namespace Quorvane::File {

std::atomic<bool> LockingEnabled{false};

namespace {

FileStackRequest PathRequest(uint32_t code, const char* path) {
  FileStackRequest request;
  request.code = code;
  request.path = path;
  return request;
}

FileStackRequest FileRequest(uint32_t code, StreamRecord* file) {
  FileStackRequest request;
  request.code = code;
  request.file = file;
  return request;
}

// For operations whose whole answer is success or failure: the request is a copy, so whatever a
// layer writes into it is lost.
bool Send(FileStackRequest request) { return SendToTop(&request); }

// A null path, a failed request and an absent file all give kKindMissing, so callers cannot tell
// them apart.
int KindOf(const char* path) {
  if (path == nullptr) return kKindMissing;
  FileStackRequest request = PathRequest(kOpExists, path);
  request.info = &request.infoBuffer;
  // The answer is read through info rather than infoBuffer, so a layer may point it at a record of
  // its own.
  if (!SendToTop(&request) || request.info == nullptr) return kKindMissing;
  return request.info->kind;
}

// count goes in as the bytes wanted and comes back as the bytes the request reports. It is cleared
// before sending, so a failed read leaves 0.
bool ReadRequest(uint32_t code, StreamRecord* file, void* buffer, int64_t offset, uint32_t* count,
                 uint32_t ioFlags) {
  if (count == nullptr) return false;
  FileStackRequest request = FileRequest(code, file);
  request.buffer = buffer;
  request.count = *count;
  request.offset = offset;
  request.ioFlags = ioFlags;
  *count = 0;
  if (!SendToTop(&request)) return false;
  *count = request.count;
  return true;
}

// On failure *count keeps the requested amount, unlike in ReadRequest, so callers must go by the
// return value and not by the count.
bool WriteRequest(uint32_t code, StreamRecord* file, const void* buffer, int64_t offset, uint32_t* count,
                  uint32_t ioFlags) {
  if (count == nullptr) return false;
  FileStackRequest request = FileRequest(code, file);
  // Write handlers only read from the buffer.
  request.buffer = const_cast<void*>(buffer);
  request.count = *count;
  request.offset = offset;
  request.ioFlags = ioFlags;
  if (!SendToTop(&request)) return false;
  *count = request.count;
  return true;
}

// Callers set path or file, and info, beforehand. The request comes by reference because info may
// point into its own infoBuffer; a copy would leave info aimed at the original.
bool FileInfoRequest(FileStackRequest& request, FileInfo* out) {
  request.code = kOpGetFileInfo;
  request.queryMask = 0xFFFFFFFFu;
  if (!SendToTop(&request) || request.info == nullptr) return false;
  // Only the pointer in name is copied, not its text. A null out just tests whether the
  // information can be had.
  if (out != nullptr) *out = *request.info;
  return true;
}

}  // namespace

bool SetWorkingDirectory(const char* path) { return Send(PathRequest(kOpSetWorkingDirectory, path)); }

bool GetWorkingDirectory(char* out, int size) {
  // Emptied first, so a request that fails before a layer writes leaves an empty string and not
  // old contents.
  if (out != nullptr && size > 0) out[0] = '\0';
  FileStackRequest request;
  request.code = kOpGetWorkingDirectory;
  request.outBuffer = out;
  request.outSize = size;
  return SendToTop(&request);
}

bool Close(StreamRecord* file) { return Send(FileRequest(kOpClose, file)); }

bool EnumerateDirectory(const char* path, void* context, EnumCallback callback, bool noLinkResolution) {
  FileStackRequest request = PathRequest(kOpEnumerateDirectory, path);
  request.context = context;
  request.callback = callback;
  // openFlags carries noLinkResolution for this operation, not the flags that Open takes.
  request.openFlags = noLinkResolution ? 1 : 0;
  return SendToTop(&request);
}

// Gives the kind of what stands at the path, not a yes or no; compare it with kKindMissing.
int Exists(const char* path) { return KindOf(path); }
bool IsPlainFile(const char* path) { return KindOf(path) == kKindFile; }
bool IsDirectory(const char* path) { return KindOf(path) == kKindDirectory; }

bool GetFileInfo(const char* path, FileInfo* out) {
  FileStackRequest request = PathRequest(kOpGetFileInfo, path);
  request.info = &request.infoBuffer;
  return FileInfoRequest(request, out);
}

bool GetFileInfoForHandle(StreamRecord* file, FileInfo* out) {
  FileStackRequest request = FileRequest(kOpGetFileInfo, file);
  request.info = &request.infoBuffer;
  return FileInfoRequest(request, out);
}

// The returned record must outlive this call, so info is not aimed at infoBuffer and an answer
// placed there counts as failure: it would die with the request. A failure gives a shared static
// record marked kKindMissing, so the result is never null.
const FileInfo* QueryOpenFileInfo(StreamRecord* file) {
  static const FileInfo kFailed = {nullptr, -1, 0, 0, 0, 0, kKindMissing, false};
  FileStackRequest request = FileRequest(kOpGetFileInfo, file);
  request.queryMask = 0xFFFFFFFFu;
  if (!SendToTop(&request) || request.info == nullptr || request.info == &request.infoBuffer) return &kFailed;
  return request.info;
}

// The layer answers in offset. A result of 0 can mean a failed request as well as no space.
int64_t GetFreeSpace(const char* path) {
  FileStackRequest request = PathRequest(kOpGetFreeSpace, path);
  return SendToTop(&request) ? request.offset : 0;
}

// The length comes back in the low 32 bits of offset; a failed request gives 0.
int GetRootLength(const char* path) {
  FileStackRequest request = PathRequest(kOpGetRootLength, path);
  return SendToTop(&request) ? static_cast<int>(static_cast<uint32_t>(request.offset)) : 0;
}

// False means either not read-only or that the request failed.
bool IsReadOnly(const char* path) { return Send(PathRequest(kOpIsReadOnly, path)); }

bool GetAbsolutePath(const char* path, char* out, int size, bool resolve) {
  FileStackRequest request = PathRequest(kOpGetAbsolutePath, path);
  request.outBuffer = out;
  request.outSize = size;
  request.resolve = resolve;
  return SendToTop(&request);
}

bool CreateDirectory(const char* path, bool recursive) { return CreateDirectoryEx(path, recursive, false); }

bool CreateDirectoryEx(const char* path, bool recursive, bool reserved) {
  FileStackRequest request = PathRequest(kOpCreateDirectory, path);
  request.recursive = recursive;
  request.reservedFlag = reserved;
  return SendToTop(&request);
}

bool RemoveDirectory(const char* path) { return Send(PathRequest(kOpRemoveDirectory, path)); }

bool Move(const char* from, const char* to) {
  FileStackRequest request = PathRequest(kOpMove, from);
  request.secondPath = to;
  return SendToTop(&request);
}

bool Delete(const char* path) { return Send(PathRequest(kOpDelete, path)); }

bool RemoveDirectoryBeneath(const char* root, const char* path) {
  // RemoveDirectory sends the same code with no root. A null root is refused so that a caller
  // asking for confinement does not get the plain removal.
  if (root == nullptr) return false;
  FileStackRequest request = PathRequest(kOpRemoveDirectory, path);
  request.root = root;
  return SendToTop(&request);
}

bool MoveBeneath(const char* root, const char* from, const char* to) {
  if (root == nullptr) return false;
  FileStackRequest request = PathRequest(kOpMove, from);
  request.secondPath = to;
  request.root = root;
  return SendToTop(&request);
}

bool CreateDirectoryBeneath(const char* root, const char* path) {
  if (root == nullptr) return false;
  FileStackRequest request = PathRequest(kOpCreateDirectory, path);
  // Fixed here, whereas CreateDirectory leaves the choice to its caller.
  request.recursive = true;
  request.root = root;
  return SendToTop(&request);
}

bool DeleteBeneath(const char* root, const char* path) {
  if (root == nullptr) return false;
  FileStackRequest request = PathRequest(kOpDelete, path);
  request.root = root;
  return SendToTop(&request);
}

// On success the caller owns the handle and must Close it. With a null out the file is opened and
// closed at once, which leaves only the effects of openFlags. A request that succeeds without
// giving a file counts as failure.
bool Open(const char* path, uint32_t openFlags, StreamRecord** out) {
  FileStackRequest request = PathRequest(kOpOpen, path);
  request.openFlags = openFlags;
  if (!SendToTop(&request) || request.file == nullptr) return false;
  if (out != nullptr) {
    *out = request.file;
  } else {
    Close(request.file);  // nobody to hand the handle to
  }
  return true;
}

bool Read(StreamRecord* file, void* buffer, uint32_t* count) {
  // kOpRead takes no offset from the caller, so -1 fills the field; ReadAt passes a real one.
  return ReadRequest(kOpRead, file, buffer, -1, count, 0);
}

// A short read counts as failure, though the bytes that did arrive may already be in buffer.
bool ReadExact(StreamRecord* file, void* buffer, uint32_t count) {
  uint32_t got = count;
  return Read(file, buffer, &got) && got == count;
}

bool ReadAt(StreamRecord* file, void* buffer, int64_t offset, uint32_t* count, uint32_t ioFlags) {
  return ReadRequest(kOpReadAt, file, buffer, offset, count, ioFlags);
}

bool Write(StreamRecord* file, const void* buffer, uint32_t* count) {
  return WriteRequest(kOpWrite, file, buffer, -1, count, 0);
}

// A short write is reported as failure and not continued, so part of the data may already be in
// the file.
bool WriteExact(StreamRecord* file, const void* buffer, uint32_t count) {
  uint32_t written = count;
  return Write(file, buffer, &written) && written == count;
}

bool WriteAt(StreamRecord* file, const void* buffer, int64_t offset, uint32_t* count, uint32_t ioFlags) {
  return WriteRequest(kOpWriteAt, file, buffer, offset, count, ioFlags);
}

// count is a local copy, so the number written is dropped; a caller that must notice a short write
// needs WriteAt.
bool WriteAtCount(StreamRecord* file, const void* buffer, int64_t offset, uint32_t count, uint32_t ioFlags) {
  return WriteAt(file, buffer, offset, &count, ioFlags);
}

bool Flush(StreamRecord* file) { return Send(FileRequest(kOpFlush, file)); }

bool GetPosition(StreamRecord* file, int64_t* out) {
  FileStackRequest request = FileRequest(kOpGetPosition, file);
  request.origin = 1;
  if (!SendToTop(&request)) return false;
  if (out != nullptr) *out = request.offset;
  return true;
}

bool SetPosition(StreamRecord* file, int64_t offset, int origin) {
  FileStackRequest request = FileRequest(kOpSetPosition, file);
  request.offset = offset;
  request.origin = origin;
  return SendToTop(&request);
}

bool SetEndOfFile(StreamRecord* file, int64_t offset, int origin) {
  FileStackRequest request = FileRequest(kOpSetEndOfFile, file);
  request.offset = offset;
  request.origin = origin;
  return SendToTop(&request);
}

// Success means that the open worked; what happens to the file depends on openFlags, and the
// result of Close is ignored.
bool TouchFile(const char* path, uint32_t openFlags) {
  StreamRecord* file = nullptr;
  if (!Open(path, openFlags, &file)) return false;
  Close(file);
  return true;
}

bool LoadFile(const char* path, char** data, uint32_t* size, uint32_t extraFlags) {
  StreamRecord* file = nullptr;
  // The two added flags hold whatever extraFlags says, so a missing file fails the load.
  if (!Open(path, extraFlags | OpenRead | OpenMustExist, &file)) return false;
  const bool loaded = LoadOpenFile(file, data, size);
  Close(file);
  return loaded;
}

// On success *data is a NUL-terminated block that the caller must release with Memory::Free. On
// failure *data and *size are left as they were. The file stays open either way.
bool LoadOpenFile(StreamRecord* file, char** data, uint32_t* size) {
  FileInfo info;
  if (data == nullptr || !GetFileInfoForHandle(file, &info)) return false;
  // An empty file fails too, so success means at least one byte.
  if (info.size <= 0) return false;
  // The block holds the size plus a NUL, counted in 32 bits.
  if (info.size >= 0x7FFFFFFF) {
    Debug::ReportError(8, Debug::kFacilityFile, "LoadOpenFile - File too large - %s", info.name ? info.name : "");
    return false;
  }
  // At most 0x7FFFFFFE at this point, so neither the cast nor length + 1 can overflow.
  const auto length = static_cast<uint32_t>(info.size);
  auto* block = static_cast<char*>(Memory::Allocate(length + 1, 0, __FILE__, __LINE__, "LoadOpenFile"));
  uint32_t got = length;
  // Reading at offset 0 loads the whole file wherever the current position is. If the file shrank
  // after its size was taken, got falls short of length and the block is freed.
  if (!ReadAt(file, block, 0, &got, 0) || got != length) {
    Memory::Free(block);
    return false;
  }
  // Lets the contents be used as a C string; *size does not count this byte.
  block[length] = '\0';
  *data = block;
  if (size != nullptr) *size = length;
  return true;
}

}  // namespace Quorvane::File
