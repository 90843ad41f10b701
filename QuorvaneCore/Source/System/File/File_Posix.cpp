// The layer that does the work: each operation mapped onto POSIX calls. It owns the open-file
// records it makes and reports failures with facility 1 and the codes below.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/FileLayer.h"
#include "Quorvane/Sys/Memory.h"
#include "File/BeneathPath.h"
#include "File/PathText.h"
#include "File/PosixPath.h"

namespace Quorvane::File {

namespace {

// The file layer's error codes (last error and error stack).
enum FileError : int32_t {
  // A name that is absent, also the answer when BeneathPath gives no error but holds no entry.
  kErrorNotFound = 2,
  kErrorOpenFailed = 4,
  // write or pwrite took no bytes and gave no error; WriteLoop stops there instead of spinning.
  kErrorNothingWritten = 6,
  // ReadLoop reports this code but still returns true, so a short count is how its callers notice
  // the end. The copy routines treat it as a failure.
  kErrorEndOfFile = 7,
  kErrorFailed = 8,  // a bad argument or a failed operation
  kErrorUnsupported = 9,
};

// The most PosixCopy holds in memory at once. It has to fit in 32 bits, because read and write
// counts are uint32_t.
constexpr uint32_t kCopyChunk = 10 * 1024 * 1024;
// File times count from the start of 2000, Unix times from 1970; this is the distance between the
// two.
constexpr int64_t kSecondsFrom1970To2000 = 946684800;
constexpr int64_t kNanosecondsPerSecond = 1000000000;
// 0666 and 0777 minus the umask, without write access for other users even under a umask of 0.
constexpr mode_t kNewFileMode = 0664;
// Folders need the execute bits to be entered, hence 0775 where files get 0664.
constexpr mode_t kNewFolderMode = 0775;

// Returns false in every case, so that a handler can set the code and leave in one expression, as
// in "call() == 0 || Fail(code)". It sets the last error only; the places that call
// Debug::ReportError also pass a facility and a text.
bool Fail(int32_t code) {
  Debug::SetLastError(code);
  return false;
}

// A record supplied by the caller of PosixOpen may have no name, and a null must not reach a %s.
const char* RecordName(const StreamRecord* file) { return file->name ? file->name : ""; }

// Seconds since 1970 to nanoseconds since 2000, saturating far outside the representable years.
int64_t FromUnixSeconds(int64_t seconds) {
  // The product can leave the 64-bit range, so it is formed in 128 bits and clamped after.
  // 946684801 gives 1000000000; 0 gives -946684800000000000. Clamping starts about 292 years
  // either side of 2000.
  const __int128 ns = (static_cast<__int128>(seconds) - kSecondsFrom1970To2000) * kNanosecondsPerSecond;
  if (ns > INT64_MAX) return INT64_MAX;
  if (ns < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(ns);
}

// The reverse, rounded toward zero.
int64_t ToUnixSeconds(int64_t time) {
  // Adding the epoch distance to a time near INT64_MAX would overflow 64 bits, hence the wide sum.
  // A time of 1999999999 gives 946684801: the fraction of a second is dropped.
  const __int128 shifted = static_cast<__int128>(time) + static_cast<__int128>(kSecondsFrom1970To2000) * kNanosecondsPerSecond;
  return static_cast<int64_t>(shifted / kNanosecondsPerSecond);
}

// --- open-file records -------------------------------------------------------------------------

StreamRecord* NewRecord(const char* path, uint32_t openFlags) {
  // Record and name share one block: the name starts right behind the record, so the single
  // Memory::Free in PosixClose releases both. For "a/b" the block is sizeof(StreamRecord) + 4
  // bytes, terminator included.
  const size_t length = std::strlen(path);
  void* block = Memory::Allocate(sizeof(StreamRecord) + length + 1, Memory::kZeroFill, __FILE__, __LINE__,
                                 "StreamRecord");
  // The block is raw memory, so the constructor has to run here, and PosixClose calls the
  // destructor by hand before it frees the block.
  auto* record = new (block) StreamRecord{};
  record->name = static_cast<char*>(block) + sizeof(StreamRecord);
  std::memcpy(record->name, path, length + 1);
  record->openFlags = openFlags;
  record->info.name = record->name;
  return record;
}

// Copies a stat result into the record and marks it valid. The size is left alone when the layer
// above owns it (ownsSize not 0), since the size on disk is then not the one to show. The callers
// are RefreshInfo, under infoLock, and PosixOpen.
void FillFromStatus(StreamRecord* file, const struct stat& status) {
  if (file->upper == nullptr || file->upper->ownsSize == 0) file->info.size = status.st_size;
  file->info.auxTime = file->info.modifyTime = FromUnixSeconds(status.st_mtime);
  file->info.kind = S_ISDIR(status.st_mode) ? kKindDirectory : kKindFile;
  file->infoValid = true;
}

// True when the record's information is current: still valid, or just read again.
bool RefreshInfo(StreamRecord* file) {
  Thread::ScopedLock lock(file->infoLock);
  // A file opened with OpenWriteShared may change through other handles, so its cached information
  // is never trusted and every call asks the system again.
  if (file->infoValid && (file->openFlags & OpenWriteShared) == 0) return true;
  file->infoValid = false;
  struct stat status;
  // On failure the mark stays false and the kind becomes missing, so the next call tries again
  // instead of serving old values.
  if (fstat(file->descriptor, &status) != 0) {
    file->info.kind = kKindMissing;
    return false;
  }
  FillFromStatus(file, status);
  return true;
}

// --- helpers over paths ------------------------------------------------------------------------

int StatPath(PosixPath& path, struct stat* status) {
  // Follows symbolic links: a link to a folder counts as a folder, and a link whose target is gone
  // counts as missing.
  return path.Try([status](const char* p) { return stat(p, status); });
}

// Looks at the entry itself, so a link with no target still counts as present. The checks for a
// taken name rely on that.
int LstatPath(PosixPath& path, struct stat* status) {
  return path.Try([status](const char* p) { return lstat(p, status); }, true);
}

// The permission argument matters only when O_CREAT is in the mode; the kernel takes the umask off
// it.
int OpenDescriptor(const char* path, int mode) { return ::open(path, mode, kNewFileMode); }

// A creating open must find a file that exists under another spelling before it makes a new
// one; the exact spelling still costs one call when the file is there.
int OpenCaseless(PosixPath& path, int mode) {
  // Without O_CREAT a failed try makes nothing, so the spellings can be tried directly.
  if ((mode & O_CREAT) == 0) return path.Try([mode](const char* p) { return OpenDescriptor(p, mode); });
  // Exclusive creation: an entry under any spelling must refuse the open. errno is set to what
  // open itself would give. The open below still carries O_EXCL, so a file made between the look
  // and the open also refuses it.
  if ((mode & O_EXCL) != 0) {
    struct stat status;
    if (LstatPath(path, &status) == 0) {
      errno = EEXIST;
      return -1;
    }
    return OpenDescriptor(path.Actual(), mode);
  }
  // Only O_CREAT is removed; O_TRUNC stays, so an existing file found under another spelling is
  // emptied as asked.
  const int existing = mode & ~O_CREAT;
  int descriptor = path.Try([existing](const char* p) { return OpenDescriptor(p, existing); });
  // Only "no such file" leads on to creation. Other errors, such as a refused permission, go back
  // with errno untouched.
  if (descriptor >= 0 || errno != ENOENT) return descriptor;
  return OpenDescriptor(path.Actual(), mode);
}

int RenameNoReplace(const char* from, const char* to) {
  // EINVAL or ENOSYS means that the file system or kernel does not know RENAME_NOREPLACE. The
  // plain rename used then replaces an existing target, which is why PosixMove looks for one
  // before it calls this.
  int result = renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
  if (result != 0 && (errno == EINVAL || errno == ENOSYS)) result = std::rename(from, to);
  return result;
}

// The write bits that clearing the read-only attribute grants: the owner's, and the group's
// when the umask allows it; never other users'.
mode_t GrantedWriteBits() {
  // The umask is read from /proc because umask() can only return it by setting a new one, which
  // would change it for all threads for a moment. 022 stands in when the line cannot be read.
  mode_t mask = 022;
  if (FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[128];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::strncmp(line, "Umask:", 6) == 0) {
        // The value is octal, hence base 8; strtoul skips the blank space after the label.
        mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
        break;
      }
    }
    std::fclose(status);
  }
  // Umask 002 gives 0220, umask 022 gives 0200. The owner's bit is added last, so it is granted
  // even under a umask that masks it.
  return static_cast<mode_t>((S_IWUSR | S_IWGRP) & ~mask) | S_IWUSR;
}

// --- read and write loops ----------------------------------------------------------------------

bool ReadLoop(StreamRecord* file, char* buffer, uint32_t* count, int64_t offset) {
  // Shared by PosixRead and PosixReadAt. *count holds the bytes wanted on entry and the bytes read
  // on return, also after a failure. A negative offset means the descriptor's own position. If 100
  // are wanted and 60 are left, the result is true with a count of 60.
  if (*count == 0) return true;
  uint32_t remaining = *count;
  bool ok = true;
  while (remaining > 0) {
    // pread leaves the descriptor's position alone; read moves it.
    const ssize_t n = offset >= 0 ? pread(file->descriptor, buffer, remaining, offset)
                                  : read(file->descriptor, buffer, remaining);
    if (n < 0) {
      // A signal interrupted the call before any byte moved; the same request is made again.
      if (errno == EINTR) continue;
      Debug::ReportError(kErrorSystemBase + errno, Debug::kFacilityFile, "Posix Read - %s", RecordName(file));
      ok = false;
      break;
    }
    // The end of the file ends the loop but leaves ok true, unlike a system error.
    if (n == 0) {
      Debug::ReportError(kErrorEndOfFile, Debug::kFacilityFile, "Posix Read - End of File - %s", RecordName(file));
      break;
    }
    remaining -= static_cast<uint32_t>(n);
    buffer += n;
    if (offset >= 0) offset += n;
  }
  *count -= remaining;
  return ok;
}

// The counterpart of ReadLoop, with the same use of *count and of a negative offset, but stricter:
// it returns true only when every byte was written. 60 of 100 gives false and a count of 60.
bool WriteLoop(StreamRecord* file, const char* buffer, uint32_t* count, int64_t offset) {
  if (*count == 0) return true;
  // Size and modification time are about to change, so the next RefreshInfo must ask the system
  // again.
  file->infoValid = false;
  uint32_t remaining = *count;
  while (remaining > 0) {
    const ssize_t n = offset >= 0 ? pwrite(file->descriptor, buffer, remaining, offset)
                                  : write(file->descriptor, buffer, remaining);
    if (n < 0) {
      if (errno == EINTR) continue;
      Debug::ReportError(kErrorSystemBase + errno, Debug::kFacilityFile, "Posix Write - %s", RecordName(file));
      break;
    }
    if (n == 0) {
      Debug::ReportError(kErrorNothingWritten, Debug::kFacilityFile, "Posix Write - %s", RecordName(file));
      break;
    }
    remaining -= static_cast<uint32_t>(n);
    buffer += n;
    if (offset >= 0) offset += n;
  }
  *count -= remaining;
  // A file kept out of the cache has what was just written sent on its way now: its write-back
  // overlaps the writes that follow instead of all waiting for the next Flush.
  if ((file->openFlags & OpenNoCache) != 0 && offset >= 0 && *count > 0) {
    // The loop has moved offset past the written bytes, so the start is found by going back. A
    // write of 8192 bytes at 4096 ends with offset 12288, and 12288 - 8192 is 4096 again.
    posix_fadvise(file->descriptor, offset - *count, *count, POSIX_FADV_DONTNEED);
  }
  return remaining == 0;
}

// --- handlers ----------------------------------------------------------------------------------

bool PosixSetWorkingDirectory(FileStackLayer*, FileStackRequest* request) {
  // The working directory belongs to the whole process, so this changes what relative paths mean
  // for every thread.
  if (request->path == nullptr) return Fail(kErrorFailed);
  PosixPath path(request->path);
  return path.Try([](const char* p) { return chdir(p); }) == 0;
}

// Ends the life of the record. The name lies in the same block, so pointers taken from the record
// or its info are invalid after this call. The descriptor must be closed before the record that
// holds it is destroyed.
bool PosixClose(FileStackLayer*, FileStackRequest* request) {
  StreamRecord* file = request->file;
  if (file == nullptr) return Fail(kErrorFailed);
  close(file->descriptor);
  file->~StreamRecord();
  Memory::Free(file);
  return true;
}

bool PosixReserved(FileStackLayer*, FileStackRequest*) { return Fail(kErrorUnsupported); }

bool PosixGetWorkingDirectory(FileStackLayer*, FileStackRequest* request) {
  if (request->outBuffer == nullptr || request->outSize <= 0) return Fail(kErrorFailed);
  // The buffer starts as an empty string; PosixGetAbsolutePath reads an empty result as "unknown"
  // and uses "/" instead.
  request->outBuffer[0] = '\0';
  // getcwd fails when the path and its terminator do not fit in outSize.
  return getcwd(request->outBuffer, static_cast<size_t>(request->outSize)) != nullptr;
}

// Calls the callback once for each regular file, folder and usable link directly in the folder; it
// does not descend. The result is false when the folder cannot be opened or when the callback
// asked to stop. A nonzero openFlags leaves links unresolved and lists them as non-folders.
bool PosixEnumerateDirectory(FileStackLayer*, FileStackRequest* request) {
  if (request->path == nullptr || request->callback == nullptr) return Fail(kErrorFailed);
  PosixPath path(request->path);
  DIR* dir = nullptr;
  // Try works with results where 0 is success, so the DIR pointer is kept aside and turned into 0
  // or -1.
  if (path.Try([&dir](const char* p) { return (dir = opendir(p)) != nullptr ? 0 : -1; }) != 0) return Fail(kErrorFailed);
  const char* folder = path.Actual();
  PathBuffer entryPath;
  bool walked = true;
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    // The full path is built anew for each entry, as both lstat and realpath below need it.
    entryPath.Assign(folder);
    entryPath.Append('/');
    entryPath.Append(name);
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {  // the file system does not say: ask the entry itself
      struct stat status;
      // The entry went away since it was listed, or cannot be looked at; it is left out and the
      // walk goes on.
      if (lstat(entryPath.CStr(), &status) != 0) continue;
      type = S_ISREG(status.st_mode) ? DT_REG : S_ISDIR(status.st_mode) ? DT_DIR : S_ISLNK(status.st_mode) ? DT_LNK : DT_UNKNOWN;
    }
    bool isDirectory;
    if (type == DT_REG) {
      isDirectory = false;
    } else if (type == DT_DIR) {
      isDirectory = true;
    } else if (type == DT_LNK) {
      if (request->openFlags != 0) {
        isDirectory = false;
      } else {
        char target[PATH_MAX];
        // A link whose target does not exist, or that loops, is left out.
        if (realpath(entryPath.CStr(), target) == nullptr) continue;
        const int kind = Exists(target);
        if (kind == kKindMissing) continue;
        isDirectory = kind == kKindDirectory;
      }
    } else {
      // Sockets, pipes and devices are not listed.
      continue;
    }
    // folder, name and the item itself live only for the duration of the callback; a callback that
    // wants to keep them has to copy them.
    const EnumEntry item = {folder, name, request->context, isDirectory};
    if (!request->callback(&item)) {
      walked = false;
      break;
    }
  }
  // Both ways out of the loop, the end of the listing and a stop by the callback, pass through
  // here, so the handle is closed once.
  closedir(dir);
  return walked;
}

