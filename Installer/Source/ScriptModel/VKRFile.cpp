/*
 * Owns one open file handle from an archive: opening another entry closes the previous handle
 * first, and the destructor closes the last.
 */
#include "ScriptModel/VKRFile.h"

#include "Quorvane/Vakra/ZFile.h"
#include "ScriptModel/LocalizedText.h"

VKRFile::~VKRFile() {
  if (handle_ != nullptr) ZFileCloseFile(handle_);
}

InstallerStatus VKRFile::OpenFromArchive(const char* name, Quorvane::Vakra::Archive* archive) {
  if (handle_ != nullptr) {
    ZFileCloseFile(handle_);
    // Cleared at once, so that a failed open below does not leave a closed handle for the
    // destructor to close again.
    handle_ = nullptr;
  }
  archive_ = archive;
  System_Vakra::FileHandle* handle = nullptr;
  if (archive != nullptr && name != nullptr && ZFileOpenFile(archive, name, 0, &handle) != 0 && handle != nullptr) {
    handle_ = handle;
    return InstallerStatus();
  }
  // Starts empty so the message can be built without an archive.
  char archiveName[1024] = "";
  if (archive != nullptr) ZFileGetArchiveName(archive, archiveName, sizeof archiveName);
  return InstallerStatus::Error(
      FormatLocalizedText("{Error%dOpening%sInArchive%s} {ContactTechSupport} (VKRFile::OpenFromArchive)",
                          static_cast<int>(ZFileGetLastError()), name ? name : "", archiveName));
}
