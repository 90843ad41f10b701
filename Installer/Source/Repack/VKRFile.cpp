/*
 * Reads single files out of archives, or from disk and the open archives when none is given. The
 * open calls funnel into one helper that fills a handle and builds the error text; reading, size,
 * checksum and name queries then work from that handle. ReadWholeFile runs the full sequence of
 * open, size, read and close on a temporary object. The archive pointer is remembered for messages
 * and is not closed here.
 */
#include "Repack/VKRFile.h"

#include <cstring>

#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Vakra/ZFile.h"
#include "ScriptModel/ArchiveDisplayName.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"

namespace {

using Text = Quorvane::STL::String;

// Without an archive the name is looked up on disk first, then in every open archive.
constexpr uint32_t kSearchAllArchives = Quorvane::Vakra::kLookupDiskPath;

Text Shown(const Text& name) { return ToForwardSlashes(name); }

}  // namespace

VKRFile::~VKRFile() { Close(); }

InstallerStatus VKRFile::OpenFileHandle(const char* name, const uint8_t* md5, Quorvane::Vakra::Archive* archive,
                                        uint32_t openFlags, System_Vakra::FileHandle** out) {
  *out = nullptr;
  if (!archive) openFlags |= kSearchAllArchives;
  // This call reports success as 0, unlike most ZFile calls here, where nonzero means success. A
  // null handle also counts as failure, and *out is then reset so callers see no stale pointer.
  if (ZFileOpenFileEx(archive, name, md5, openFlags, out) != 0 && *out) return InstallerStatus();
  *out = nullptr;
  const int code = static_cast<int>(ZFileGetLastError());
  // Without an archive every open archive and the loose files were searched: no archive to name.
  const Text text =
      archive ? FormatLocalizedText("{Error%dOpening%sInArchive%s} {ContactTechSupport} (VKRFile::OpenFromArchive)", code,
                                    Shown(name ? name : "").c_str(), Shown(GetArchiveDisplayName(archive)).c_str())
              : FormatLocalizedText("{Error%dOpening%s} {ContactTechSupport} (VKRFile::OpenFromArchive)", code,
                                    Shown(name ? name : "").c_str());
  return InstallerStatus(InstallerStatus::kError, text, Action(Action::kFileError, ""));
}

InstallerStatus VKRFile::OpenDetachedHandle(const char* name, const uint8_t* md5, Quorvane::Vakra::Archive* archive,
                                            uint32_t openFlags, System_Vakra::FileHandle** out) {
  InstallerStatus status = OpenFileHandle(name, md5, archive, openFlags, out);
  // Done only after a successful open, because on failure *out is null and has no stream to
  // detach.
  if (status.level < InstallerStatus::kError) Quorvane::Vakra::ReleaseStreamArchive((*out)->Stream());
  return status;
}

InstallerStatus VKRFile::OpenFromArchive(const char* name, const uint8_t* md5, Quorvane::Vakra::Archive* archive) {
  InstallerStatus status = OpenFileHandle(name, md5, archive, 0, &handle_);
  if (status.level >= InstallerStatus::kError) return status;
  // With a null archive this stays null even if the file was found in some archive, so
  // GetArchiveName then answers "<unknown>".
  archive_ = archive;
  return InstallerStatus();
}

InstallerStatus VKRFile::OpenFromArchive(const char* name, Quorvane::Vakra::Archive* archive) {
  static const uint8_t kNoDigest[16] = {};
  return OpenFromArchive(name, kNoDigest, archive);
}

InstallerStatus VKRFile::OpenFromArchive(const char* name, const uint8_t* md5) {
  return OpenFromArchive(name, md5, nullptr);
}

// Checks that the file can be found without opening it: handle_ is not touched, and only archive_
// is remembered. A miss returns an error with empty text, so a caller that wants a message has to
// supply one.
InstallerStatus VKRFile::Locate(const char* name, const uint8_t* md5, Quorvane::Vakra::Archive* archive) {
  if (ZFileLocateFile(archive, name, md5, 0, nullptr) == 0) {
    return InstallerStatus(InstallerStatus::kError, "", Action(Action::kFileError, ""));
  }
  archive_ = archive;
  return InstallerStatus();
}