// The return value says that the question was answered, not that the file exists: that is in
// info->kind. A null path and a failed stat both give "missing" with a result of true.
bool PosixExists(FileStackLayer*, FileStackRequest* request) {
  if (request->info == nullptr) request->info = &request->infoBuffer;
  struct stat status;
  if (request->path == nullptr) {
    request->info->kind = kKindMissing;
    return true;
  }
  PosixPath path(request->path);
  if (StatPath(path, &status) != 0) {
    request->info->kind = kKindMissing;
  } else {
    // Whatever is not a folder counts as a file here, devices and pipes included.
    request->info->kind = S_ISDIR(status.st_mode) ? kKindDirectory : kKindFile;
  }
  return true;
}

bool PosixFlush(FileStackLayer*, FileStackRequest* request) {
  if (request->file == nullptr) return Fail(kErrorFailed);
  return fsync(request->file->descriptor) == 0;
}

// Answers for a path or for an open file; the path wins when both are given. A path is looked up
// afresh each time, while an open file is served from the record's cache through RefreshInfo.
bool PosixGetFileInfo(FileStackLayer*, FileStackRequest* request) {
  if (request->path != nullptr) {
    if (request->info == nullptr) request->info = &request->infoBuffer;
    FileInfo* info = request->info;
    PosixPath path(request->path);
    struct stat status;
    if (StatPath(path, &status) != 0) {
      // The kind is set even though the call fails, so a caller that looks only at info sees
      // "missing".
      info->kind = kKindMissing;
      return Fail(kErrorFailed);
    }
    const bool directory = S_ISDIR(status.st_mode);
    info->name = nullptr;
    info->size = status.st_size;
    info->auxTime = info->modifyTime = FromUnixSeconds(status.st_mtime);
    info->regularFile = S_ISREG(status.st_mode);
    info->attributes = directory ? kAttributeDirectory : kAttributeFile;
    info->kind = directory ? kKindDirectory : kKindFile;
    return true;
  }
  StreamRecord* file = request->file;
  if (file == nullptr) return Fail(kErrorFailed);
  // RefreshInfo takes the same lock again on this thread, so infoLock has to allow nested locking.
  // Holding it here keeps refresh and copy together.
  Thread::ScopedLock lock(file->infoLock);
  // A write on another thread may drop the valid mark at any moment; the answer is whether
  // this refresh succeeded.
  const bool current = RefreshInfo(file);
  if (file->info.name == nullptr) file->info.name = file->name;
  // A caller that brought its own buffer gets a copy taken under the lock.
  if (request->info == &request->infoBuffer) {
    request->infoBuffer = file->info;
  } else {
    // Without a buffer of its own the caller gets a pointer to the record's live information:
    // later refreshes change it, and it ends with PosixClose.
    request->info = &file->info;
  }
  return current;
}

