// Opening archives: names resolved against the base path, recovery of an interrupted write, the
// header search in the container, folder archives, views and the base path.
#include "Quorvane/Vakra/ZFileOpen.h"

#include <cstring>

#include "Quorvane/Sys/ByteOrder.h"
#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/FileLayer.h"
#include "Quorvane/Sys/Log.h"
#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/Sys/Path.h"
#include "Quorvane/Sys/String.h"
#include "Quorvane/Sys/System.h"
#include "Archive.h"
#include "ArchiveHeader.h"
#include "ArchiveLayout.h"
#include "ArchiveLibraryState.h"
#include "ArchiveOpening.h"
#include "Quorvane/Vakra/ArchiveOpenFlags.h"
#include "ArchiveRegistry.h"
#include "ArchiveTables.h"
#include "DiskNames.h"
#include "IOStream.h"
#include "SectionRepairHooks.h"
#include "Quorvane/Vakra/StreamOpeners.h"
#include "UserDataBlock.h"
#include "WriteCacheBackup.h"
#include "WriteCacheBackupPath.h"
#include "WriteSession.h"
#include "ZComp.h"
#include "Quorvane/Vakra/ZFileErrors.h"
#include "Quorvane/Vakra/ZFileStream.h"

namespace Quorvane::Vakra {

namespace {

namespace File = Quorvane::File;

constexpr uint32_t kScanWindow = 4096;
// Consecutive positions lie 512 bytes apart, so they may share one window instead of each costing
// a read of the container.
constexpr uint32_t kScanStep = 512;
// With fewer bytes than this left after a position, the search treats that position as the end of
// the container.
constexpr uint32_t kMinimumHeaderBytes = 44;
constexpr int kHeaderRereads = 3;
constexpr const char* kRepairLog = "Logs/repair-on-demand.log";

// File API modes of the container: a writable archive needs write access and sees its own size
// grow; a read-only one asks for reading only, so archives on read-only media open too.
constexpr uint32_t kWritableContainerMode = File::OpenRead | File::OpenReadShared | File::OpenWriteShared | File::OpenMustExist;
constexpr uint32_t kReadOnlyContainerMode = File::OpenRead | File::OpenReadShared | File::OpenMustExist;

// A negative code matches an entry of the facility whatever its code; otherwise one entry must
// carry exactly that code. When nothing can be collected for the facility the answer is false.
bool ThreadHasError(int32_t facility, int32_t code) {
  STL::Vector<Debug::ErrorEntry*> entries;
  if (!Debug::CollectErrorsByFacility(Debug::GetErrorStack(), facility, entries)) return false;
  if (code < 0) return true;
  for (const Debug::ErrorEntry* entry : entries) {
    if (entry->code == code) return true;
  }
  return false;
}

// The header search keeps a window of the container in memory.
class ScanWindow {
 public:
  explicit ScanWindow(const System_Vakra::FileHandle* container) : container_(container) {}

  // Makes the window start at the position unless it already holds a whole header from there.
  // False when the container could not be read.
  bool Cover(uint64_t position) {
    // The distance is compared with length_ before it is subtracted from it, so the unsigned
    // subtraction cannot wrap. With start_ 0, length_ 4096 and position 512 there are 3584 bytes
    // left, and the window is kept if a header of kMaxHeaderSize fits in them.
    if (position >= start_ && position - start_ <= length_ && length_ - (position - start_) >= kMaxHeaderSize) {
      return true;
    }
    // The window is emptied before the read. After a failed read Available therefore gives 0, and
    // bytes of the former window can't be taken for those at the new position.
    start_ = position;
    length_ = 0;
    uint32_t read = 0;
    if (!System_Vakra::IOStream::ReadAt(container_, bytes_, position, kScanWindow, &read)) return false;
    length_ = read;
    return true;
  }
  // With no length left, the next Cover has to read again, whatever position it is given.
  void Clear() { start_ = length_ = 0; }
  // There is no bounds check: the position must lie inside the window, which callers make sure of
  // through Cover and Available.
  uint8_t* At(uint64_t position) { return bytes_ + (position - start_); }
  // Counts from the position to the end of the window: with start_ 1024 and length_ 4096, position
  // 1536 has 3584 bytes. A position outside the window has 0.
  uint32_t Available(uint64_t position) const {
    return position >= start_ && position - start_ < length_ ? static_cast<uint32_t>(length_ - (position - start_)) : 0;
  }

