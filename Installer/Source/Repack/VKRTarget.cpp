/*
 * Writes installer outputs as entries of one archive, using the working path that the conflict
 * manager gives for the current pass. The first Open, OpenCompressor or DoVKRCopy opens or creates
 * the archive through GetVKRArchive, and later calls share that handle. Entries are then created,
 * written and closed or aborted one by one, while WithdrawFile only records that an output failed.
 * ReleaseTarget comes last: it waits for the jobs, decides from those records whether the archive
 * is saved or left as it was, and deletes the object.
 */
#include "VKRTarget.h"

#include <strings.h>

#include <cstring>

#include "ConflictManager/ConflictManager.h"
#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Path.h"
#include "Quorvane/Vakra/StreamOpeners.h"
#include "Quorvane/Vakra/ZFile.h"
#include "Repack/VKRFile.h"
#include "ScriptModel/ArchiveDisplayName.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/InstallerServices.h"
#include "ScriptModel/InstallerUI.h"
#include "ScriptModel/JobWaits.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"

namespace {

using Text = Quorvane::STL::String;

constexpr int32_t kArchivePriority = 2000;
constexpr uint32_t kPlainStream = 0x4;
constexpr uint32_t kVerifiedStream = 0xC4;
constexpr uint32_t kReplace = 0x1;
constexpr uint32_t kCompressorFlag = 0x4;
constexpr uint32_t kCrc32 = 0x1;
constexpr uint32_t kCrc32AndMD5 = 0x5;

InstallerStatus Failure(const Text& text) {
  return InstallerStatus(InstallerStatus::kError, text, Action(Action::kFileError, ""));
}

// An option counts as set when its value is any non-empty text, so "0" also turns it on.
bool OptionSet(int32_t index) { return !GetOptionValue(index).empty(); }

// The display name's file part, cut right after its first ".vkr".
Text ProgressName(Quorvane::Vakra::Archive* archive) {
  const Text display = GetArchiveDisplayName(archive);
  // The array starts zeroed and at most 1023 characters are copied, so the text stays terminated.
  // A display name ending in "Base.vkr.tmp" yields "Base.vkr".
  char name[1024] = "";
  std::strncpy(name, Quorvane::String::FindFileName(display.c_str()), sizeof name - 1);
  for (char* at = name; *at != '\0'; ++at) {
    if (strncasecmp(at, ".vkr", 4) == 0) {
      at[4] = '\0';
      break;
    }
  }
  return Text(name);
}

}  // namespace

VKRTarget* VKRTarget::Create(const char* path, const ConflictResolution& conflict,
                             const UninstallInfo* uninstall, const char*) {
  // Must live on the heap, because ReleaseTarget ends with delete this. No other code should
  // delete the target.
  return new VKRTarget(path, conflict, uninstall);
}

VKRTarget::VKRTarget(const char* path, const ConflictResolution& conflict, const UninstallInfo* uninstall)
    : RepackTarget(conflict, uninstall), path_(path ? path : "") {}

VKRTarget::~VKRTarget() = default;

Text VKRTarget::Shown() const { return ToForwardSlashes(path_); }

InstallerStatus VKRTarget::ConflictCheck() {
  // Only the archive file itself is registered for conflicts; the entries inside it are not
  // checked one by one.
  return GetConflictManager().AddFileOrWarn(GetInstallerState().CurrentPassIndex, path_.c_str(), UninstallOrDefault(),
                                            GetConflict(), false);
}

// Leaves the flags alone for extensions whose contents are normally compressed already, and adds
// the compress bit for the rest, including names with no extension. "Movies/Intro.BIK" matches
// "bik" regardless of case and keeps its flags, while "readme.txt" gains kCompress. A compress bit
// passed in by the caller is not removed.
uint32_t VKRTarget::ShouldCompress(const char* outputName, uint32_t flags) {
  static const char* const kStored[] = {"vkr", "avi", "zip", "mp3", "smk", "bik"};
  const char* extension = Quorvane::String::FindExtension(Quorvane::String::FindFileName(outputName ? outputName : ""));
  if (extension != nullptr && *extension == '.') ++extension;
  for (const char* stored : kStored) {
    if (extension != nullptr && strcasecmp(extension, stored) == 0) return flags;
  }
  return flags | RepackTarget::kCompress;
}