bool PosixGetFreeSpace(FileStackLayer*, FileStackRequest* request) {
  if (request->path == nullptr || request->path[0] == '\0') return Fail(kErrorFailed);
  // A path that does not exist yet takes the free space of its nearest existing ancestor.
  PathBuffer text;
  text.AssignConverted(request->path);
  for (;;) {
    struct statvfs volume;
    if (statvfs(text.CStr(), &volume) == 0) {
      // f_bavail counts in units of f_frsize; f_bsize serves only where the former is reported as
      // 0.
      const unsigned long unit = volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize;
      unsigned long long bytes = 0;
      // f_bavail is the space open to ordinary users. A product too large for a signed 64-bit
      // value is reported as INT64_MAX instead of wrapping round.
      if (__builtin_mul_overflow(static_cast<unsigned long long>(volume.f_bavail), unit, &bytes) ||
          bytes > static_cast<unsigned long long>(INT64_MAX)) {
        bytes = INT64_MAX;
      }
      request->offset = static_cast<int64_t>(bytes);
      return true;
    }
    const char* last = std::strrchr(text.CStr(), '/');
    // A relative path with no separator left has no further ancestor to try: "a/b" is cut to "a",
    // and then the call fails.
    if (last == nullptr) return Fail(kErrorFailed);
    // The separator is dropped unless it is the leading one: "/a/b" becomes "/a", and "/a" becomes
    // "/". Each pass shortens the text, so the loop ends.
    size_t cut = static_cast<size_t>(last - text.CStr()) + 1;
    if (last != text.CStr()) --cut;
    if (cut >= text.Length()) return Fail(kErrorFailed);  // "/" itself failed
    text.Truncate(cut);
  }
}

