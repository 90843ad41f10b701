/*
 * Wraps one open archive handle and turns failures into installer statuses with localized text. An
 * archive is opened either by path or on a stream opened first, and both routes refuse to run
 * while a handle is held. The destructor closes whatever is still open.
 */
#include "Repack/VKRArchive.h"

#include "Quorvane/Vakra/ZFile.h"
#include "ScriptModel/ArchiveDisplayName.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"

namespace {

constexpr uint32_t kOpenFlagsAdded = 0x8000;
// Read-write access to a file that must already exist.
constexpr uint32_t kContainerMode = 4109;

// Reads the last ZFile error when called, so no other ZFile call may come between the failure and
// this one.
InstallerStatus OpenError(const char* path) {
  return InstallerStatus(InstallerStatus::kError,
                         FormatLocalizedText("{Error%dOpening%s} {ContactTechSupport} (VKRArchive::Open)",
                                             static_cast<int>(ZFileGetLastError()),
                                             ToForwardSlashes(path ? path : "").c_str()),
                         Action(Action::kFileError, ""));
}

}  // namespace

// The status of this close is dropped; a caller that must know whether closing worked calls Close
// itself.
VKRArchive::~VKRArchive() { Close(); }

InstallerStatus VKRArchive::AlreadyOpen(const char* path) const {
  return InstallerStatus::Error(FormatLocalizedText(
      "{File%sAlreadyOpenedAs%s} {ContactTechSupport} (VKRArchive::Open)", ToForwardSlashes(path ? path : "").c_str(),
      ToForwardSlashes(GetArchiveDisplayName(archive_)).c_str()));
}

InstallerStatus VKRArchive::Open(const char* path, int32_t priority, uint32_t flags) {
  // Overwriting archive_ would lose the handle already held, so a second open fails and leaves the
  // first untouched.
  if (archive_) return AlreadyOpen(path);
  Quorvane::Vakra::Archive* opened = nullptr;
  if (!ZFileOpenArchive(path, priority, flags | kOpenFlagsAdded, &opened) || !opened) return OpenError(path);
  archive_ = opened;
  return InstallerStatus();
}

InstallerStatus VKRArchive::OpenContainer(const char* path, int32_t priority, uint32_t flags) {
  if (archive_) return AlreadyOpen(path);
  System_Vakra::FileHandle* stream = nullptr;
  if (ZFileOpenFile(nullptr, path, kContainerMode, &stream) == 0 || !stream) return OpenError(path);
  Quorvane::Vakra::Archive* opened = nullptr;
  const bool ok = ZFileOpenArchiveOnStream(stream, path, priority, flags, &opened) && opened;
  // The archive holds its own reference to the stream.
  const uint32_t error = ZFileGetLastError();
  // The error was saved above because this close may replace it; it is put back below for
  // OpenError to read.
  ZFileCloseFile(stream);
  if (!ok) {
    Quorvane::Vakra::SetZFileLastError(error);
    return OpenError(path);
  }
  archive_ = opened;
  return InstallerStatus();
}

InstallerStatus VKRArchive::Close() {
  if (!archive_) return InstallerStatus();
  Quorvane::Vakra::Archive* archive = archive_;
  // Cleared before closing, so a failed close is not tried again by the destructor and the object
  // can be reopened.
  archive_ = nullptr;
  // The name is fetched while the archive is still open, since the error text needs it afterwards.
  const Quorvane::STL::String name = GetArchiveDisplayName(archive);
  if (ZFileCloseArchive(archive)) return InstallerStatus();
  return InstallerStatus(
      InstallerStatus::kError,
      FormatLocalizedText("{Error%dClosing%s} {ContactTechSupport} (VKRArchive::Close/ZFileCloseArchive)",
                          static_cast<int>(ZFileGetLastError()), ToForwardSlashes(name).c_str()),
      Action(Action::kFileError, ""));
}
