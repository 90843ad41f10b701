/*
 * Reads one archive entry whole into a string, checking its claimed size against the cap before
 * memory is taken for it. Size and read failures become an error naming the entry and the archive.
 */
#include "PatchFileText.h"

#include "Quorvane/Vakra/ZFile.h"
#include "Repack/VKRFile.h"
#include "ScriptModel/ArchiveDisplayName.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"

InstallerStatus ReadPatchText(const char* name, Quorvane::Vakra::Archive* archive, Quorvane::STL::String& text) {
  text.clear();
  VKRFile file;
  InstallerStatus status = file.OpenFromArchive(name, archive);
  if (status.IsError()) return status;
  const uint64_t size = ZFileGetFileSize(file.GetHandle());
  const auto readError = [&](int code) {
    return InstallerStatus(InstallerStatus::kError,
                           FormatLocalizedText("{Error%dReading%sInArchive%s} {ContactTechSupport} (VKRFile::ReadWholeFile)",
                                               code, name, ToForwardSlashes(GetArchiveDisplayName(archive)).c_str()),
                           Action(Action::kFileError, ""));
  };
  if (size > kMaxPatchTextBytes) return readError(0);
  text.resize(static_cast<size_t>(size));
  uint32_t read = 0;
  // An empty entry skips the read and succeeds with empty text. A short read counts as a failure,
  // and the partly filled text is cleared.
  if (size > 0 && (!ZFileReadFile(file.GetHandle(), text.data(), static_cast<uint32_t>(size), &read) || read != size)) {
    text.clear();
    return readError(static_cast<int>(ZFileGetLastError()));
  }
  return status;
}