bool PosixGetPosition(FileStackLayer*, FileStackRequest* request) {
  if (request->file == nullptr) return Fail(kErrorFailed);
  const off_t position = lseek(request->file->descriptor, 0, SEEK_CUR);
  if (position < 0) return Fail(kErrorFailed);
  request->offset = position;
  return true;
}

// The length is handed back in request->offset, as the request has no field of its own for it
// here.
bool PosixGetRootLength(FileStackLayer*, FileStackRequest* request) {
  request->offset = RootLength(request->path);
  return true;
}

// Looks at the first character only. PosixGetAbsolutePath uses this question to tell whether a
// path already starts at the root.
bool PosixIsSeparator(FileStackLayer*, FileStackRequest* request) {
  return request->path != nullptr && (request->path[0] == '/' || request->path[0] == '\\');
}

// Finds out by trying: a file that cannot be opened for writing counts as read-only, whatever the
// reason. OpenMustExist keeps the probe from creating the file, and nothing in the flags truncates
// it.
bool PosixIsReadOnly(FileStackLayer*, FileStackRequest* request) {
  if (Exists(request->path) != kKindFile) return Fail(kErrorFailed);
  StreamRecord* file = nullptr;
  if (!Open(request->path, OpenWrite | OpenWriteShared | OpenMustExist, &file)) return true;
  Close(file);
  return Fail(kErrorFailed);
}

// Puts the working directory in front of a relative path, converts the separators and folds the
// components. The separator question goes to the top of the stack, so layers above may answer it
// in their own way.
bool PosixGetAbsolutePath(FileStackLayer*, FileStackRequest* request) {
  if (request->path == nullptr || request->outBuffer == nullptr || request->outSize <= 0) return false;
  PathBuffer text;
  FileStackRequest separator;
  separator.code = kOpIsSeparator;
  separator.path = request->path;
  if (!SendToTop(&separator)) {
    char directory[PATH_MAX];
    GetWorkingDirectory(directory, sizeof directory);
    text.Assign(directory[0] != '\0' ? directory : "/");
    // The last character is taken before the cut, so a trailing backslash is removed and then
    // replaced by "/". "/data" becomes "/data/", while "/" stays as it is.
    const char last = text[text.Length() - 1];
    if (last == '\\') text.Truncate(text.Length() - 1);
    if (last != '/') text.Append('/');
  }
  text.Append(request->path);
  text.ConvertSeparators();
  FoldPathComponents(text);
  // A result that does not fit would name another place: fail and leave the buffer alone.
  if (text.Empty() || text.Length() >= static_cast<size_t>(request->outSize)) return false;
  // The terminator is copied too. "/data/a.txt" has 11 characters, so outSize must be at least 12.
  std::memcpy(request->outBuffer, text.CStr(), text.Length() + 1);
  return true;
}

// Leaves errno as mkdir set it; PosixCreateDirectory reads it straight after to tell a lost race
// from a real failure.
bool MakeFolder(const char* path) {
  PosixPath folder(path);
  return folder.Try([](const char* p) { return mkdir(p, kNewFolderMode); }) == 0;
}

bool CreateDirectoriesBeneath(FileStackRequest* request);

// With a root the work goes to CreateDirectoriesBeneath. Otherwise a folder that already exists
// counts as success; a non-recursive call makes the last folder only, and a recursive one also
// makes the missing parents.
bool PosixCreateDirectory(FileStackLayer*, FileStackRequest* request) {
  if (request->path == nullptr) return Fail(kErrorFailed);
  if (request->root != nullptr) return CreateDirectoriesBeneath(request);
  PathBuffer text;
  text.AssignConverted(request->path);
  if (!request->recursive) return Exists(text.CStr()) == kKindDirectory || MakeFolder(text.CStr());
  // Each prefix that ends at a separator, then the whole path.
  PathBuffer prefix;
  // For "/a/b" the prefixes are "/", "/a/" and "/a/b". The parents come first, since mkdir needs
  // them in place.
  for (size_t end = 0; end < text.Length(); ++end) {
    const bool atSeparator = text[end] == '/';
    if (!atSeparator && end + 1 != text.Length()) continue;
    prefix.Assign("");
    prefix.Append(text.CStr(), end + 1);
    if (Exists(prefix.CStr()) == kKindDirectory) continue;
    // Another process may make it between the look and the mkdir.
    if (!MakeFolder(prefix.CStr()) && !(errno == EEXIST && Exists(prefix.CStr()) == kKindDirectory)) return Fail(kErrorFailed);
  }
  return true;
}

