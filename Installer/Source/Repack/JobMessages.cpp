/*
 * Builds the error status for a job's failed media access, with the file name and disk root it
 * mentions. The caller chooses the disk text and passes it to JobMediaError.
 */
#include "JobMessages.h"

#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Vakra/ZFile.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"

using Text = Quorvane::STL::String;

Text JobFileName(System_Vakra::FileHandle* handle) {
  return ToForwardSlashes(handle != nullptr ? ZFileGetStreamName(handle) : "");
}

Text JobFileDisk(System_Vakra::FileHandle* handle) { return GetPathRoot(JobFileName(handle)); }

Text JobArchiveDisk(System_Vakra::FileHandle* handle) {
  // Stays empty without a handle or an archive, so the root is then taken from an empty text.
  char name[1024] = "";
  Quorvane::Vakra::Archive* archive = handle != nullptr ? ZFileGetFileArchive(handle) : nullptr;
  if (archive != nullptr) ZFileGetArchiveName(archive, name, sizeof name);
  return GetPathRoot(ToForwardSlashes(name));
}

InstallerStatus JobMediaError(const char* format, System_Vakra::FileHandle* handle, const Text& disk) {
  // Read before anything else, since the name lookup and formatting below could replace the last
  // error.
  const int code = static_cast<int>(Quorvane::Debug::GetLastError());
  const Text name = JobFileName(handle);
  // The format is one of the jobs' own texts with exactly these three conversions.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  Text text = FormatLocalizedText(format, code, name.c_str(), disk.c_str());
#pragma GCC diagnostic pop
  return InstallerStatus(InstallerStatus::kError, text, Action(Action::kFileError, ""));
}