InstallerStatus VKRFile::GetFileSize(System_Vakra::FileHandle* handle, uint32_t& size) {
  // Read as signed so that a failure value with all bits set becomes -1 and is caught by the test
  // below; any size with the top bit set is refused as well.
  const auto stored = static_cast<int64_t>(ZFileGetFileSize(handle));
  if (stored < 0) {
    return InstallerStatus::Error(FormatLocalizedText("{Error%dGettingSizeOf%s} (VKRFile::GetFileSize)",
                                                      static_cast<int>(ZFileGetLastError()),
                                                      Shown(GetStreamName(handle)).c_str()));
  }
  // Checked before the cast to 32 bits, which would otherwise cut a larger size down silently:
  // 4294967301 would become 5.
  if (static_cast<uint64_t>(stored) > kLargestSize) {
    return InstallerStatus::Error(FormatLocalizedText("{File%sIsOver4GB} (VKRFile::GetCompressedFileSize)",
                                                      Shown(GetStreamName(handle)).c_str()));
  }
  size = static_cast<uint32_t>(stored);
  return InstallerStatus();
}

InstallerStatus VKRFile::Read(uint32_t count, void* buffer) {
  if (ZFileReadFile(handle_, buffer, count, nullptr)) return InstallerStatus();
  // The archive name serves twice in the message, as the container and, through its path root, as
  // the disk to name.
  const Text archive = GetArchiveName();
  return InstallerStatus::Error(FormatLocalizedText(
      "{MediaError%dReading%sin%sonDisk%s} {ContactTechSupport} (VKRFile::Read)",
      static_cast<int>(Quorvane::Debug::GetLastError()), Shown(GetFileName()).c_str(), Shown(archive).c_str(),
      GetPathRoot(archive).c_str()));
}

InstallerStatus VKRFile::ReadWholeFile(const char* name, Quorvane::Vakra::Archive* archive, ByteBuffer& buffer) {
  VKRFile file;
  InstallerStatus status = file.OpenFromArchive(name, archive);
  uint32_t size = 0;
  if (status.level < InstallerStatus::kError) status.MergeWorse(file.GetFileSize(size));
  // If the open or the size query failed, the caller's buffer keeps its earlier contents. A failed
  // read empties it instead, so no partly filled data is left. An empty file succeeds with a
  // zero-length buffer and no read.
  if (status.level <= InstallerStatus::kWarning) {
    buffer.Resize(size);
    if (size > 0) status.MergeWorse(file.Read(size, buffer.Data()));
    if (status.level >= InstallerStatus::kError) buffer.Resize(0);
  }
  file.Close();
  return status;
}

InstallerStatus VKRFile::ReadWholeFileAnyArchive(const char* name, ByteBuffer& buffer) {
  return ReadWholeFile(name, nullptr, buffer);
}

Text VKRFile::GetArchiveName() const {
  char name[1024];
  if (!archive_ || !ZFileGetArchiveName(archive_, name, sizeof name)) return Text("<unknown>");
  return Text(name);
}

Text VKRFile::GetStreamName(System_Vakra::FileHandle* handle) {
  char name[1024];
  if (!handle || !ZFileCopyFileName(handle, name, sizeof name)) return Text();
  return Text(name);
}

// Returns 0 when no file is open, which a caller cannot tell from a real checksum of 0.
uint32_t VKRFile::GetCRC32() const { return handle_ ? ZFileGetFileCRC32(handle_) : 0; }

void VKRFile::GetMD5(uint8_t md5[16]) const {
  // The output is zeroed on failure, so all 16 bytes are defined either way.
  if (!handle_ || !ZFileGetFileMD5(handle_, md5)) std::memset(md5, 0, 16);
}

InstallerStatus VKRFile::Close() {
  if (handle_) ZFileCloseFile(handle_);
  handle_ = nullptr;
  // Cleared even when there was no handle, because Locate can set archive_ alone. A second Close
  // is harmless.
  archive_ = nullptr;
  return InstallerStatus();
}
