/*
 * Wraps one disk file, held as an archive-library handle plus its path, and turns each failure
 * into a status with a localized message. Opening or creating fills handle_ and path_, the data
 * calls work on the handle, and Close resets both. The Finder calls instead go by path_: they read
 * the file's AppleDouble sidecar, change it and write it back. Most errors also carry an Action
 * whose code tells the kind of failure, such as read, write or disk full.
 */
#include "ScriptModel/InstallerFile.h"

#include <cerrno>
#include <cstring>

#include "AppleDoubleLayer.h"
#include "AppleDoubleSidecar.h"
#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/String.h"
#include "Quorvane/Vakra/ZFile.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"

namespace {

using Text = Quorvane::STL::String;

constexpr uint32_t kOpenReadWrite = 13;
constexpr uint32_t kOpenReadOnly = 9;
// The platform's "file not found" result, as the catalogue calls report it.
constexpr int kFileNotFound = -43;
// Reported both for a sidecar that reads as damaged and for one that cannot be written;
// SidecarStep tells the two apart.
constexpr int kIOError = -36;

InstallerStatus FileError(int32_t level, const Text& text, int32_t code, const char* actionText = "") {
  return InstallerStatus(level, text, Action(code, actionText));
}

// The where text is the calling method's name and ends up in the message.
InstallerStatus NotOpen(const char* where, int32_t code = Action::kFileError) {
  return FileError(InstallerStatus::kError,
                   FormatLocalizedText("{CouldntOpenFile} {ContactTechSupport} (InstallerFile::%s)", where), code);
}

// Names the step of ChangeFinderInfo that failed, from which the callers choose their message: the
// first two are reported as reading errors, the last as a writing error.
enum class SidecarStep { kMakeRef, kGetInfo, kSetInfo };

// The catalogue-information step of the stand-in: the file must exist, its sidecar must read, and
// the new sidecar must be written.
template <typename Change>
bool ChangeFinderInfo(const Text& path, Change change, SidecarStep& failed, int& result) {
  AppleDoubleLayer::Install();  // a sidecar made here must move and go with its file
  char buffer[1024];
  Quorvane::String::Copy(buffer, ToForwardSlashes(path).c_str(), sizeof buffer);
  if (Quorvane::File::Exists(buffer) == Quorvane::File::kKindMissing) {
    failed = SidecarStep::kMakeRef;
    result = kFileNotFound;
    return false;
  }
  AppleDoubleSidecar::Contents contents;
  // Only a damaged sidecar stops here; with any other read result the change is applied to the
  // contents as Read left them.
  if (AppleDoubleSidecar::Read(buffer, contents) == AppleDoubleSidecar::ReadResult::kDamaged) {
    failed = SidecarStep::kGetInfo;
    result = kIOError;
    return false;
  }
  // The change edits what was just read, not a fresh record, so fields it does not touch are
  // written back as they were read.
  change(contents);
  if (!AppleDoubleSidecar::Write(buffer, contents)) {
    failed = SidecarStep::kSetInfo;
    result = kIOError;
    return false;
  }
  return true;
}

}  // namespace

InstallerFile::InstallerFile() = default;

// The status of this Close is lost, so a caller that must know whether closing worked has to call
// Close itself first.
InstallerFile::~InstallerFile() { Close(); }

// Falls back to read-only when the read-write open fails, so success does not prove that the file
// can be written. Both a non-zero result and a handle are required; on failure the out pointer is
// null.
InstallerStatus InstallerFile::OpenHandle(System_Vakra::FileHandle** out, const char* path) {
  *out = nullptr;
  if (ZFileOpenFile(nullptr, path, kOpenReadWrite, out) != 0 && *out != nullptr) return InstallerStatus();
  if (ZFileOpenFile(nullptr, path, kOpenReadOnly, out) != 0 && *out != nullptr) return InstallerStatus();
  *out = nullptr;
  return FileError(InstallerStatus::kError,
                   FormatLocalizedText("{CouldntOpenFile%s} {ContactTechSupport} (InstallerFile::Open)", path),
                   Action::kFileError);
}