InstallerStatus VKRTarget::GetVKRArchive(Quorvane::Vakra::Archive** out) {
  // Held for the whole open, so two threads arriving together cannot both open the working file;
  // the second waits and gets the first one's archive.
  Quorvane::Thread::ScopedLock lock(openMutex_);
  if (archive_ != nullptr) {
    *out = archive_;
    return InstallerStatus();
  }
  const Text working = GetConflictManager().GetWorkingPath(GetInstallerState().CurrentPassIndex, path_.c_str());
  const bool nondestructive = OptionSet(kOptionNondestructive);
  // Either option is enough to select the plain stream; otherwise the stream is opened with the
  // extra flag bits of kVerifiedStream.
  const bool plain = nondestructive || OptionSet(kOptionNoVerify);

  System_Vakra::FileHandle* stream = nullptr;
  if (!System_Vakra::OpenFileStream(working.c_str(), plain ? kPlainStream : kVerifiedStream, nullptr, &stream) ||
      stream == nullptr) {
    return Failure(
        FormatLocalizedText("{CouldntOpenFile%s} {ContactTechSupport} (VKRTarget::Open/IOUnit)", Shown().c_str()));
  }
  const uint64_t size = ZFileGetFileSize(stream);
  // The size is kept in a signed field for the growth calculation, so values that do not fit are
  // refused along with the failure value.
  if (size == UINT64_MAX || static_cast<int64_t>(size) < 0) {
    // Read before the stream is closed, since closing may change the last error.
    const int code = static_cast<int>(Quorvane::Debug::GetLastError());
    ZFileCloseFile(stream);
    return Failure(FormatLocalizedText("{Error%dGettingSizeOf%s} {ContactTechSupport} (VKRTarget::Open)", code,
                                       Shown().c_str()));
  }
  // Baseline for ReportConsumedDiskSpace, taken before anything is written, so only growth after
  // this point is counted.
  lastSize_ = static_cast<int64_t>(size);
  Quorvane::Vakra::Archive* archive = nullptr;
  bool opened = false;
  // An empty file has no archive structure to open, so a new archive is created on the stream. Any
  // other size must already hold a valid archive, or the open fails.
  if (size == 0) {
    Quorvane::Vakra::ArchiveCreateParams params;
    ZFileInitCreateParams(&params);
    params.sectorSize = 16384;
    params.reserved = 0;
    params.compressTables = 0;
    params.rawChunkSize = 0;
    opened = System_Vakra::CreateArchiveOnStream(stream, working.c_str(), kArchivePriority, 0, &archive, &params);
  } else {
    opened = ZFileOpenArchiveOnStream(stream, working.c_str(), kArchivePriority,
                                      Quorvane::Vakra::ArchiveOpenFlag::kWritable, &archive);
  }
  // Gives up this function's own reference on both success and failure; an open archive keeps the
  // stream alive itself.
  ZFileCloseFile(stream);
  if (!opened || archive == nullptr) {
    return Failure(
        FormatLocalizedText("{CouldntOpenFile%s} {ContactTechSupport} (VKRTarget::Open/ZFile)", Shown().c_str()));
  }
  if (nondestructive) {
    // Nondestructive runs store CRC32 checksums alone and register no compression types. Other
    // runs add MD5 and register one compression pair.
    ZFileSetChecksumFlags(archive, kCrc32);
    ZFileSetCompressionTypes(archive, 0, nullptr);
  } else {
    ZFileSetChecksumFlags(archive, kCrc32AndMD5);
    const Quorvane::Vakra::CompressionPair zlib{2, 2};
    ZFileSetCompressionTypes(archive, 1, &zlib);
  }
  // Published only once the archive is fully configured. After a failure archive_ is still null,
  // so the next call tries the open again.
  archive_ = archive;
  *out = archive;
  return InstallerStatus();
}