// Delete, RemoveDirectory and Move inside a root: the names are reached through handles of
// their folders opened without following a link, and acted on relative to them.
bool RefuseBeneath(const BeneathPath& path, const char* what, const char* given) {
  // Turns a refused BeneathPath into a false result. A link or ".." on the way is reported with
  // the path as the caller gave it; other refusals only set the last error, with "not found" when
  // the path holds no code.
  if (path.Error() == kErrorLinkInPath) {
    Debug::ReportError(kErrorLinkInPath, Debug::kFacilityFile, "Posix %s - a symbolic link or \"..\" on the way - %s",
                       what, given);
    return false;
  }
  return Fail(path.Error() != 0 ? path.Error() : kErrorNotFound);
}

// Serves both PosixDelete (flags 0) and PosixRemoveDirectory (AT_REMOVEDIR). The folder handle and
// name come from path, which must stay alive until unlinkat has returned. A link as the last name
// is itself removed, not its target.
bool UnlinkBeneath(FileStackRequest* request, int flags, const char* what) {
  BeneathPath path(request->root, request->path);
  if (path.Error() != 0) return RefuseBeneath(path, what, request->path);
  if (!path.Present()) return Fail(kErrorNotFound);
  return unlinkat(path.Folder(), path.Name(), flags) == 0 || Fail(kErrorFailed);
}

// Each folder in turn is resolved anew below the root, so that the one made by the step before is
// reached as it stands.
bool CreateDirectoriesBeneath(FileStackRequest* request) {
  // Trailing separators are cut so that the length marks where the root's own name ends; a root of
  // "/" keeps its one character.
  PathBuffer root;
  root.AssignConverted(request->root);
  while (root.Length() > 1 && root[root.Length() - 1] == '/') root.Truncate(root.Length() - 1);
  PathBuffer text;
  text.AssignConverted(request->path);
  // Root "/r" gives 3 and root "/" gives 1. For "/r/a/b" the steps are then "/r/a" and "/r/a/b".
  // "/r" and "/r/" are no longer than 3 and are refused, as they name nothing below the root.
  const size_t below = root.Length() == 1 ? 1 : root.Length() + 1;  // where the first name below it starts
  if (text.Length() <= below) {
    const BeneathPath refused(request->root, request->path);  // names no folder below the root
    return RefuseBeneath(refused, "CreateDirectory", request->path);
  }
  PathBuffer step;
  // end runs up to the length itself, so the last name gets its step even without a separator
  // behind it.
  for (size_t end = below; end <= text.Length(); ++end) {
    if (end < text.Length() && text[end] != '/') continue;
    step.Assign("");
    step.Append(text.CStr(), end);
    // A path outside the root is refused here, at its first step.
    const BeneathPath folder(request->root, step.CStr());
    // The message carries the whole path asked for, not the step that failed.
    if (folder.Error() != 0) return RefuseBeneath(folder, "CreateDirectory", request->path);
    struct stat status;
    if (!folder.Present()) {
      if (mkdirat(folder.Folder(), folder.Name(), kNewFolderMode) == 0) continue;
      // Another process may make it between the look and the mkdir.
      if (errno != EEXIST) return Fail(kErrorFailed);
    }
    // Reached when the entry was there already or another process made it first. It is looked at
    // without following a link, because only a real folder may serve as the parent of the next
    // step.
    if (fstatat(folder.Folder(), folder.Name(), &status, AT_SYMLINK_NOFOLLOW) != 0) return Fail(kErrorFailed);
    if (S_ISLNK(status.st_mode)) {
      Debug::ReportError(kErrorLinkInPath, Debug::kFacilityFile, "Posix CreateDirectory - a symbolic link on the way - %s",
                         request->path);
      return false;
    }
    if (!S_ISDIR(status.st_mode)) return Fail(kErrorFailed);
  }
  return true;
}

// Both names are resolved below the root before anything is changed, so a refusal of either leaves
// the files as they were.
bool MoveBeneath(FileStackRequest* request) {
  BeneathPath from(request->root, request->path);
  if (from.Error() != 0) return RefuseBeneath(from, "Move", request->path);
  BeneathPath to(request->root, request->secondPath);
  if (to.Error() != 0) return RefuseBeneath(to, "Move", request->secondPath);
  if (!from.Present()) return Fail(kErrorNotFound);
  // Nothing is replaced; a case-only rename of the source itself is the one exception.
  const char* destination = to.Name();
  PathBuffer given;
  if (to.Present()) {
    struct stat source;
    struct stat target;
    // Device and inode number together identify a file, whatever name led to it.
    const bool same = fstatat(from.Folder(), from.Name(), &source, AT_SYMLINK_NOFOLLOW) == 0 &&
                      fstatat(to.Folder(), to.Name(), &target, AT_SYMLINK_NOFOLLOW) == 0 &&
                      source.st_dev == target.st_dev && source.st_ino == target.st_ino;
    const char* slash = std::strrchr(request->secondPath, '/');
    const char* backslash = std::strrchr(request->secondPath, '\\');
    const char* last = slash > backslash ? slash : backslash;
    // The last name exactly as the caller spelled it, since to.Name() may hold the spelling
    // already on disk. "/r/a/File.TXT" gives "File.TXT".
    given.Assign(last != nullptr ? last + 1 : request->secondPath);
    // An occupied target is refused unless it is the source itself and the new spelling differs
    // from the present one.
    if (!same || std::strcmp(given.CStr(), to.Name()) == 0) return Fail(kErrorFailed);
    destination = given.CStr();
  }
  // When the target is present it was shown above to be the source itself, so no flag is passed;
  // in the other case the kernel refuses if the name has been taken meanwhile.
  int result = renameat2(from.Folder(), from.Name(), to.Folder(), destination, to.Present() ? 0 : RENAME_NOREPLACE);
  if (result != 0 && (errno == EINVAL || errno == ENOSYS) && !to.Present()) {
    result = renameat(from.Folder(), from.Name(), to.Folder(), destination);
  }
  return result == 0 || Fail(kErrorFailed);
}