InstallerStatus InstallerFile::Open(const char* path) {
  const Text converted = ToForwardSlashes(path ? path : "");
  // A second open is refused and leaves the file already held untouched; the message names both
  // paths.
  if (IsOpen()) {
    return InstallerStatus::Error(FormatLocalizedText(
        "{File%sAlreadyOpenedAs%s} {ContactTechSupport} (InstallerFile::Open)", converted.c_str(), path_.c_str()));
  }
  InstallerStatus status = OpenHandle(&handle_, converted.c_str());
  // Stored even when the open failed: handle_ is then null while path_ names the file that was
  // tried. Close clears it again.
  path_ = converted;
  return status;
}

// Opens the resource fork through its named-fork path: "/a/b" becomes "/a/b/..namedfork/rsrc",
// which is also what path_ then holds. The layer is installed first so that it is in place when
// that path is opened.
InstallerStatus InstallerFile::OpenRF(const char* path) {
  if (IsOpen()) {
    return InstallerStatus::Error(FormatLocalizedText(
        "{File%sAlreadyOpenedAs%s} {ContactTechSupport} (InstallerFile::OpenRF)", path ? path : "", path_.c_str()));
  }
  AppleDoubleLayer::Install();
  return Open(FormatText("%s/..namedfork/rsrc", path ? path : "").c_str());
}

// Truncates, so an existing file at the path loses its contents.
InstallerStatus InstallerFile::Create(const char* path) {
  return CreateWith(path, Quorvane::File::OpenCreateAlways | Quorvane::File::OpenTruncate);
}

InstallerStatus InstallerFile::CreateNew(const char* path) { return CreateWith(path, Quorvane::File::OpenCreateNew); }

// Unlike Open, it sets path_ and handle_ only on success. The error text names
// InstallerFile::Create for both ways of creating.
InstallerStatus InstallerFile::CreateWith(const char* path, uint32_t creation) {
  const Text converted = ToForwardSlashes(path ? path : "");
  // Created (or emptied) through the file API, then held through the archive library like any
  // other disk file.
  Quorvane::File::StreamRecord* record = nullptr;
  // An empty path, which a null one also becomes, fails here without reaching the file API.
  bool made = !converted.empty() &&
              Quorvane::File::Open(converted.c_str(), Quorvane::File::OpenRead | Quorvane::File::OpenWrite | creation,
                                   &record);
  // The record only serves to make the file and is closed before the archive library opens it; a
  // failed close counts as a failed creation.
  if (made) made = Quorvane::File::Close(record);
  System_Vakra::FileHandle* handle = nullptr;
  if (made && ZFileOpenFile(nullptr, converted.c_str(), kOpenReadWrite, &handle) != 0 && handle != nullptr) {
    path_ = converted;
    handle_ = handle;
    return InstallerStatus();
  }
  return FileError(InstallerStatus::kError,
                   FormatLocalizedText("{CouldntCreateFile%s} {ContactTechSupport} (InstallerFile::Create)",
                                       converted.c_str()),
                   Action::kFileError);
}

InstallerStatus InstallerFile::Read(int count, void* buffer) {
  if (!IsOpen()) return NotOpen("Read");
  // Exactly the count: a read that stops at the end of the file is a failure here.
  uint32_t read = 0;
  // A negative count is refused before the cast, which would turn -1 into 4294967295.
  if (handle_ != nullptr && count >= 0 && ZFileReadFile(handle_, buffer, static_cast<uint32_t>(count), &read) &&
      read == static_cast<uint32_t>(count)) {
    return InstallerStatus();
  }
  return FileError(InstallerStatus::kError,
                   FormatLocalizedText("{MediaError%dReading%sonDisk%s} {ContactTechSupport} (InstallerFile::Read)",
                                       Quorvane::Debug::GetLastError(), ToForwardSlashes(path_).c_str(),
                                       GetPathRoot(path_).c_str()),
                   Action::kReadError, path_.c_str());
}

InstallerStatus InstallerFile::Overwrite(int count, const void* buffer) {
  if (!IsOpen()) return NotOpen("Overwrite");
  return OverwriteHandle(handle_, count, buffer);
}