 private:
  const System_Vakra::FileHandle* container_;
  uint8_t bytes_[kScanWindow] = {};
  uint64_t start_ = 0;
  uint32_t length_ = 0;
};

// A header at the position that passes the version rules and the validity checks.
bool AcceptableHeader(Archive* archive, ScanWindow& window, uint64_t position, uint64_t containerSize,
                      ArchiveHeader& header) {
  uint32_t available = window.Available(position);
  uint8_t* bytes = window.At(position);
  // The digest is checked only when the 16-bit value at offset 12 is above 2 and both the stated
  // header size and the bytes at hand reach kHeaderSizeV3; other headers go straight to the
  // parser. On a mismatch RereadBadHeader writes the new bytes into the window itself, so the
  // parser below and the copy in AcceptHeader see the repaired header.
  if (available >= kHeaderSizeV3 && Bytes::LoadLE16(bytes + 12) > 2 && Bytes::LoadLE32(bytes + 4) >= kHeaderSizeV3 &&
      !HeaderDigestMatches(bytes, available) &&
      !RereadBadHeader(&archive->container, bytes, position, available)) {
    return false;
  }
  // The caller has checked that at least kMinimumHeaderBytes of the container follow the position,
  // so the difference cannot wrap.
  return ParseArchiveHeader(bytes, available, header) && ValidateArchiveHeader(header, containerSize - position);
}

// Fixes where the archive lies in its container, once the search has settled on a header. The end
// is counted from the header and not from the start of the container: a header at 512 with an
// archiveSize64 of 10000 gives an archiveEnd of 10512.
void AcceptHeader(Archive* archive, const ArchiveHeader& header, ScanWindow& window, uint64_t position) {
  // The bytes as found, for the first change to tell whether another writer committed since.
  uint32_t saved = header.headerSize < kMaxHeaderSize ? header.headerSize : static_cast<uint32_t>(kMaxHeaderSize);
  // Near the end of the container the window may hold less than the header claims; the copy must
  // not read beyond the bytes that were read.
  if (saved > window.Available(position)) saved = window.Available(position);
  std::memcpy(archive->openedHeader, window.At(position), saved);
  archive->openedHeaderSize = saved;
  archive->header = header;
  archive->archiveBase = position;
  archive->archiveEnd = position + header.archiveSize64;
  archive->sectorSize = SectorSizeFromShift(header.sectorSizeShift);
  if (archive->openFlags & ArchiveOpenFlag::kKeepContainerSize) archive->createParams.setSizeOnWrite = 0;
  archive->createParams.rawChunkSize = header.rawChunkSize;
  archive->checksumFlags = 1;
  // A starting value only: ZFileSetCompressionTypes clears the list before it stores its own
  // pairs.
  archive->compressionTypes.push_back(CompressionPair{System_ZComp::kTypeZlib, 0});
}

// Ends an open for want of an acceptable header. The report comes before the close because it
// reads the name out of the archive.
bool FailOpen(Archive* archive) {
  ReportZFileError("OpenArchive", ZFILE_ERROR_NOT_ARCHIVE, archive->name);
  CloseArchiveHandle(archive);
  return false;
}

// A null or empty path stays empty and gets no backslash, so a view without a sub-path has an
// empty prefix. Otherwise exactly one is added if missing: Data\Maps becomes Data\Maps\, and names
// can then be appended directly.
void CopyWithBackslashesEnded(const char* path, STL::String& out) {
  char buffer[kArchiveNameCapacity];
  String::CopyWithBackslashes(path != nullptr ? path : "", buffer, sizeof buffer);
  out = buffer;
  if (!out.empty() && out.back() != '\\') out.push_back('\\');
}

bool NotFound(const char* name) {
  ReportZFileError("ZFileOpenArchive", ZFILE_ERROR_FILE_NOT_FOUND, name);
  return false;
}

// Only a regular file counts as a backup; a directory of that name does not.
bool HasBackup(const char* containerName) {
  STL::String backup;
  GetWriteCacheBackupPath(backup, containerName);
  return File::Exists(backup.c_str()) == File::kKindFile;
}

// The archive on an open container, unless a write session holds it: until that session ends
// the container holds no archive at its base (and a header found further on would be another
// one), so the open is refused. The open byte keeps a session from starting during the header
// search. leftBackup, when given, tells whether a backup without a session lies beside the
// container: a writer gave up its changes after the open looked for one to restore.
bool OpenOnContainer(System_Vakra::FileHandle* stream, const char* name, int32_t priority, uint32_t openFlags,
                     Archive** out, bool* leftBackup) {
  *out = nullptr;
  Archive* archive = NewArchive(priority, openFlags);
  String::Copy(archive->name, name != nullptr ? name : "", sizeof archive->name);
  // The archive works on its own copy of the handle; ZFileOpenArchive closes the one it passed in
  // as soon as this function returns.
  if (stream != nullptr) archive->container = *stream;
  // Taken before the first path that can end in CloseArchiveHandle.
  AddArchiveRef(archive);
  archive->archiveBase = 0;
  archive->archiveEnd = 0;

  const System_Vakra::IOStream* container = archive->container.Stream();
  ContainerLocks locks;
  if (container != nullptr && container->file != nullptr) locks.Borrow(container->file->descriptor);
  // The stream's own name is preferred, since callers of ZFileOpenArchiveOnStream may pass another
  // name or none, and both the session key and the backup path are derived from it.
  const char* containerName = container != nullptr && container->name != nullptr ? container->name : archive->name;
  const STL::String key = ContainerKey(locks, containerName);
  uint64_t generation = 0;
  // The open lock is taken before the session is looked for; in the other order a session could
  // start between the two. The locks object stays in scope until OpenArchive has returned, so it
  // spans the whole header search.
  if (!locks.LockOpen(false) || SessionLive(locks, key, &generation)) {
    ReportZFileError("ZFileOpenArchive", ZFILE_ERROR_SHARING_VIOLATION, archive->name);
    CloseArchiveHandle(archive);
    return false;
  }
  // No error is reported here, because this is not a final failure: ZFileOpenArchive sees the
  // flag, restores the backup and tries once more.
  if (leftBackup != nullptr && HasBackup(containerName)) {
    *leftBackup = true;
    CloseArchiveHandle(archive);
    return false;
  }
  archive->openedKey = key;
  archive->openedGeneration = generation;
  return OpenArchive(archive, openFlags, out);
}

}  // namespace

// Takes over the archive: on success it is registered and handed out, on failure it is closed and
// out is left unwritten, so callers set it to null beforehand. The search starts at offset 0 and
// takes the first acceptable header, or with kLastValidHeader the last one, which costs a walk
// through the whole container.
bool OpenArchive(Archive* archive, uint32_t openFlags, Archive** out) {
  const uint64_t containerSize = System_Vakra::IOStream::GetSize(&archive->container);
  ScanWindow window(&archive->container);
  bool scanToLast = (openFlags & ArchiveOpenFlag::kLastValidHeader) != 0;
  bool haveBest = false;
  uint64_t best = 0;
  uint64_t position = 0;
  ArchiveHeader header;
  // UINT64_MAX means the size could not be had; the loop is then skipped and the open fails.
  while (containerSize != UINT64_MAX) {
    // Only an HTTP error gets its own message and ends the open at once. After another failed read
    // the window is empty, so the position counts as the end of the container below.
    if (!window.Cover(position) && ThreadHasError(Debug::kFacilityHttp, -1)) {
      char message[1024];
      String::Format(message, sizeof message, "OpenArchive - HTTP error - %s", archive->name);
      SetZFileLastError(ZFILE_ERROR_NOT_ARCHIVE);
      Debug::PushError(ZFILE_ERROR_NOT_ARCHIVE, message, kArchiveFacility);
      CloseArchiveHandle(archive);
      return false;
    }
    const uint32_t available = window.Available(position);
    // In a container of 540 bytes, position 512 has only 28 bytes after it, so the search ends
    // there after trying offset 0 alone.
    bool atEnd = available < kMinimumHeaderBytes || containerSize < position + kMinimumHeaderBytes;
    if (!atEnd) {
      UserDataBlock userData;
      if (ParseUserDataBlock(window.At(position), available, userData)) {
        archive->userDataPosition = position + kUserDataBlockSize;
        archive->userDataSize = userData.userDataSize;
        // The block says how far on the header lies: a block at 512 with a headerDistance of 1024
        // sends the search to 1536. The jump skips the kNoScan test, so a header behind such a
        // block is still found when scanning is off.
        position += userData.headerDistance;
        continue;
      }
      if (HasArchiveHeaderMagic(window.At(position), available) &&
          AcceptableHeader(archive, window, position, containerSize, header)) {
        if (!scanToLast) {
          AcceptHeader(archive, header, window, position);
          RegisterArchive(archive);
          if (openFlags & ArchiveOpenFlag::kLoadTablesAtOpen) LoadTables(archive);
          *out = archive;
          return true;
        }
        // Each later valid header replaces the one remembered, and the walk goes on behind it.
        haveBest = true;
        best = position;
      } else if (openFlags & ArchiveOpenFlag::kNoScan) {
        // Without scanning, the first position that holds no acceptable header ends the search.
        break;
      }
      position += kScanStep;
      atEnd = position < kScanStep;  // the position wrapped around
    }
    if (atEnd) {
      if (!scanToLast || !haveBest) break;
      // Go back to the last valid header and take it.
      position = best;
      window.Clear();
      // With the flag cleared, the next turn accepts the header instead of remembering it. With
      // headers at 0 and 2048, best is first 0, then 2048, and at the end the search returns to
      // 2048. Should that header now fail, reaching the end again leaves the loop, so there is no
      // second return.
      scanToLast = false;
    }
  }
  return FailOpen(archive);
}

// The header buffer must have room for length bytes. Each attempt reads into it, so after a false
// result its content is not to be relied on.
bool RereadBadHeader(const System_Vakra::FileHandle* stream, uint8_t* header, uint64_t position, uint32_t length) {
  if (length < kHeaderSizeV3) return false;
  // If the repair request is turned down, reading the same bytes again is not tried.
  if (!RequestSectionRepair(stream->Stream(), position, length)) return false;
  for (int attempt = 0; attempt < kHeaderRereads; ++attempt) {
    uint32_t read = 0;
    // The read may bring less than was asked for, so its count is checked before the fields are
    // loaded, and the digest is computed over the bytes that came.
    if (System_Vakra::IOStream::ReadAt(stream, header, position, length, &read) && read >= kHeaderSizeV3 &&
        Bytes::LoadLE16(header + 12) >= 2 && Bytes::LoadLE32(header + 4) >= kHeaderSizeV3 &&
        HeaderDigestMatches(header, read)) {
      Log::Printf(0, kRepairLog, "Successfully re-read and verify the bad vkr header: offset = %lld, length = %d\n",
                  static_cast<long long>(position), static_cast<int>(length));
      return true;
    }
    Log::Printf(0, kRepairLog, "Failed to re-read and verify the bad vkr header: offset = %lld, length = %d\n",
                static_cast<long long>(position), static_cast<int>(length));
  }
  return false;
}

// A folder archive has no container, only a path prefix ending in a separator. The empty container
// is how ZFileOpenArchiveView tells it from the other kinds.
bool OpenFolderArchive(const char* folder, int32_t priority, uint32_t openFlags, Archive** out) {
  *out = nullptr;
  STL::String prefix;
  CopyWithBackslashesEnded(folder, prefix);
  char absolute[kArchiveNameCapacity];
  if (!File::GetAbsolutePath(prefix.c_str(), absolute, sizeof absolute)) return NotFound(folder);
  String::AddTrailingSeparator(absolute, sizeof absolute, '\0');
  Archive* archive = NewArchive(priority, openFlags);
  archive->pathPrefix = absolute;
  // There are no tables to read from a folder, so they count as loaded from the start.
  archive->tablesLoaded = true;
  AddArchiveRef(archive);
  RegisterArchive(archive);
  *out = archive;
  return true;
}

}  // namespace Quorvane::Vakra

