/*
 * Addresses each output by its full path, the current target folder plus the output name: the
 * conflict manager registers that path, maps it to a working path for Open, and withdraws it when
 * nothing was written. Open, Write and Close share one file and one byte count, so an output must
 * be closed or aborted before the next is opened. The object deletes itself at release, once its
 * jobs are done.
 */
#include "FileTarget.h"

#include <strings.h>
#include <sys/time.h>

#include <memory>

#include "ConflictManager/ConflictManager.h"
#include "Quorvane/Sys/System.h"
#include "Quorvane/Sys/Thread.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/InstallerServices.h"
#include "ScriptModel/InstallerUI.h"
#include "ScriptModel/JobWaits.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"

namespace {

using Text = Quorvane::STL::String;

constexpr uint32_t kBlockSize = 4096;
constexpr uint32_t kBlinkMilliseconds = 500;

uint32_t FourCharacterCode(const char* text) {
  uint32_t code = 0;
  // The first character ends up in the highest byte: "TEXT" gives 0x54455854. Exactly four
  // characters are read, so the caller checks the length first.
  for (int i = 0; i < 4; ++i) code = (code << 8) | static_cast<unsigned char>(text[i]);
  return code;
}

// The folder part of a path: up to and including its last separator, in "\" form.
Text ParentFolder(const Text& path) {
  const size_t cut = path.find_last_of("/\\");
  return ToBackslashes(cut == Text::npos ? Text() : path.substr(0, cut + 1));
}

}  // namespace

FileTarget* FileTarget::Create(const ConflictResolution& conflict, const UninstallInfo* uninstall) {
  return new FileTarget(conflict, uninstall);
}

FileTarget::FileTarget(const ConflictResolution& conflict, const UninstallInfo* uninstall)
    : RepackTarget(conflict, uninstall) {}

FileTarget::~FileTarget() = default;

namespace {

// The running applications as the current pass found them: one walk of the process list per pass
// (the install thread's), however many files it replaces.
struct RunningInPass {
  // The PassWalk value for which the list was taken; a different current value makes the list
  // stale.
  uint32_t walk = 0;
  std::unique_ptr<Quorvane::System::RunningApplications> running;
  uint32_t scans = 0;
};

RunningInPass& Running() {
  static RunningInPass running;
  return running;
}

}  // namespace

uint32_t FileTarget::ProcessListScans() { return Running().scans; }

// Adding 4095 and clearing the low twelve bits rounds up: 1 gives 4096, 4096 stays 4096, 4097
// gives 8192 and 0 stays 0.
uint32_t FileTarget::RoundedToBlocks(uint32_t bytes) { return (bytes + (kBlockSize - 1)) & ~(kBlockSize - 1); }

Text FileTarget::OutputPath(const char* outputName) const {
  return GetInstallerState().CurrentTargetPath + Text(outputName ? outputName : "");
}

InstallerStatus FileTarget::ConflictCheckFile(const char* outputName) {
  return GetConflictManager().AddFileOrWarn(GetInstallerState().CurrentPassIndex, OutputPath(outputName).c_str(),
                                            UninstallOrDefault(), conflict_, false);
}

bool FileTarget::ParseTypeAndCreator(const char* options, uint32_t& type, uint32_t& creator) {
  bool found = false;
  // Fields are taken in pairs, the key at an even index and its value after it; the first empty
  // key or value ends the scan.
  for (int index = 0;; index += 2) {
    const Text key = GetDelimitedField(options ? options : "", '/', index);
    const Text value = GetDelimitedField(options ? options : "", '/', index + 1);
    if (key.empty() || value.empty()) break;
    // "TEXTttxt" splits into type "TEXT" and creator "ttxt". A value of another length is passed
    // over, and a later valid pair replaces an earlier one.
    if (key == "type_and_creator" && value.size() == 8) {
      type = FourCharacterCode(value.c_str());
      creator = FourCharacterCode(value.c_str() + 4);
      found = true;
    }
  }
  return found;
}

RepackTarget::OpenResult FileTarget::Open(const char* outputName, const char*, uint32_t, const char* options,
                                          uint32_t) {
  OpenResult result;
  const Text working =
      GetConflictManager().GetWorkingPath(GetInstallerState().CurrentPassIndex, OutputPath(outputName).c_str());
  InstallerStatus opened = file_.Open(working.c_str());
  if (opened.level >= InstallerStatus::kWarning) {
    result.status = opened;
    return result;
  }
  result.status = opened;
  uint32_t type = 0;
  uint32_t creator = 0;
  // Failing to set the codes only worsens the status: the file is open by now and its handle is
  // still returned, so the caller must end the output with Close or Abort.
  if (ParseTypeAndCreator(options, type, creator)) result.status.MergeWorse(file_.SetTypeAndCreator(type, creator));
  result.handle = file_.Handle();
  // The same target serves many outputs, so the count starts again for each one.
  bytesWritten_ = 0;
  return result;
}