RepackTarget::OpenResult VKRTarget::Open(const char* outputName, const char*, uint32_t size, const char* options,
                                         uint32_t flags) {
  OpenResult result;
  Quorvane::Vakra::Archive* archive = nullptr;
  result.status = GetVKRArchive(&archive);
  // An entry of the same name is replaced rather than causing the create to fail.
  flags |= kReplace;
  const char* name = outputName ? outputName : "";
  if (result.status.level <= InstallerStatus::kMessage) {
    flags = ShouldCompress(name, flags);
    const char* text = options ? options : "";
    // Options are key and value pairs split at '/'. For "delete_marker/1", fields 0 and 1 mark the
    // entry as deleted, then fields 2 and 3 are empty and the loop ends. An empty value also ends
    // it, so pairs after that are not read.
    for (int field = 0;; field += 2) {
      const Text key = GetDelimitedField(text, '/', field);
      const Text value = GetDelimitedField(text, '/', field + 1);
      if (key.empty() || value.empty()) break;
      if (key == "delete_marker") ZFileMarkFileDeleted(archive, name);
    }
  }
  if (*name == '\0') {
    result.status =
        Failure(FormatLocalizedText("{CouldntOpenFile%s} {ContactTechSupport} (VKRTarget::Open/path)", "<unknown>"));
    return result;
  }
  if (!ZFileCreateFile(archive, name, size, flags, &result.handle)) {
    // Callers get a null handle with the error, whatever the failed create left there.
    result.handle = nullptr;
    const Text where = ToForwardSlashes(path_ + " : " + name);
    result.status = Failure(FormatLocalizedText("{Error%dOpening%s} {ContactTechSupport} (VKRTarget::Write/ZFileCreateFile)",
                                                static_cast<int>(ZFileGetLastError()), where.c_str()));
  }
  return result;
}

// The data offset is ignored and bytes go to the handle's current position, so the blocks of an
// entry must arrive in order.
InstallerStatus VKRTarget::Write(System_Vakra::FileHandle* handle, const void* bytes, uint32_t count, int64_t) {
  if (ZFileWriteFile(handle, bytes, count)) return InstallerStatus();
  const Text where = ToForwardSlashes(path_ + " : " + ZFileGetStreamName(handle));
  return Failure(
      FormatLocalizedText("{ErrorWriting%s} {ContactTechSupport} (VKRTarget::Write/ZFileWriteFile)", where.c_str()));
}

InstallerStatus VKRTarget::Close(System_Vakra::FileHandle* handle) {
  if (handle != nullptr) ZFileCloseFile(handle);
  return InstallerStatus();
}

InstallerStatus VKRTarget::Abort(System_Vakra::FileHandle* handle) {
  // The name has to be read before the handle is closed, because it is needed afterwards to remove
  // the partial entry.
  const Text name = handle != nullptr ? ZFileGetStreamName(handle) : "";
  if (handle != nullptr) ZFileCloseFile(handle);
  if (archive_ != nullptr && !name.empty()) ZFileRemoveFile(archive_, name.c_str(), 0);
  return InstallerStatus();
}

InstallerStatus VKRTarget::OpenCompressor(uint32_t sizeHint, uint32_t flags, System_Vakra::FileHandle** out) {
  Quorvane::Vakra::Archive* archive = nullptr;
  InstallerStatus status = GetVKRArchive(&archive);
  if (status.level >= InstallerStatus::kError) return status;
  // The compressor is tied to the archive, so asking for one opens the archive even if no entry
  // has been created yet.
  if (!ZFileOpenVakraCompressor(archive, sizeHint, flags | kCompressorFlag, out)) {
    return Failure(FormatLocalizedText("{Error%dOpening%s} {ContactTechSupport} (VKRTarget::OpenCompressor)",
                                       static_cast<int>(ZFileGetLastError()), Shown().c_str()));
  }
  return status;
}

// Copies an entry straight from the source file's handle into this archive, without going through
// Open and Write. The source must already be open.
InstallerStatus VKRTarget::DoVKRCopy(VKRFile& source, const char* outputName) {
  Quorvane::Vakra::Archive* archive = nullptr;
  InstallerStatus status = GetVKRArchive(&archive);
  if (status.level >= InstallerStatus::kError) return status;
  uint32_t size = 0;
  // The size itself is not used further; the query stops the copy early when the size cannot be
  // read or exceeds the 32-bit limit.
  InstallerStatus sized = source.GetFileSize(size);
  if (sized.level >= status.level) status.Assign(sized);
  if (status.level >= InstallerStatus::kError) return status;
  const char* name = outputName ? outputName : "";
  if (ZFileCopyFile(source.GetHandle(), archive, name, RepackTarget::kCompress, 0, 0)) return status;
  const int code = static_cast<int>(ZFileGetLastError());
  const Text where = ToForwardSlashes(path_ + " : " + name);
  // This code is reported as a failure to read the source, naming its archive and disk; 2003 below
  // is reported as a failure to write the target. Other codes are shown by number.
  if (code == 2002) {
    const Text holder = ToForwardSlashes(source.GetArchiveName());
    return Failure(FormatLocalizedText("{MediaError%dReading%sin%sonDisk%s} {ContactTechSupport} (VKRTarget::DoVKRCopy)",
                                       code, ToForwardSlashes(source.GetFileName()).c_str(), holder.c_str(),
                                       GetPathRoot(holder).c_str()));
  }
  if (code == 2003) {
    return Failure(FormatLocalizedText("{ErrorWriting%s} {ContactTechSupport} (VKRTarget::DoVKRCopy)", where.c_str()));
  }
  return Failure(
      FormatLocalizedText("{Error%dWriting%s} {ContactTechSupport} (VKRTarget::DoVKRCopy)", code, where.c_str()));
}