// Tries a rename first and falls back to copy and delete when the two paths lie on different
// volumes. With a root given, MoveBeneath does the work and this fallback does not apply.
bool PosixMove(FileStackLayer*, FileStackRequest* request) {
  if (request->path == nullptr || request->secondPath == nullptr) return Fail(kErrorFailed);
  if (request->root != nullptr) return MoveBeneath(request);
  PosixPath from(request->path);
  PosixPath to(request->secondPath);
  // Nothing may be replaced, not even under another spelling; a case-only rename of the source
  // itself is the one exception.
  struct stat target;
  bool caseOnly = false;
  if (LstatPath(to, &target) == 0) {
    struct stat source;
    // True when the target was found under a spelling other than the one asked for and is the same
    // file as the source, as when "readme" is renamed to "README".
    caseOnly = std::strcmp(to.Actual(), to.Given()) != 0 && LstatPath(from, &source) == 0 &&
               source.st_dev == target.st_dev && source.st_ino == target.st_ino;
    if (!caseOnly) return Fail(kErrorFailed);
  }
  // A case-only rename has to use the new spelling as given; Actual() would name the old one and
  // change nothing.
  const char* destination = caseOnly ? to.Given() : to.Actual();
  if (from.Try([destination](const char* p) { return RenameNoReplace(p, destination); }) == 0) return true;
  // errno still comes from the rename, so no other call may be put in between.
  if (errno != EXDEV) return Fail(kErrorFailed);
  // Across volumes: copy, and let the source go only once the copy is complete.
  FileStackRequest copy;
  // Sent to the top of the stack, so that layers above take part in the copy as they would in any
  // other. overwrite is false because a move must not replace a file.
  copy.code = kOpCopy;
  copy.path = from.Actual();
  copy.secondPath = destination;
  copy.overwrite = false;
  if (!SendToTop(&copy)) return false;
  Delete(from.Actual());
  return true;
}

// Compares device and inode, so another spelling, a symbolic link or a hard link to the source is
// recognised too. A destination that does not exist makes StatPath fail and gives false.
bool IsSameFile(StreamRecord* source, const char* destination) {
  struct stat in;
  struct stat out;
  PosixPath path(destination);
  return fstat(source->descriptor, &in) == 0 && StatPath(path, &out) == 0 && in.st_dev == out.st_dev &&
         in.st_ino == out.st_ino;
}

// Whether reads and writes sent to the top of the stack reach this layer's handlers directly.
bool ReadsAndWritesComeHere() {
  const FileStackLayer* top = TopLayer();
  if (top == nullptr) return false;
  for (const uint32_t code : {kOpReadAt, kOpWriteAt, kOpRead, kOpWrite}) {
    const int index = HandlerIndex(code);
    // One handler that differs is enough to say no, even if it only passes the request on: the
    // copy then goes through ReadAt and WriteAt.
    if (top->handlers[index] != FileStack_Posix.handlers[index]) return false;
  }
  return true;
}

// The bytes of one plain file into another inside the kernel, which can share or clone blocks
// and never brings them up to us. Answers 1 when all were copied, 0 when this volume or kernel
// cannot (nothing was copied then, so the caller copies through buffers), -1 on a failure.
int CopyInKernel(StreamRecord* source, StreamRecord* destination, int64_t size) {
  int64_t done = 0;
  while (done < size) {
    // Explicit offsets are passed, so the positions of both descriptors stay where they were, and
    // the buffered copy can still start from the beginning.
    loff_t in = done;
    loff_t out = done;
    const ssize_t copied =
        copy_file_range(source->descriptor, &in, destination->descriptor, &out, static_cast<size_t>(size - done), 0);
    if (copied > 0) {
      done += copied;
      continue;
    }
    if (copied < 0 && errno == EINTR) continue;
    // "Cannot" may be answered only while nothing has been copied. EXDEV at 0 bytes gives 0 and
    // the buffered way; the same error after 1 MiB gives -1.
    if (copied < 0 && done == 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
      return 0;
    }
    // The file ended before its size: fail rather than wait for bytes that never come.
    Debug::ReportError(copied == 0 ? kErrorEndOfFile : kErrorSystemBase + errno, Debug::kFacilityFile,
                       "Posix Copy - %s", RecordName(source));
    return -1;
  }
  return 1;
}

// Copies contents only, through the kernel where possible and otherwise in chunks. The order
// matters: open the source, rule out that both are one file, and only then open the destination,
// which empties it. A copy that fails once the destination is open deletes the destination.
bool PosixCopy(FileStackLayer*, FileStackRequest* request) {
  if (request->path == nullptr || request->secondPath == nullptr) return Fail(kErrorFailed);
  PathBuffer sourcePath;
  PathBuffer destinationPath;
  sourcePath.AssignConverted(request->path);
  destinationPath.AssignConverted(request->secondPath);
  StreamRecord* source = nullptr;
  if (!Open(sourcePath.CStr(), OpenRead | OpenReadShared | OpenMustExist, &source)) return Fail(kErrorNotFound);
  // Opening the destination would truncate the source itself.
  if (IsSameFile(source, destinationPath.CStr())) {
    Close(source);
    Debug::ReportError(kErrorFailed, Debug::kFacilityFile, "Posix Copy - Source and destination are the same file - %s",
                       destinationPath.CStr());
    return false;
  }
  StreamRecord* destination = nullptr;
  // Without overwrite, OpenCreateNew makes PosixOpen add O_EXCL, so an existing destination fails
  // the open and is left as it was.
  const uint32_t destinationFlags = OpenWrite | OpenCreateAlways | (request->overwrite ? 0u : uint32_t{OpenCreateNew});
  if (!Open(destinationPath.CStr(), destinationFlags, &destination)) {
    Close(source);
    return Fail(kErrorOpenFailed);
  }
  posix_fadvise(source->descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);  // read ahead further; read once
  const int64_t size = QueryOpenFileInfo(source)->size;
  bool ok = size >= 0;
  if (!ok) Debug::SetLastError(kErrorFailed);
  // When no layer above takes part in reads and writes (a streamed file fetches what it lacks as
  // it is read), the kernel copies where it can.
  if (ok && size > 0 && ReadsAndWritesComeHere()) {
    const int inKernel = CopyInKernel(source, destination, size);
    if (inKernel != 0) {
      // The kernel wrote past WriteLoop, which would have dropped the mark, so it is dropped here.
      destination->infoValid.store(false);
      Close(source);
      Close(destination);
      if (inKernel < 0) Delete(destinationPath.CStr());
      return inKernel > 0;
    }
  }
  // 25 MiB gives a buffer of 10 MiB, 3000 bytes gives 3000, and an empty file needs none: the loop
  // does not run and the new file stays empty.
  const auto bufferSize = static_cast<uint32_t>(size > kCopyChunk ? kCopyChunk : (size > 0 ? size : 0));
  char* buffer = bufferSize > 0 ? static_cast<char*>(Memory::Allocate(bufferSize, 0, __FILE__, __LINE__, "Copy"))
                                : nullptr;
  for (int64_t position = 0; ok && position < size;) {
    const int64_t left = size - position;
    // got goes in as the bytes wanted and comes back as the bytes read. 25 MiB is copied as 10, 10
    // and 5 MiB. After a short read the next pass goes on from where the bytes ended.
    uint32_t got = left > kCopyChunk ? kCopyChunk : static_cast<uint32_t>(left);
    if (!ReadAt(source, buffer, position, &got, 0)) {
      ok = false;
    } else if (got == 0) {
      // The file ended before its size: fail rather than wait forever for bytes that never come.
      ok = Fail(kErrorEndOfFile);
    } else {
      uint32_t written = got;
      ok = WriteAt(destination, buffer, position, &written, 0);
      // Advances by what was written; when that is less than got, WriteLoop has returned false and
      // the loop ends.
      position += written;
    }
  }
  Memory::Free(buffer);
  Close(source);
  Close(destination);
  if (!ok) Delete(destinationPath.CStr());
  return ok;
}