InstallerStatus FileTarget::Write(System_Vakra::FileHandle* handle, const void* bytes, uint32_t count, int64_t) {
  InstallerStatus status = LooseOutputFile::OverwriteHandle(handle, count, bytes);
  // Counted even when the write failed; the sum matters only to Close, since Abort does not read
  // it.
  bytesWritten_ += count;
  return status;
}

InstallerStatus FileTarget::Close(System_Vakra::FileHandle*) {
  // Disk use is charged here and not in Write, so an aborted output adds nothing.
  GetInstallerState().ConsumedDiskSpace += RoundedToBlocks(bytesWritten_);
  return file_.Close();
}

InstallerStatus FileTarget::Abort(System_Vakra::FileHandle*) {
  // Emptied before it is closed, so a failed output leaves no partial data behind; the worse of
  // the two statuses is returned.
  InstallerStatus status = file_.Resize(0);
  status.MergeWorse(file_.Close());
  return status;
}

InstallerStatus FileTarget::PreflightFile(const char* outputName) {
  const Text path = OutputPath(outputName);
  // With nothing at this path in pass 0 there is no old file that could be in use, so the process
  // list is not walked.
  if (GetConflictManager().GetObjectTypeAtPass(0, path.c_str()) == ConflictManager::kTypeNothing) return InstallerStatus();
  RunningInPass& running = Running();
  const uint32_t walk = GetInstallerState().PassWalk;
  // Twenty replaced files in one pass share one scan; the next PassWalk value forces a new one.
  if (!running.running || running.walk != walk) {
    running.running = std::make_unique<Quorvane::System::RunningApplications>();
    running.walk = walk;
    ++running.scans;
  }
  if (!running.running->Holds(path.c_str())) return InstallerStatus();
  // Only a file the walk found in use is watched until it is closed.
  bool waited = false;
  // The shared list may be out of date by now, so each round asks the system afresh. The message
  // shows for half a second and is blank for half a second, and a cancel is noticed after both
  // sleeps, about once a second.
  while (Quorvane::System::IsApplicationRunning(path.c_str())) {
    waited = true;
    InstallerUI::SetProgressMessage(FormatLocalizedText("{WaitingForFileClose}").c_str(), "", 0);
    Quorvane::Thread::Sleep(kBlinkMilliseconds);
    InstallerUI::SetProgressMessage("", "", 0);
    Quorvane::Thread::Sleep(kBlinkMilliseconds);
    if (GetInstallerServices().IsCancelRequested()) {
      return InstallerStatus(InstallerStatus::kCancel, FormatLocalizedText("{FilesMustBeClosed}"));
    }
  }
  if (waited) InstallerUI::SetProgressMessage(FormatLocalizedText("{PreparingToInstall}").c_str(), "", 0);
  return InstallerStatus();
}

InstallerStatus FileTarget::WithdrawFile(const char* outputName) {
  return GetConflictManager().WithdrawFile(GetInstallerState().CurrentPassIndex, OutputPath(outputName).c_str());
}

InstallerStatus FileTarget::PostflightFile(const char* outputName) {
  const Text name(outputName ? outputName : "");
  const size_t cut = name.find_last_of("/\\");
  const char* fileName = name.c_str() + (cut == Text::npos ? 0 : cut + 1);
  if (strcasecmp(fileName, "Info.plist") != 0) return InstallerStatus();
  // "Foo.app/Contents/Info.plist" gives "Foo.app\Contents\", and its parent is then "Foo.app\".
  // The trailing separator must go first, or the second ParentFolder call would return the same
  // folder again.
  Text folder = ParentFolder(name);
  StripTrailingSeparators(folder);
  const Text bundle = ToForwardSlashes(ParentFolder(folder));
  // Only a hint to the system that the bundle changed: a failure does not matter.
  utimes(bundle.c_str(), nullptr);
  return InstallerStatus();
}

InstallerStatus FileTarget::ReleaseTarget() {
  // Jobs still hold this target; none may outlive it, and their failures belong to this block.
  InstallerStatus status = WaitForJobs(false);
  // After a cancel the open file is discarded and the unwritten outputs are not withdrawn one by
  // one.
  if (GetInstallerServices().IsCancelRequested()) {
    file_.Discard();
  } else {
    // An output whose chain failed before its write leaves no empty placeholder to be committed
    // over an old file.
    for (const Text& name : TakeUnwrittenOutputs()) WithdrawFile(name.c_str());
  }
  // The target must have been made with new, as Create does, and the caller's pointer is dead
  // after this call.
  delete this;
  return status;
}