// Uses only its arguments, not path_ or handle_, so the name in the message comes from the handle;
// with a null handle it is empty.
InstallerStatus InstallerFile::OverwriteHandle(System_Vakra::FileHandle* handle, int count, const void* buffer) {
  if (handle != nullptr && count >= 0 && ZFileWriteFile(handle, buffer, static_cast<uint32_t>(count))) {
    return InstallerStatus();
  }
  const char* name = handle != nullptr ? ZFileGetFileName(handle) : "";
  return FileError(InstallerStatus::kError,
                   FormatLocalizedText("{ErrorWriting%s} {ContactTechSupport} (InstallerFile::Overwrite)",
                                       ToForwardSlashes(name ? name : "").c_str()),
                   Action::kWriteError);
}

// On an error the caller's size is left unchanged.
InstallerStatus InstallerFile::GetFileSize(uint32_t& size) {
  if (!IsOpen()) return NotOpen("GetFileSize");
  const int64_t bytes = handle_ != nullptr ? static_cast<int64_t>(ZFileGetFileSize(handle_)) : -1;
  if (bytes < 0) {
    return FileError(InstallerStatus::kError,
                     FormatLocalizedText("{Error%dGettingSizeOf%s} {ContactTechSupport} (InstallerFile::GetFileSize)",
                                         Quorvane::Debug::GetLastError(), path_.c_str()),
                     Action::kFileError);
  }
  // The library's size has 64 bits, the result 32. 4294967295 bytes still fit; 4294967296 shifted
  // right by 32 gives 1, so the size is capped at 0xFFFFFFFF and the status is a warning, not an
  // error.
  if ((static_cast<uint64_t>(bytes) >> 32) == 0) {
    size = static_cast<uint32_t>(bytes);
    return InstallerStatus();
  }
  size = 0xFFFFFFFFu;
  return InstallerStatus(InstallerStatus::kWarning,
                         FormatLocalizedText("{File%sIsOver4GB} {ContactTechSupport} (InstallerFile::GetFileSize)",
                                             ToForwardSlashes(path_).c_str()));
}

InstallerStatus InstallerFile::Resize(uint32_t size) {
  if (!IsOpen()) return NotOpen("Resize");
  // The message carries the last error of the step that failed.
  auto message = [&] {
    return FormatLocalizedText("{Error%dCreating%sWith%dBytes} {ContactTechSupport} (InstallerFile::Resize)",
                               Quorvane::Debug::GetLastError(), path_.c_str(), static_cast<int>(size));
  };
  if (handle_ != nullptr && ZFileSetFileSize(handle_, size, 0)) {
    // The size is read back after the change; a value that needs more than 32 bits is an error
    // even though the call itself succeeded.
    const uint64_t now = ZFileGetFileSize(handle_);
    if ((now >> 32) != 0) return FileError(InstallerStatus::kError, message(), Action::kFileError);
    return InstallerStatus();
  }
  const int64_t freeBytes = Quorvane::File::GetFreeSpace(path_.c_str());
  // The bytes missing on the disk, passed on as the Action's text: a size of 5000 with 3000 free
  // gives 2000. It is 0 when the space would suffice or the free space is negative, yet the code
  // is kDiskFull in each case.
  const int64_t shortfall = freeBytes >= 0 && static_cast<int64_t>(size) > freeBytes ? size - freeBytes : 0;
  return FileError(InstallerStatus::kError, message(), Action::kDiskFull,
                   FormatText("%lld", static_cast<long long>(shortfall)).c_str());
}

// May be called repeatedly: without a handle it only clears the path and returns a default status.
// After a failed close the handle is dropped too, so the close is not tried again.
InstallerStatus InstallerFile::Close() {
  InstallerStatus status;
  if (IsOpen() && handle_ != nullptr) {
    if (!ZFileCloseFile(handle_)) {
      status.MergeWorse(InstallerStatus::Error(FormatLocalizedText(
          "{Error%dClosing%s} {ContactTechSupport} (InstallerFile::Close)", Quorvane::Debug::GetLastError(),
          path_.c_str())));
    }
  }
  handle_ = nullptr;
  // Cleared only now because the message above still needs the path.
  path_.clear();
  return status;
}

