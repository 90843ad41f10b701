/*
 * Writes one loose file on disk through the archive API. Open makes sure the file exists, opens it
 * and empties it; the data then goes through the handle, and Close reports what could not be
 * written. The path rather than the handle marks the object as open, so a second Open is refused
 * until Close has cleared the path. The setter for type and creator codes is shared by all objects
 * in the process.
 */
#include "LooseOutputFile.h"

#include <atomic>

#include "Quorvane/Sys/File.h"
#include "Quorvane/Vakra/ZFile.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"

namespace {

using Text = Quorvane::STL::String;

// Read and write access to a file looked up on disk only.
constexpr uint32_t kOpenReadWriteOnDisk = 13;
// Write access; a missing file is created.
constexpr uint32_t kCreateForWriting = 0x2;

// Atomic so that one thread can register a setter while another reads it.
std::atomic<LooseOutputFile::TypeAndCreatorSetter> gTypeAndCreatorSetter{nullptr};

InstallerStatus FileError(const char* format, const Text& path, int32_t code) {
  return InstallerStatus(InstallerStatus::kError, FormatLocalizedText(format, ToForwardSlashes(path).c_str()),
                         Action(code, ""));
}

}  // namespace

LooseOutputFile::~LooseOutputFile() { Close(); }

void LooseOutputFile::RegisterTypeAndCreatorSetter(TypeAndCreatorSetter setter) { gTypeAndCreatorSetter = setter; }

InstallerStatus LooseOutputFile::Open(const char* path) {
  const Text wanted = ToForwardSlashes(path ? path : "");
  if (IsOpen()) {
    return InstallerStatus::Error(FormatLocalizedText("{File%sAlreadyOpenedAs%s} {ContactTechSupport} (InstallerFile::Open)",
                                                      wanted.c_str(), ToForwardSlashes(path_).c_str()));
  }
  // The open for reading and writing is not relied on to create a file, so a missing one is made
  // first. A failed creation is left to that open to report.
  if (Quorvane::File::Exists(wanted.c_str()) == 0) {
    Quorvane::File::StreamRecord* created = nullptr;
    if (Quorvane::File::Open(wanted.c_str(), kCreateForWriting, &created)) Quorvane::File::Close(created);
  }
  System_Vakra::FileHandle* handle = nullptr;
  if (ZFileOpenFile(nullptr, wanted.c_str(), kOpenReadWriteOnDisk, &handle) == 0 || !handle) {
    return FileError("{CouldntOpenFile%s} {ContactTechSupport} (InstallerFile::Open)", wanted, Action::kFileError);
  }
  // A file longer than the new output would keep a tail of its old bytes.
  if (!ZFileSetFileSize(handle, 0, 0)) {
    // path_ and handle_ are not set yet, so the handle must be closed here, and the object stays
    // closed.
    ZFileCloseFile(handle);
    return FileError("{CouldntWriteFile%s} {ContactTechSupport} (InstallerFile::Open)", wanted, Action::kWriteError);
  }
  path_ = wanted;
  handle_ = handle;
  return InstallerStatus();
}

InstallerStatus LooseOutputFile::OverwriteHandle(System_Vakra::FileHandle* handle, uint32_t count, const void* bytes) {
  // Zero bytes succeed without touching the handle or the pointer.
  if (count == 0 || ZFileWriteFile(handle, bytes, count)) return InstallerStatus();
  return FileError("{CouldntWriteFile%s} {ContactTechSupport} (InstallerFile::Overwrite)",
                   Text(ZFileGetStreamName(handle)), Action::kWriteError);
}

InstallerStatus LooseOutputFile::Resize(uint32_t size) {
  if (handle_ && ZFileSetFileSize(handle_, size, 0)) return InstallerStatus();
  return FileError("{CouldntWriteFile%s} {ContactTechSupport} (InstallerFile::Resize)", path_, Action::kWriteError);
}

InstallerStatus LooseOutputFile::Close() {
  // The close writes what is still cached: its failure is the output's.
  const bool closed = handle_ == nullptr || ZFileCloseFile(handle_);
  // Copied before the clear, as the failure text still needs the name.
  const Text path = path_;
  handle_ = nullptr;
  path_.clear();
  if (closed) return InstallerStatus();
  return FileError("{CouldntWriteFile%s} {ContactTechSupport} (InstallerFile::Close)", path, Action::kWriteError);
}

void LooseOutputFile::Discard() {
  if (handle_) ZFileDiscardFile(handle_);
  // path_ stays, so IsOpen still holds until Close, which then has no handle to close and
  // succeeds.
  handle_ = nullptr;
}

InstallerStatus LooseOutputFile::SetTypeAndCreator(uint32_t type, uint32_t creator) {
  TypeAndCreatorSetter setter = gTypeAndCreatorSetter.load();
  if (!setter) {
    return FileError("Type and creator codes cannot be set on %s: no file layer keeps them. (InstallerFile::SetTypeAndCreator)",
                     path_, Action::kFileError);
  }
  return setter(path_.c_str(), type, creator);
}