InstallerStatus VKRTarget::ReportConsumedDiskSpace(System_Vakra::FileHandle* stream) {
  const uint64_t size = ZFileGetFileSize(stream);
  if (size == UINT64_MAX || static_cast<int64_t>(size) < 0) {
    return Failure(FormatLocalizedText("{Error%dGettingSizeOf%s} {ContactTechSupport} (VKRTarget::ReportConsumedDiskSpace)",
                                       static_cast<int>(Quorvane::Debug::GetLastError()), Shown().c_str()));
  }
  // Going from 1000 to 1500 bytes adds 500. If the archive shrank from 1500 to 1200, growth is
  // -300 and the wrapped unsigned addition lowers a 64-bit total by 300. Updating lastSize_ keeps
  // a second call from counting the same bytes twice.
  const int64_t growth = static_cast<int64_t>(size) - lastSize_;
  GetInstallerState().ConsumedDiskSpace += static_cast<uint64_t>(growth);
  lastSize_ = static_cast<int64_t>(size);
  return InstallerStatus();
}

InstallerStatus VKRTarget::WithdrawFile(const char*) {
  // Inside a nonfatal block the output is only left out of the archive; outside one the archive is
  // this target's one planned file, and it is given up when the block is released.
  if (GetInstallerState().InNonfatal()) {
    // Neither flag acts at once; both are read in ReleaseTarget after the jobs have finished.
    outputDropped_ = true;
  } else {
    outputFailed_ = true;
  }
  return InstallerStatus();
}

InstallerStatus VKRTarget::Withdraw() {
  return GetConflictManager().WithdrawFile(GetInstallerState().CurrentPassIndex, path_.c_str());
}

void VKRTarget::DiscardWriteCacheBackup() const {
  // The backup sits beside the working copy, so its path is built from the working path and not
  // from path_.
  const Text backup =
      GetConflictManager().GetWorkingPath(GetInstallerState().CurrentPassIndex, path_.c_str()) + ".writeCacheBackup";
  if (Quorvane::File::Exists(backup.c_str()) == Quorvane::File::kKindFile) Quorvane::File::Delete(backup.c_str());
}

