/*
 * Turns a repack request into work. LaunchWorkOrder looks for input 0 in the search archives,
 * settles the name it is opened by, lets the given builder set up the work and, when the
 * controller's backlog is high, waits for jobs before it returns. WriteBufferToTarget takes the
 * direct way and opens, writes and closes one entry within the call.
 */
#include "ConverterLaunch.h"

#include "Repack/RepackTarget.h"
#include "ScriptModel/ArchiveEntry.h"
#include "ScriptModel/JobWaits.h"
#include "ScriptModel/TextUtilities.h"

namespace {

using Text = Quorvane::STL::String;

// An MD5 of zeros counts as not given, the same as a null pointer.
bool HasMD5(const uint8_t md5[16]) {
  if (md5 == nullptr) return false;
  for (int i = 0; i < 16; ++i) {
    if (md5[i] != 0) return true;
  }
  return false;
}

// Levels as the merges of the converters take them: the same or worse replaces.
void Merge(InstallerStatus& held, const InstallerStatus& status) {
  if (status.level >= held.level) held.Assign(status);
}

}  // namespace

InstallerStatus FindInputArchive(const char* path, const uint8_t md5[16],
                                 const InstallerJobController::ArchiveList& archives, VKRFile& file) {
  if (archives.empty()) return InstallerStatus();
  const Text name = GetInstallerState().CurrentBasePath + (path ? path : "");
  const bool withMD5 = HasMD5(md5);
  // Goes from the last archive to the first and stops at the first hit, so a later archive wins
  // over an earlier one.
  for (size_t i = archives.size(); i-- > 0;) {
    const ArchiveEntry& entry = archives[i];
    // Without an MD5 to tell contents apart, a match by name in these marked archives is not
    // accepted.
    if (!withMD5 && (entry.mark == ArchiveEntry::kReuseMark || entry.mark == ArchiveEntry::kPatchMark)) continue;
    if (entry.archive == nullptr) continue;
    if (file.Locate(name.c_str(), md5, entry.archive).level < InstallerStatus::kError) break;
  }
  // Finding nothing is no error; the caller learns it from the file's archive being null.
  return InstallerStatus();
}

InstallerStatus LaunchWorkOrder(WorkOrderBuilder builder, const RepackInputs& inputs, const RepackOutput& output,
                                const RepackSizing& sizing) {
  InstallerJobController& controller = GetInstallerState();
  const InstallerJobController::ArchiveList archives = controller.GetSearchArchives(inputs.channels[0]);
  VKRFile found;
  FindInputArchive(inputs.paths[0].c_str(), inputs.md5s[0], archives, found);
  const uint32_t creationFlags =
      output.target != nullptr ? output.target->ShouldCompress(output.name ? output.name->c_str() : "", 1) : 1;
  // Input 0 is opened by the name it was found by: the base folder's entry in an archive, or a loose
  // file under the source folder (of the open disc or source) and the base folder.
  Text paths[kRepackInputCount];
  // Only input 0 gets a new name; the others go to the builder as given.
  for (size_t i = 0; i < kRepackInputCount; ++i) paths[i] = inputs.paths[i];
  const InstallerState& state = GetInstallerState();
  // An empty path stays empty, or it would turn into the bare base folder.
  if (!paths[0].empty()) {
    // With the base "Base/" and the source "/Disc/", "a.ogg" becomes "Base/a.ogg" in an archive
    // and "/Disc/Base/a.ogg" as a loose file.
    paths[0] = found.GetArchive() != nullptr
                   ? state.CurrentBasePath + paths[0]
                   : ToForwardSlashes(state.CurrentSourcePath + state.CurrentBasePath + paths[0]);
  }
  const RepackInputs named{paths, inputs.channels, inputs.md5s};
  InstallerStatus status = builder(found.GetArchive(), creationFlags, controller, named, output, sizing);
  if (status.level >= InstallerStatus::kError) return status;
  if (controller.IsBacklogHigh()) Merge(status, WaitForJobs(true));
  return status;
}

InstallerStatus WriteBufferToTarget(RepackTarget* target, const Quorvane::Util::Buffer<0, unsigned char>& buffer,
                                    const char* outputName, const char* secondName, const char* options) {
  RepackTarget::OpenResult opened =
      target->Open(outputName, secondName, static_cast<uint32_t>(buffer.Size()), options, 0);
  InstallerStatus held = opened.status;
  if (held.level >= InstallerStatus::kError) return held;
  // An empty buffer skips the write, but its entry is still opened and closed.
  if (buffer.Size() != 0) {
    Merge(held, target->Write(opened.handle, buffer.Data(), static_cast<uint32_t>(buffer.Size()), -1));
  }
  // Anything worse than a message aborts the entry instead of closing it; a milder result of the
  // abort does not hide the write's error.
  if (held.level <= InstallerStatus::kMessage) {
    Merge(held, target->Close(opened.handle));
  } else {
    Merge(held, target->Abort(opened.handle));
  }
  return held;
}
