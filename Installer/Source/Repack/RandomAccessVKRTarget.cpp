#include "RandomAccessVKRTarget.h"

#include <strings.h>

#include "ConflictManager/ConflictManager.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Path.h"
#include "Quorvane/Vakra/ArchiveOpenFlags.h"
#include "Quorvane/Vakra/ZFile.h"
#include "Quorvane/Vakra/ZFileWriteAt.h"
#include "Repack/StreamedArchive.h"
#include "ScriptModel/Conditions.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/InstallerServices.h"
#include "ScriptModel/JobWaits.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"

namespace {

using Text = Quorvane::STL::String;

// Read-write; the container is the streaming layer's file at its listed size.
constexpr uint32_t kOpenFlags = Quorvane::Vakra::ArchiveOpenFlag::kWritable | 0x4;
constexpr uint32_t kCrc32AndMD5 = 0x5;
constexpr uint32_t kCompressorFlag = 0x4;

InstallerStatus Failure(const Text& text) {
  return InstallerStatus(InstallerStatus::kError, text, Action(Action::kFileError, ""));
}

}  // namespace

RandomAccessVKRTarget* RandomAccessVKRTarget::Create(const char* path, const ConflictResolution& conflict,
                                                     const UninstallInfo* uninstall) {
  return new RandomAccessVKRTarget(path, conflict, uninstall);
}

RandomAccessVKRTarget::RandomAccessVKRTarget(const char* path, const ConflictResolution& conflict,
                                             const UninstallInfo* uninstall)
    : RepackTarget(conflict, uninstall), path_(path ? path : "") {}

RandomAccessVKRTarget::~RandomAccessVKRTarget() = default;

Text RandomAccessVKRTarget::Shown() const { return ToForwardSlashes(path_); }

InstallerStatus RandomAccessVKRTarget::ConflictCheck() {
  if (!StreamedArchive::TakesPartInConflicts(path_.c_str(), listing_)) return InstallerStatus();
  return GetConflictManager().AddFileOrWarn(GetInstallerState().CurrentPassIndex, path_.c_str(), UninstallOrDefault(),
                                            GetConflict(), false);
}

uint32_t RandomAccessVKRTarget::ShouldCompress(const char* outputName, uint32_t flags) {
  static const char* const kStored[] = {"vkr", "wav", "smk", "bik", "avi", "gif", "jpg",
                                        "mp3", "ogg", "ogv", "dcc", "zpt", "png", "wav_"};
  const char* name = Quorvane::String::FindFileName(outputName ? outputName : "");
  const char* dot = nullptr;
  for (const char* at = name; *at != '\0'; ++at) {
    if (*at == '.') dot = at;
  }
  if (dot != nullptr) {
    for (const char* stored : kStored) {
      if (strcasecmp(dot + 1, stored) == 0) return flags;
    }
  }
  return flags | RepackTarget::kCompress;
}

InstallerStatus RandomAccessVKRTarget::GetVKRArchive(Quorvane::Vakra::Archive** out) {
  Quorvane::Thread::ScopedLock lock(openMutex_);
  if (archive_ == nullptr) {
    const Text working =
        ToForwardSlashes(GetConflictManager().GetWorkingPath(GetInstallerState().CurrentPassIndex, path_.c_str()));
    Quorvane::Vakra::Archive* archive = nullptr;
    if (!ZFileOpenArchive(working.c_str(), 0, kOpenFlags, &archive) || archive == nullptr) {
      return Failure(FormatLocalizedText("{Error%dOpening%s} {ContactTechSupport} (RandomAccessVKRTarget::GetVKRArchive)",
                                         static_cast<int>(ZFileGetLastError()), Shown().c_str()));
    }
    ZFileSetChecksumFlags(archive, kCrc32AndMD5);
    const Quorvane::Vakra::CompressionPair zlib{2, 2};
    ZFileSetCompressionTypes(archive, 1, &zlib);
    archive_ = archive;
  }
  if (stream_ == nullptr) {
    System_Vakra::FileHandle* stream = nullptr;
    if (!ZFileGetArchiveStream(archive_, &stream) || stream == nullptr) {
      return Failure(
          FormatLocalizedText("{Error%dOpening%s} {ContactTechSupport} (RandomAccessVKRTarget::GetVKRArchive 2)",
                              static_cast<int>(ZFileGetLastError()), Shown().c_str()));
    }
    stream_ = stream;
  }
  *out = archive_;
  return InstallerStatus();
}

RepackTarget::OpenResult RandomAccessVKRTarget::Open(const char*, const char*, uint32_t, const char*, uint32_t) {
  OpenResult result;
  Quorvane::Vakra::Archive* archive = nullptr;
  result.status = GetVKRArchive(&archive);
  result.handle = stream_;
  return result;
}

InstallerStatus RandomAccessVKRTarget::Write(System_Vakra::FileHandle* handle, const void* bytes, uint32_t count,
                                             int64_t dataOffset) {
  if (dataOffset >= 0 && ZFileWriteFileAt(handle, bytes, static_cast<uint64_t>(dataOffset), count)) {
    return InstallerStatus();
  }
  const Text name = ToForwardSlashes(handle != nullptr ? Text(ZFileGetFileName(handle)) : path_);
  return InstallerStatus(InstallerStatus::kError,
                         FormatLocalizedText("{ErrorWriting%s} {ContactTechSupport} (RandomAccessVKRTarget::Write)",
                                             name.c_str()),
                         Action(Action::kFileError, ""));
}

InstallerStatus RandomAccessVKRTarget::OpenCompressor(uint32_t sizeHint, uint32_t flags,
                                                      System_Vakra::FileHandle** out) {
  Quorvane::Vakra::Archive* archive = nullptr;
  InstallerStatus status = GetVKRArchive(&archive);
  if (status.level >= InstallerStatus::kError) return status;
  if (!ZFileOpenVakraCompressor(archive, sizeHint, flags | kCompressorFlag, out)) {
    return Failure(FormatLocalizedText("{Error%dOpening%s} {ContactTechSupport} (RandomAccessVKRTarget::OpenCompressor)",
                                       static_cast<int>(ZFileGetLastError()), Shown().c_str()));
  }
  return status;
}

InstallerStatus RandomAccessVKRTarget::ReleaseTarget() {
  InstallerStatus status;
  // Jobs still hold this target, also when the archive never opened.
  if (archive_ != nullptr || HasUnwrittenOutputs()) status.Assign(WaitForJobs(false));
  // Nothing of a lost output was planned outside the stored data: its bytes stay remote.
  TakeUnwrittenOutputs();
  if (archive_ != nullptr) {
    if (GetInstallerServices().IsCancelRequested()) {
      ZFileCloseArchiveWithoutSaving(archive_);
    } else if (!ZFileCloseArchive(archive_) && status.level < InstallerStatus::kError) {
      status.Assign(InstallerStatus(InstallerStatus::kError,
                                    FormatLocalizedText("{Error%dClosing%s} {ContactTechSupport}",
                                                        static_cast<int>(ZFileGetLastError()), Shown().c_str()),
                                    Action(Action::kFileError, "")));
    }
    archive_ = nullptr;
  }
  if (stream_ != nullptr) ZFileCloseFile(stream_);
  stream_ = nullptr;
  if (status.level > InstallerStatus::kWarning || GetInstallerServices().IsCancelRequested()) {
    StreamedArchive::DropResumeName(resumeName_.c_str());
  }
  delete this;
  return status;
}
