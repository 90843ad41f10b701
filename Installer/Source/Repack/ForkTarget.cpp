/*
 * Writes one fork of a loose file for each output. Open picks the fork from the source name and
 * keeps that choice and the declared size for the calls that follow: Write looks for a trailer
 * only in data fork blocks, and Close charges the declared size. A single file member serves all
 * outputs in turn, so each successful Open needs its Close or Abort before the next.
 */
#include "ForkTarget.h"

#include <strings.h>

#include "ConflictManager/ConflictManager.h"
#include "FileTarget.h"
#include "Quorvane/Sys/ByteOrder.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/InstallerServices.h"
#include "ScriptModel/JobWaits.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"

namespace {

using Text = Quorvane::STL::String;

// A later status replaces the running one when it is at least as bad.
void Merge(InstallerStatus& running, const InstallerStatus& next) {
  // At equal levels the later message wins; a milder one is dropped, so a success after a warning
  // does not hide it.
  if (next.level >= running.level) running.Assign(next);
}

}  // namespace

ForkTarget* ForkTarget::Create(const ConflictResolution& conflict, const UninstallInfo* uninstall) {
  return new ForkTarget(conflict, uninstall);
}

ForkTarget::ForkTarget(const ConflictResolution& conflict, const UninstallInfo* uninstall)
    : RepackTarget(conflict, uninstall) {}

ForkTarget::~ForkTarget() {
  // Covers an output that was opened but neither closed nor aborted.
  if (file_.IsOpen()) file_.Close();
}

Text ForkTarget::OutputPath(const char* outputName) const {
  return GetInstallerState().CurrentTargetPath + Text(outputName ? outputName : "");
}

InstallerStatus ForkTarget::ConflictCheckFile(const char* outputName) {
  return GetConflictManager().AddFileOrWarn(GetInstallerState().CurrentPassIndex, OutputPath(outputName).c_str(),
                                            UninstallOrDefault(), conflict_, false);
}

RepackTarget::OpenResult ForkTarget::Open(const char* outputName, const char* sourceName, uint32_t size, const char*,
                                          uint32_t) {
  OpenResult result;
  declaredSize_ = size;
  const Text working =
      GetConflictManager().GetWorkingPath(GetInstallerState().CurrentPassIndex, OutputPath(outputName).c_str());
  const Text source(sourceName ? sourceName : "");
  const size_t cut = source.find_last_of("/\\");
  // Only the last part of the path is tested, without regard to case: "art/rf.Icon" gives
  // "rf.Icon" and selects the resource fork.
  const char* fileName = source.c_str() + (cut == Text::npos ? 0 : cut + 1);
  const bool dataFork = strncasecmp(fileName, "DF.", 3) == 0;
  const bool resourceFork = strncasecmp(fileName, "RF.", 3) == 0;
  // Refused before any file is opened, so there is nothing to close for this output.
  if (!dataFork && !resourceFork) {
    result.status = InstallerStatus(
        InstallerStatus::kError,
        FormatLocalizedText("Couldn't identify destination fork of \"%s\"; the destination filename wasn't prefixed with "
                            "either \"DF.\" or \"RF.\" {ContactTechSupport} (ForkTarget::Open)",
                            ToForwardSlashes(source).c_str()),
        Action(Action::kFromText, ""));
    return result;
  }
  resourceFork_ = resourceFork ? 1 : 0;
  const Text path = ToForwardSlashes(working);
  result.status = resourceFork ? file_.OpenRF(path.c_str()) : file_.Open(path.c_str());
  result.handle = file_.Handle();
  return result;
}

InstallerStatus ForkTarget::Write(System_Vakra::FileHandle* handle, const void* bytes, uint32_t count, int64_t) {
  InstallerStatus status;
  uint32_t length = count;
  const auto* block = static_cast<const uint8_t*>(bytes);
  // The length is tested first, so that the trailer's offset cannot fall before the block. In a
  // block of 1032 bytes the trailer starts at 1000, with its flags at 1008, the type at 1012 and
  // the creator at 1016.
  if (resourceFork_ == 0 && count >= kTrailerSize &&
      Quorvane::Bytes::LoadLE32(block + count - kTrailerSize) == kTrailerMagic) {
    const uint8_t* trailer = block + count - kTrailerSize;
    const uint32_t flags = Quorvane::Bytes::LoadLE32(trailer + 8);
    // Without this bit the trailer is written out as part of the file's data.
    if ((flags & kStripTrailer) != 0) length = count - kTrailerSize;
    if ((flags & kSetTypeAndCreator) != 0) {
      Merge(status, file_.SetTypeAndCreator({Quorvane::Bytes::LoadLE32(trailer + 12),
                                             Quorvane::Bytes::LoadLE32(trailer + 16)}));
      // An error here ends the call before any data is written; a warning is kept and the write
      // goes on.
      if (status.level >= InstallerStatus::kError) return status;
    }
    if ((flags & kSetFinderFlags) != 0) {
      // The Finder flags are the upper half of the flags word: 0x40000008 sets 0x4000.
      Merge(status, file_.SetFinderFlags(static_cast<uint16_t>(flags >> 16)));
      if (status.level >= InstallerStatus::kError) return status;
    }
  }
  // A 32-byte block that is only a trailer to be stripped leaves a length of 0 and writes nothing.
  if (length > 0) Merge(status, InstallerFile::OverwriteHandle(handle, static_cast<int>(length), block));
  return status;
}

InstallerStatus ForkTarget::Close(System_Vakra::FileHandle*) {
  // Charges the size given to Open, not the bytes written, so stripping a trailer does not lower
  // the figure.
  GetInstallerState().ConsumedDiskSpace += FileTarget::RoundedToBlocks(declaredSize_);
  return file_.Close();
}

InstallerStatus ForkTarget::Abort(System_Vakra::FileHandle*) {
  InstallerStatus status = file_.Resize(0);
  const InstallerStatus closed = file_.Close();
  Merge(status, closed);
  return status;
}

InstallerStatus ForkTarget::WithdrawFile(const char* outputName) {
  return GetConflictManager().WithdrawFile(GetInstallerState().CurrentPassIndex, OutputPath(outputName).c_str());
}

InstallerStatus ForkTarget::ReleaseTarget() {
  // Jobs still hold this target; none may outlive it.
  InstallerStatus status = WaitForJobs(false);
  if (GetInstallerServices().IsCancelRequested()) {
    file_.Discard();
  } else {
    for (const Text& name : TakeUnwrittenOutputs()) WithdrawFile(name.c_str());
  }
  // The destructor is private, so code holding a ForkTarget has to end it through this call and
  // must not use the pointer afterwards.
  delete this;
  return status;
}