using Quorvane::Vakra::Archive;
namespace File = Quorvane::File;

bool ZFileOpenArchive(const char* name, int32_t priority, uint32_t openFlags, Archive** out) {
  using namespace Quorvane::Vakra;
  *out = nullptr;
  if (name == nullptr || name[0] == '\0') return NotFound("");
  char resolved[kResolvedPathCapacity];
  Quorvane::String::Copy(resolved, name, sizeof resolved);
  int kind = File::Exists(resolved);
  if (kind != File::kKindFile && kind != File::kKindDirectory) {
    // The name was already tried as given; only one without a root can still be resolved against
    // the base path.
    if (File::GetRootLength(name) > 0) return NotFound(name);
    ResolveArchivePath(name, resolved);
    kind = File::Exists(resolved);
  }
  if (kind == File::kKindDirectory) return OpenFolderArchive(resolved, priority, openFlags, out);
  if (kind != File::kKindFile) return NotFound(resolved);

  const bool writable = (openFlags & ArchiveOpenFlag::kWritable) != 0;
  const uint32_t mode = (writable ? kWritableContainerMode : kReadOnlyContainerMode) |
                        (openFlags & ArchiveOpenFlag::kContainerPassThrough);
  // Twice at most: a writer that gave up its changes while the first pass looked leaves its
  // backup to be restored.
  for (int pass = 0;; ++pass) {
    // An interrupted write is undone first, whether this open writes or not.
    RecoverWriteCacheBackup(resolved);
    System_Vakra::FileHandle* container = nullptr;
    if (!System_Vakra::OpenArchiveContainer(resolved, mode, 0, 0, &container)) {
      ZFileCloseFile(container);
      // A file error with code 4 on the thread's error stack is told apart as a failed open; other
      // failures are reported as a file not found.
      if (ThreadHasError(Quorvane::Debug::kFacilityFile, 4)) {
        SetZFileLastError(ZFILE_ERROR_CONTAINER_OPEN_FAILED);
        return false;
      }
      return NotFound(resolved);
    }
    bool leftBackup = false;
    // The second pass gives no flag to set, so leftBackup stays false and that pass returns its
    // result whatever it finds.
    const bool opened = OpenOnContainer(container, resolved, priority, openFlags, out, pass == 0 ? &leftBackup : nullptr);
    ZFileCloseFile(container);
    if (!leftBackup) return opened;
  }
}