// Turns the open flags into a POSIX mode, opens the file, checks it and fills the record. Failures
// up to the creation of the record must close the descriptor themselves, since no record owns it
// yet.
bool PosixOpen(FileStackLayer*, FileStackRequest* request) {
  if (request->path == nullptr) return Fail(kErrorFailed);
  PosixPath path(request->path);
  const uint32_t flags = request->openFlags;
  const bool reading = (flags & (OpenRead | OpenReadShared)) != 0;
  const bool writing = (flags & (OpenWrite | OpenWriteShared)) != 0;
  if (!reading && !writing) {
    Debug::ReportError(kErrorFailed, Debug::kFacilityFile, "Posix Open - Bad file mode - %s", path.Given());
    return false;
  }
  int mode = reading && writing ? O_RDWR : (writing ? O_WRONLY : O_RDONLY);
  if (flags & OpenTruncate) mode |= O_TRUNC;
  // Creation is the default for reading too: OpenRead alone gives O_RDONLY | O_CREAT. Whoever
  // wants no new file has to pass OpenMustExist.
  if ((flags & OpenMustExist) == 0) mode |= O_CREAT;
  if (flags & OpenCreateNew) mode |= O_EXCL;
  // Applied last, so it creates and empties the file even when OpenMustExist was given as well.
  if (flags & OpenCreateAlways) mode |= O_CREAT | O_TRUNC;
  mode |= O_CLOEXEC;  // launched programs must not inherit our files

  const int descriptor = OpenCaseless(path, mode);
  if (descriptor < 0) {
    Debug::ReportError(kErrorOpenFailed, Debug::kFacilityFile, "Posix Open - %s", path.Given());
    return false;
  }
  // The lock is taken only for OpenWrite without OpenReadShared, and does not wait: a file locked
  // elsewhere fails the open at once. flock is advisory, so it holds off only those who ask for it
  // too. It goes away when the descriptor is closed.
  if (LockingEnabled.load(std::memory_order_relaxed) && (flags & OpenWrite) && (flags & OpenReadShared) == 0 &&
      flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    Debug::ReportError(kErrorOpenFailed, Debug::kFacilityFile, "Posix Open");
    close(descriptor);
    return false;
  }
  if (flags & OpenAppend) lseek(descriptor, 0, SEEK_END);
  struct stat status;
  // open accepts a folder for reading, so folders are turned away here.
  if (fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode)) {
    Debug::ReportError(kErrorNotFound, Debug::kFacilityFile, "Posix Read - File not found - %s", path.Given());
    close(descriptor);
    return false;
  }
  if (flags & OpenNoCache) posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
  // The name goes away at once, while the contents stay reachable through the descriptor and are
  // released when it is closed.
  if (flags & OpenDeleteOnClose) unlink(path.Actual());

  // A record the caller supplies is filled in place and keeps its own name and openFlags.
  // RefreshInfo and WriteLoop go by the flags in the record, so the caller has to have set them.
  StreamRecord* file = request->file != nullptr ? request->file : NewRecord(path.Given(), flags);
  file->descriptor = descriptor;
  file->infoValid = false;
  file->info.name = file->name;
  FillFromStatus(file, status);
  request->file = file;
  return true;
}

// The offset of -1 makes ReadLoop use and advance the descriptor's position.
bool PosixRead(FileStackLayer*, FileStackRequest* request) {
  if (request->file == nullptr) return Fail(kErrorFailed);
  return ReadLoop(request->file, static_cast<char*>(request->buffer), &request->count, -1);
}

bool PosixReadAt(FileStackLayer*, FileStackRequest* request) {
  if (request->file == nullptr) return Fail(kErrorFailed);
  // The offset must not be negative, as ReadLoop would take that for a read at the current
  // position.
  return ReadLoop(request->file, static_cast<char*>(request->buffer), &request->count, request->offset);
}

bool PosixRemoveDirectory(FileStackLayer*, FileStackRequest* request) {
  if (request->path == nullptr) return Fail(kErrorFailed);
  if (request->root != nullptr) return UnlinkBeneath(request, AT_REMOVEDIR, "RemoveDirectory");
  PosixPath path(request->path);
  return path.Try([](const char* p) { return rmdir(p); }) == 0;
}

bool PosixSetCacheMode(FileStackLayer*, FileStackRequest* request) {
  if (request->file == nullptr) return Fail(kErrorFailed);
  // POSIX_FADV_DONTNEED cannot drop pages that are not yet written, so they are flushed first.
  Flush(request->file);
  const int advice = (request->openFlags & OpenNoCache) ? POSIX_FADV_DONTNEED : POSIX_FADV_NORMAL;
  // posix_fadvise returns the error number itself and does not set errno.
  return posix_fadvise(request->file->descriptor, 0, 0, advice) == 0;
}