InstallerStatus VKRTarget::ReleaseTarget() {
  // Remembered now because archive_ is cleared during the close, while the decisions after it
  // still depend on whether the archive had been opened.
  const bool opened = archive_ != nullptr;
  const bool submitted = HasUnwrittenOutputs() || archive_ != nullptr;
  const bool cancelled = GetInstallerServices().IsCancelRequested();
  // Jobs still hold this target; none may outlive it, also when the archive never opened.
  InstallerStatus jobs;
  // The wait has to come before the unwritten outputs and the flags are read, since running jobs
  // can still change them.
  if (submitted) jobs.Assign(WaitForJobs(false));
  // An output whose chain failed was never written. Submitted outside a nonfatal block, the archive
  // would miss it: it is not kept. Inside one, the output is left out and the rest is written.
  bool lostFatal = false;
  const bool lost = !TakeUnwrittenOutputs(&lostFatal).empty();
  const bool outputsLost = lostFatal || outputFailed_;
  // One fatal loss outweighs the nonfatal ones: with lostFatal set, lost outputs count towards
  // outputsLost and not here.
  const bool dropped = (lost && !lostFatal) || outputDropped_;
  // The failures of outputs that are only left out are their own messages; anything else that
  // failed a job leaves the archive as it was.
  const bool jobsFailed = jobs.level >= InstallerStatus::kError && (jobs.level > InstallerStatus::kError || !dropped || outputsLost);
  // Starts from the jobs' result, so an error from an output that was merely left out is still
  // returned even though the archive is saved. With jobs at kError, dropped true and outputsLost
  // false, jobsFailed is false; a level above kError sets it regardless.
  InstallerStatus status = jobs;
  // The general message is added only if no job has already reported an error, so a more specific
  // cause is not overwritten. A cancelled run gets no message.
  if (outputsLost && status.level < InstallerStatus::kError && !cancelled) {
    status.Assign(Failure(FormatLocalizedText(
        "Not every file could be written into \"%s\"; it is left as it was. (VKRTarget::ReleaseTarget)", Shown().c_str())));
  }
  if (dropped && !opened && !outputsLost && status.level < InstallerStatus::kError && !cancelled) {
    // Nothing was written at all: there is no new archive to install.
    status.Assign(Failure(FormatLocalizedText(
        "No file could be written into \"%s\"; it is left as it was. (VKRTarget::ReleaseTarget)", Shown().c_str())));
  }
  // Dropped outputs are left out of this test on purpose: the remaining entries are still worth
  // saving.
  bool kept = opened && !outputsLost && !jobsFailed;
  if (archive_ != nullptr) {
    InstallerUI::SetProgressMessage(ProgressName(archive_).c_str(), "{Installing%s}", 0);
    if (cancelled) {
      ZFileCloseArchiveWithoutSaving(archive_);
      archive_ = nullptr;
    } else {
      // Fetched while the archive is open, because the final size can be measured only after the
      // close has written the tables, when archive_ is gone.
      System_Vakra::FileHandle* stream = nullptr;
      if (!ZFileGetArchiveStream(archive_, &stream) || stream == nullptr) {
        // Closed without saving: nothing of a run that cannot be finished is kept.
        ZFileCloseArchiveWithoutSaving(archive_);
        archive_ = nullptr;
        DiscardWriteCacheBackup();
        Withdraw();
        InstallerStatus failed = Failure(FormatLocalizedText(
            "Unable to retrieve the IOUnit for \"%s\". {ContactTechSupport} (VKRTarget::ReleaseTarget)", Shown().c_str()));
        // This early return must free the target too, as the normal path does at its end; no
        // member may be used after it.
        delete this;
        return failed;
      }
      // Flushed whatever the status; a failure is reported only when nothing worse was.
      if (!ZFileFlushArchive(archive_)) {
        if (status.level < InstallerStatus::kError) {
          status.Assign(Failure(FormatLocalizedText("{ErrorVerifying%sonDisk%s} {ContactTechSupport}", Shown().c_str(),
                                                    GetPathRoot(Shown()).c_str())));
        }
        kept = false;
      }
      if (!kept) {
        // A lost output, a failed job or flush leaves the archive as it was: its tables are not written.
        ZFileCloseArchiveWithoutSaving(archive_);
      } else if (!ZFileCloseArchive(archive_)) {
        if (status.level < InstallerStatus::kError) {
          status.Assign(Failure(FormatLocalizedText("{Error%dClosing%s} {ContactTechSupport}",
                                                    static_cast<int>(ZFileGetLastError()), Shown().c_str())));
        }
        kept = false;
      }
      archive_ = nullptr;
      // Asked again because a cancel may arrive during the flush or close, after the value above
      // was taken. Space is counted only for an archive that was saved.
      if (kept && !GetInstallerServices().IsCancelRequested()) {
        InstallerStatus reported = ReportConsumedDiskSpace(stream);
        if (reported.level >= status.level) status.Assign(reported);
      }
      // Closed after the size query, and also when the archive was not kept.
      ZFileCloseFile(stream);
    }
  }
  // What the pass planned for the archive is given up, so the commit keeps the old archive instead
  // of an unfinished working copy. A close that failed leaves the archive's write-cache backup for
  // the next open to restore; the working copy it stands beside is given up, so nothing would ever
  // restore or remove it.
  const bool failed = outputsLost || dropped || jobsFailed || (opened && !kept);
  if (opened && (!kept || GetInstallerServices().IsCancelRequested())) DiscardWriteCacheBackup();
  // An archive saved without its dropped outputs has failed and kept both true, so its plan stands
  // and it is installed. If it was never opened, kept is false and the plan is withdrawn. A
  // cancelled run skips this step.
  if (failed && !kept && !GetInstallerServices().IsCancelRequested()) Withdraw();
  // The caller's pointer is invalid from here on; status is a local and can still be returned.
  delete this;
  return status;
}