// Unlike ZFileOpenArchive, this neither restores a backup nor looks for one, and the stream is
// left for the caller to close.
bool ZFileOpenArchiveOnStream(System_Vakra::FileHandle* stream, const char* name, int32_t priority,
                              uint32_t openFlags, Archive** out) {
  return Quorvane::Vakra::OpenOnContainer(stream, name, priority, openFlags, out, nullptr);
}

bool ZFileOpenArchiveView(Archive* handle, const char* subPath, int32_t priority, Archive** out) {
  using namespace Quorvane::Vakra;
  *out = nullptr;
  Archive* archive = GetArchivePtr(handle, true);
  if (archive == nullptr) return false;
  bool opened = false;
  if (!archive->container.Empty() && archive->parent != nullptr) {
    Quorvane::STL::String joined = archive->pathPrefix;
    joined.append(subPath != nullptr ? subPath : "");
    opened = ZFileOpenArchiveView(archive->parent, joined.c_str(), priority, out);
  } else if (!archive->container.Empty()) {
    Archive* view = NewArchive(priority, archive->openFlags);
    Quorvane::String::Copy(view->name, archive->name, sizeof view->name);
    view->container = archive->container;
    view->parent = archive;
    // The view keeps its parent alive with a reference of its own. Relaxed order is enough, since
    // GetArchivePtr already holds the archive here.
    archive->references.fetch_add(1, std::memory_order_relaxed);
    CopyWithBackslashesEnded(subPath, view->pathPrefix);
    // The view reads no tables itself; files found through it come from the tables of its parent.
    view->tablesLoaded = true;
    AddArchiveRef(view);
    RegisterArchive(view);
    *out = view;
    opened = true;
  } else {
    // A folder archive has no tables to look into, so the joined path is opened as an archive of
    // its own, either a folder or a container file, with no tie to this one.
    char joined[kResolvedPathCapacity];
    Quorvane::String::JoinPath(joined, sizeof joined, archive->pathPrefix.c_str(), subPath);
    opened = ZFileOpenArchive(joined, priority, archive->openFlags, out);
  }
  ReleaseArchive(archive);
  return opened;
}

bool ZFileSetBasePath(const char* path) {
  using namespace Quorvane::Vakra;
  ArchiveLibraryState& state = LibraryState();
  Quorvane::Thread::ScopedLock lock(state.basePathMutex);
  // No path means the application directory, or an empty base path if that cannot be had; both
  // count as success.
  if (path == nullptr || path[0] == '\0') {
    if (!Quorvane::System::GetApplicationDirectory(state.basePath, sizeof state.basePath)) state.basePath[0] = '\0';
    return true;
  }
  // Two places are kept free, for the separator and the ending zero: with a capacity of N the
  // longest path taken has N - 2 characters. A longer one is refused and the former base path
  // stays.
  if (Quorvane::String::Length(path) >= kBasePathCapacity - 1) {
    ReportZFileError("ZFileSetBasePath", ZFILE_ERROR_BAD_PATHNAME);
    return false;
  }
  Quorvane::String::Copy(state.basePath, path, sizeof state.basePath);
  Quorvane::String::AddTrailingSeparator(state.basePath, sizeof state.basePath, '\0');
  return true;
}