bool PosixSetEndOfFile(FileStackLayer*, FileStackRequest* request) {
  StreamRecord* file = request->file;
  if (file == nullptr) return Fail(kErrorFailed);
  int64_t end = 0;
  // Seeking lets the system work out the absolute end from offset and origin. With 100 bytes,
  // offset -20 and origin 2 the new end is 80. The position is left there, and the absolute value
  // is handed back in request->offset.
  if (!SetPosition(file, request->offset, request->origin) || !GetPosition(file, &end)) return Fail(kErrorFailed);
  request->offset = end;
  file->infoValid = false;
  if (ftruncate(file->descriptor, end) != 0) return Fail(kErrorFailed);
  return true;
}

// Each kind of change clears its bit in setMask once done, and the result is true only when no bit
// is left. A bit this layer does not know therefore gives false, even though the known changes
// were made.
bool PosixSetAttributes(FileStackLayer*, FileStackRequest* request) {
  const FileInfo* info = request->info != nullptr ? request->info : &request->infoBuffer;
  if (request->setMask & kSetModifyTime) {
    const timespec seconds = {static_cast<time_t>(ToUnixSeconds(info->modifyTime)), 0};
    // Access time and modification time are both set to the same whole second.
    const timespec times[2] = {seconds, seconds};
    int result = -1;
    if (request->file != nullptr) {
      result = futimens(request->file->descriptor, times);
    } else if (request->path != nullptr) {
      PosixPath path(request->path);
      result = path.Try([&times](const char* p) { return utimensat(AT_FDCWD, p, times, 0); });
    }
    if (result != 0) return Fail(kErrorFailed);
    // Keeps the record's cached time in step without another fstat.
    if (request->file != nullptr) request->file->info.modifyTime = info->modifyTime;
    request->setMask &= ~kSetModifyTime;
  }
  if (request->setMask & kSetReadOnly) {
    // The read-only attribute can be set by path only; a request with just an open file is turned
    // down.
    if (request->path == nullptr) return false;
    PosixPath path(request->path);
    struct stat status;
    if (StatPath(path, &status) != 0) return false;
    // Keeps the permission and special bits and drops the file type, which chmod does not take.
    mode_t mode = status.st_mode & 07777;
    if (info->attributes & kAttributeReadOnly) {
      // Takes write access from everyone: 0664 becomes 0444. Clearing the attribute again gives
      // 0664 under umask 002, but 0644 under 022.
      mode &= static_cast<mode_t>(~0222);
    } else {
      mode |= GrantedWriteBits();
    }
    if (chmod(path.Actual(), mode) != 0) return Fail(kErrorFailed);
    request->setMask &= ~kSetReadOnly;
  }
  return request->setMask == 0;
}

bool PosixSetPosition(FileStackLayer*, FileStackRequest* request) {
  if (request->file == nullptr) return Fail(kErrorFailed);
  // 0 is the start of the file, 1 the current position, and any other value the end.
  const int whence = request->origin == 0 ? SEEK_SET : request->origin == 1 ? SEEK_CUR : SEEK_END;
  return lseek(request->file->descriptor, request->offset, whence) >= 0 || Fail(kErrorFailed);
}

// unlink takes away the name; a file that is still open keeps its contents until its last
// descriptor is closed.
bool PosixDelete(FileStackLayer*, FileStackRequest* request) {
  if (request->path == nullptr) return Fail(kErrorFailed);
  if (request->root != nullptr) return UnlinkBeneath(request, 0, "Delete");
  PosixPath path(request->path);
  return path.Try([](const char* p) { return unlink(p); }) == 0;
}

bool PosixWrite(FileStackLayer*, FileStackRequest* request) {
  if (request->file == nullptr) return Fail(kErrorFailed);
  return WriteLoop(request->file, static_cast<const char*>(request->buffer), &request->count, -1);
}

bool PosixWriteAt(FileStackLayer*, FileStackRequest* request) {
  if (request->file == nullptr) return Fail(kErrorFailed);
  // As with PosixReadAt, a negative offset would mean the current position.
  return WriteLoop(request->file, static_cast<const char*>(request->buffer), &request->count, request->offset);
}

// This layer keeps no state apart from the open records, which their owners close, so there is
// nothing to take down.
bool PosixShutdown(FileStackLayer*, FileStackRequest*) { return true; }

}  // namespace

// constinit has the table built at compile time, so it is ready before any static constructor
// runs. The designated names must stay in the order in which the fields are declared.
// ReadsAndWritesComeHere compares the top layer with the read and write entries here.
constinit const FileStackLayer FileStack_Posix = MakeLayer(&FileStack_Posix, {
    .setWorkingDirectory = PosixSetWorkingDirectory,
    .close = PosixClose,
    .reserved = PosixReserved,
    .getWorkingDirectory = PosixGetWorkingDirectory,
    .enumerateDirectory = PosixEnumerateDirectory,
    .exists = PosixExists,
    .flush = PosixFlush,
    .getFileInfo = PosixGetFileInfo,
    .getFreeSpace = PosixGetFreeSpace,
    .getPosition = PosixGetPosition,
    .getRootLength = PosixGetRootLength,
    .isSeparator = PosixIsSeparator,
    .isReadOnly = PosixIsReadOnly,
    .getAbsolutePath = PosixGetAbsolutePath,
    .createDirectory = PosixCreateDirectory,
    .move = PosixMove,
    .copy = PosixCopy,
    .open = PosixOpen,
    .read = PosixRead,
    .readAt = PosixReadAt,
    .removeDirectory = PosixRemoveDirectory,
    .setCacheMode = PosixSetCacheMode,
    .setEndOfFile = PosixSetEndOfFile,
    .setAttributes = PosixSetAttributes,
    .setPosition = PosixSetPosition,
    .deleteFile = PosixDelete,
    .write = PosixWrite,
    .writeAt = PosixWriteAt,
    .shutdown = PosixShutdown,
});

}  // namespace Quorvane::File
