// The file API: every file and directory access of the system. Each call becomes a request to
// the top of the stack of file-system layers (FileLayer.h), built on the first request. Failures
// return false (0 for the numeric queries) and report through Quorvane::Debug (facility 1);
// out-parameters are written only on success unless a function says otherwise.
#pragma once

#include <atomic>
#include <cstdint>

namespace Quorvane::File {

struct StreamRecord;  // the open-file record behind a handle (FileLayer.h)

enum OpenFlags : uint32_t {
  OpenRead = 0x1,
  OpenWrite = 0x2,         // with locking on and OpenReadShared absent: an exclusive lock
  OpenReadShared = 0x4,    // read access, and no lock
  OpenWriteShared = 0x8,   // write access; the cached information is refreshed on every query
  OpenNoCache = 0x40,      // keep the file out of the system's cache
  OpenDeleteOnClose = 0x80,
  OpenTruncate = 0x100,
  OpenAppend = 0x200,
  OpenCreateAlways = 0x400,
  OpenCreateNew = 0x800,   // fail when the file exists
  OpenMustExist = 0x1000,  // never create
};

enum FileKind : int32_t { kKindMissing = 0, kKindFile = 1, kKindDirectory = 2 };

// FileInfo::attributes bits.
inline constexpr uint32_t kAttributeReadOnly = 0x1;  // as an input of SetAttributes
inline constexpr uint32_t kAttributeFile = 0x20;
inline constexpr uint32_t kAttributeDirectory = 0x40;

// Times are nanoseconds since 2000-01-01 00:00 UTC.
struct FileInfo {
  const char* name;  // an open file's path; null for a path query
  int64_t size;
  uint32_t attributes;
  int64_t auxTime;
  int64_t modifyTime;
  int64_t spareTime;
  int32_t kind;  // FileKind
  bool regularFile;
};

// What the enumeration callback sees; valid only during the call.
struct EnumEntry {
  const char* directory;
  const char* name;
  void* context;
  bool isDirectory;
};
// Returns false to stop the walk.
using EnumCallback = bool (*)(const EnumEntry* entry);

// While on, Open takes an exclusive lock (against other processes) for OpenWrite without
// OpenReadShared. Off at start.
extern std::atomic<bool> LockingEnabled;

bool SetWorkingDirectory(const char* path);
bool GetWorkingDirectory(char* out, int size);  // empties out first
bool Close(StreamRecord* file);
bool EnumerateDirectory(const char* path, void* context, EnumCallback callback, bool noLinkResolution);

int Exists(const char* path);  // FileKind; 0 for a null path or a failed request
bool IsPlainFile(const char* path);
bool IsDirectory(const char* path);
bool GetFileInfo(const char* path, FileInfo* out);
bool GetFileInfoForHandle(StreamRecord* file, FileInfo* out);
// The layer's own record; never null (on failure a record with size -1).
const FileInfo* QueryOpenFileInfo(StreamRecord* file);
int64_t GetFreeSpace(const char* path);
int GetRootLength(const char* path);
bool IsReadOnly(const char* path);
// A textual absolute form: working directory prefixed, '\' turned into '/', "." and most ".."
// components folded, nothing resolved. The buffer is untouched on failure.
bool GetAbsolutePath(const char* path, char* out, int size, bool resolve = false);

bool CreateDirectory(const char* path, bool recursive);
bool CreateDirectoryEx(const char* path, bool recursive, bool reserved);
bool RemoveDirectory(const char* path);
bool Move(const char* from, const char* to);
bool Delete(const char* path);
// The same inside a folder: every component of the path below root is taken as it stands, never
// through a symbolic link, and the path may not leave root. A link met on the way fails the call
// with the last error kErrorLinkInPath; the link itself (the last component) is what a delete or a
// move acts on. The root's own path is trusted as given.
inline constexpr int32_t kErrorLinkInPath = 10;
bool DeleteBeneath(const char* root, const char* path);
bool RemoveDirectoryBeneath(const char* root, const char* path);
bool MoveBeneath(const char* root, const char* from, const char* to);
// Makes the folder at path and each missing folder on the way below root. A link met on the way,
// or standing at path itself, fails it as above; so does anything else that is no folder.
bool CreateDirectoryBeneath(const char* root, const char* path);

bool Open(const char* path, uint32_t openFlags, StreamRecord** out);
// A read or write that the system refused leaves this base plus the system's error number (errno)
// as the last error.
inline constexpr int32_t kErrorSystemBase = 100;
// The system's error number inside such a last error; 0 for the layer's own codes.
inline int32_t SystemErrorOf(int32_t lastError) {
  return lastError > kErrorSystemBase ? lastError - kErrorSystemBase : 0;
}
// *count is zeroed first and receives the count read; reaching the end of the file is success
// with a short count (last error 7).
bool Read(StreamRecord* file, void* buffer, uint32_t* count);
bool ReadExact(StreamRecord* file, void* buffer, uint32_t count);
// A negative offset means the current position.
bool ReadAt(StreamRecord* file, void* buffer, int64_t offset, uint32_t* count, uint32_t ioFlags);
// *count receives the count written on success and keeps the requested count on failure.
bool Write(StreamRecord* file, const void* buffer, uint32_t* count);
bool WriteExact(StreamRecord* file, const void* buffer, uint32_t count);
bool WriteAt(StreamRecord* file, const void* buffer, int64_t offset, uint32_t* count, uint32_t ioFlags);
bool WriteAtCount(StreamRecord* file, const void* buffer, int64_t offset, uint32_t count, uint32_t ioFlags);
bool Flush(StreamRecord* file);
bool GetPosition(StreamRecord* file, int64_t* out);
// origin: 0 from the beginning, 1 from the current position, anything else from the end.
bool SetPosition(StreamRecord* file, int64_t offset, int origin);
// Cuts or extends the file; the position is left at the new end.
bool SetEndOfFile(StreamRecord* file, int64_t offset, int origin = 0);

// Opens with the flags and closes at once.
bool TouchFile(const char* path, uint32_t openFlags);
// The whole file in one block of the core allocator, followed by a NUL; the caller frees it.
// Empty files and files of 2^31 - 1 bytes or more are refused.
bool LoadFile(const char* path, char** data, uint32_t* size, uint32_t extraFlags);
bool LoadOpenFile(StreamRecord* file, char** data, uint32_t* size);

}  // namespace Quorvane::File
