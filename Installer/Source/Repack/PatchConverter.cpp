/*
 * Starts a patch order whose later jobs depend on the first patch's bytes. BuildPatchWorkOrder
 * finds that patch, queues jobs that read and, if needed, decompress it, and connects them to a
 * set-up job, which receives the bytes in slot 0 and a PatchSetupData with everything else in slot
 * 1. Building stops at the first warning or worse, and the held status is what the caller gets.
 */
#include "PatchConverter.h"

#include "ConverterLaunch.h"
#include "HZFileJobData.h"
#include "PatchSetupData.h"
#include "PatchSetupJob.h"
#include "Quorvane/Sys/Log.h"
#include "Quorvane/Vakra/ZFile.h"
#include "Repack/ConverterTypes.h"
#include "Repack/RepackTarget.h"
#include "Repack/VKRFile.h"
#include "ScriptModel/LocalizedText.h"

namespace {

using Quorvane::Jobs::RefPtr;

// Entries are opened for their stored bytes, so compressed ones need a decompress job after the
// read.
constexpr uint32_t kOpenStoredBytes = 1024;

InstallerStatus InstallFailed(const char* logText) {
  Quorvane::Log::Printf(0, WorkOrders::JobErrorsLogPath(), "%s", logText);
  return InstallerStatus::Error(FormatLocalizedText("{InstallFailed} {ContactTechSupport}"));
}

Converter* MakePatchConverter() { return new PatchConverter(); }

}  // namespace

InstallerStatus PatchConverter::Repack(const RepackInputs& inputs, const RepackOutput& output,
                                       const RepackSizing& sizing) {
  return LaunchWorkOrder(WorkOrders::BuildPatchWorkOrder, inputs, output, sizing);
}

void RegisterPatchConverter() { RegisterConverterType("patch", &MakePatchConverter); }

namespace WorkOrders {

InstallerStatus BuildPatchWorkOrder(Quorvane::Vakra::Archive* sourceArchive, uint32_t, InstallerJobController& controller,
                                    const RepackInputs& inputs, const RepackOutput& output, const RepackSizing& sizing) {
  // The first non-empty path from 1 on: with path 1 empty and path 2 set, patchInput is 2.
  int32_t patchInput = -1;
  for (int32_t i = 1; i < kRepackInputCount; ++i) {
    if (!inputs.paths[i].empty()) {
      patchInput = i;
      break;
    }
  }
  // Nothing to apply: success, with no job queued and no output noted.
  if (patchInput < 0) return InstallerStatus();
  const char* patchPath = inputs.paths[patchInput].c_str();
  const uint8_t* patchMD5 = inputs.md5s[patchInput];

  InstallerStatus held;
  // A status of the same or a higher level replaces the held one, so a later message cannot hide a
  // warning.
  const auto step = [&held](const InstallerStatus& status) {
    if (status.level >= held.level) held.Assign(status);
  };
  const auto going = [&held] { return held.level <= InstallerStatus::kMessage; };

  VKRFile found;
  held.Assign(FindInputArchive(patchPath, patchMD5, controller.GetSearchArchives(inputs.channels[patchInput]), found));
  // Returning here needs no clean-up, as the job list is not made yet.
  if (held.level >= InstallerStatus::kWarning) return held;

  PatchSetupData::MD5 md5s[PatchSetupData::kInputs];
  for (int i = 0; i < PatchSetupData::kInputs; ++i) {
    for (int b = 0; b < 16; ++b) md5s[i][static_cast<size_t>(b)] = inputs.md5s[i][b];
  }
  const char* outputName = output.name != nullptr ? output.name->c_str() : "";
  // Input 0 was found (or not) by the launch; the set-up job reads it from there.
  RefPtr<PatchSetupData> data(new PatchSetupData(
      inputs.channels, inputs.paths, md5s, patchInput, output.target, outputName, output.options, sizing.weight,
      output.expectedStoredSize, sizing.dataOffset, sizing.sourceArchive != nullptr ? sizing.sourceArchive : sourceArchive));

  Quorvane::Jobs::JobList* list = nullptr;
  Quorvane::Jobs::JobList::Create(&list);
  RefPtr<HZFileJobData> file(new HZFileJobData());
  held.Assign(VKRFile::OpenFileHandle(patchPath, patchMD5, found.GetArchive(), kOpenStoredBytes, &file->handle));
  int32_t previous = -1;
  // previous starts at -1 and follows the last job added, so the set-up job is connected to the
  // read or to the decompression, whichever ends the chain.
  if (going()) step(AddReadJob(*list, file.Get(), previous, sizing.line));
  if (going() && file->handle != nullptr && ZFileIsCompressed(file->handle)) {
    step(AddDecompressJob(*list, patchPath, patchMD5, found.GetArchive(), 1, previous, sizing.line));
  }
  if (going()) {
    auto* setup = new PatchSetupJob(sizing.line);
    setup->SetInput(1, data);
    const int32_t index = list->AddJob(RefPtr<Quorvane::Jobs::Job>(setup));
    if (!list->Connect(previous, index, 0)) step(InstallFailed("Failed to connect jobs"));
  }
  if (going()) {
    // Until its write has finished the output counts as lost to the target; the set-up job adds
    // that write later, on the read pool.
    if (output.target != nullptr) output.target->NoteOutputSubmitted(outputName);
    // The note must come before Submit, since the jobs can already run before it returns. When
    // Submit fails nothing will write the output, so the note is taken back.
    if (!list->Submit(&controller)) {
      if (output.target != nullptr) output.target->NoteOutputWritten(outputName);
      step(InstallFailed("Failed to assign work order"));
    }
  }
  Quorvane::Jobs::JobList::Destroy(&list);
  return held;
}

}  // namespace WorkOrders