// Gives the handle up through ZFileDiscardFile instead of closing it. With handle_ null, a later
// Close or the destructor skips the library call and just clears path_, which stays set here.
void InstallerFile::Discard() {
  if (IsOpen() && handle_ != nullptr) ZFileDiscardFile(handle_);
  handle_ = nullptr;
}

// Works on the sidecar of path_, not through the open handle. Any failed step is an error, whereas
// SetTypeAndCreator only warns.
InstallerStatus InstallerFile::SetFinderFlags(uint16_t flags) {
  if (!IsOpen()) return NotOpen("SetFinderFlags");
  SidecarStep failed = SidecarStep::kMakeRef;
  int result = 0;
  if (ChangeFinderInfo(
          path_, [flags](AppleDoubleSidecar::Contents& c) { AppleDoubleSidecar::SetFinderFlags(c, flags); }, failed,
          result)) {
    return InstallerStatus();
  }
  switch (failed) {
    case SidecarStep::kMakeRef:
      return FileError(InstallerStatus::kError,
                       FormatLocalizedText("{Error%dReading%s} {ContactTechSupport} "
                                           "(InstallerFile::SetFinderFlags/FSPathMakeRef)",
                                           result, path_.c_str()),
                       Action::kFileError);
    case SidecarStep::kGetInfo:
      return FileError(InstallerStatus::kError,
                       FormatLocalizedText("{Error%dReading%s} {ContactTechSupport} (InstallerFile::SetFinderFlags)",
                                           result, path_.c_str()),
                       Action::kFileError);
    // Leaves the switch for the shared return below, so the function returns a status on every way
    // out.
    case SidecarStep::kSetInfo:
      break;
  }
  return FileError(InstallerStatus::kError,
                   FormatLocalizedText("{Error%dWriting%s} {ContactTechSupport} (InstallerFile::SetFinderFlags)",
                                       result, path_.c_str()),
                   Action::kWriteError);
}

InstallerStatus InstallerFile::SetTypeAndCreator(const TypeAndCreator& codes) {
  if (!IsOpen()) return NotOpen("SetTypeAndCreator", Action::kWriteError);
  SidecarStep failed = SidecarStep::kMakeRef;
  int result = 0;
  // Both codes are set in one change, so the sidecar is read and written once.
  if (ChangeFinderInfo(
          path_,
          [codes](AppleDoubleSidecar::Contents& c) {
            AppleDoubleSidecar::SetType(c, codes.type);
            AppleDoubleSidecar::SetCreator(c, codes.creator);
          },
          failed, result)) {
    return InstallerStatus();
  }
  // A type and creator that cannot be set only warn.
  const char* format = failed == SidecarStep::kMakeRef
                           ? "{Error%dReading%s} {ContactTechSupport} (InstallerFile::SetTypeAndCreator/FSPathMakeRef)"
                       : failed == SidecarStep::kGetInfo
                           ? "{Error%dReading%s} {ContactTechSupport} (InstallerFile::SetTypeAndCreator)"
                           : "{Error%dWriting%s} {ContactTechSupport} (InstallerFile::SetTypeAndCreator)";
  // No Action is attached, unlike the errors of SetFinderFlags.
  return InstallerStatus(InstallerStatus::kWarning, FormatLocalizedText(format, result, path_.c_str()));
}

// Reads a whole file into the buffer. If opening or sizing fails, the buffer stays as the caller
// passed it; if the read fails, it is emptied, so no partial data remains.
InstallerStatus InstallerFile::ReadAll(const char* path, Quorvane::Util::Buffer<0, unsigned char>& buffer) {
  InstallerFile file;
  InstallerStatus status = file.Open(path);
  uint32_t size = 0;
  if (status.level <= InstallerStatus::kWarning) status.MergeWorse(file.GetFileSize(size));
  if (status.level < InstallerStatus::kError) {
    buffer.Resize(size);
    // An empty file succeeds with an empty buffer and no read. Read takes an int, so a size above
    // 2147483647 arrives negative, is refused there and ends as a read error.
    if (size != 0) status.MergeWorse(file.Read(static_cast<int>(size), buffer.Data()));
    if (status.level > InstallerStatus::kWarning) buffer.Resize(0);
  }
  // The close status is not merged, so the result tells only about opening, sizing and reading.
  file.Close();
  return status;
}
