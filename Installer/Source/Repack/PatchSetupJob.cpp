/*
 * Builds and submits the second half of a patch order once the first patch is in memory. That
 * patch's bytes decide whether input 0 has to be read at all. Each patch gets its own job, the
 * result of one being the source of the next, and the last result goes through the compression
 * step to the write job. With patches 1, 2 and 4 the chain is source, 1, 2, 4, compress, write. A
 * Held status gates the steps, and only a complete chain is submitted.
 */
#include "PatchSetupJob.h"

#include "ConverterLaunch.h"
#include "HZFileJobData.h"
#include "ManagedBuffer.h"
#include "PatchJob.h"
#include "PatchJobParams.h"
#include "PatchSetupData.h"
#include "Quorvane/Sys/Log.h"
#include "Quorvane/Vakra/ZFile.h"
#include "Repack/HXUpdate.h"
#include "Repack/RepackTarget.h"
#include "Repack/VKRFile.h"
#include "RepackTargetData.h"
#include "ScriptModel/LocalizedText.h"
#include "WorkOrders.h"
#include "WriteJob.h"

namespace {

using Quorvane::Jobs::RefPtr;

constexpr uint32_t kOpenStoredBytes = 1024;

InstallerStatus InstallFailed(const char* logText) {
  Quorvane::Log::Printf(0, WorkOrders::JobErrorsLogPath(), "%s", logText);
  return InstallerStatus::Error(FormatLocalizedText("{InstallFailed} {ContactTechSupport}"));
}

// The held status of a chain being built: the same or worse replaces it.
struct Held {
  InstallerStatus status;
  // A message lets building go on; a warning already stops it.
  bool Going() const { return status.level <= InstallerStatus::kMessage; }
  void Step(const InstallerStatus& next) {
    if (next.level >= status.level) status.Assign(next);
  }
};

}  // namespace

namespace PatchSetup {

// Leaves source at its old value when the patch needs no source file; Execute passes -1, which
// AddPatchStep takes as "no source job". Otherwise, on success, source ends as the index of the
// last job added for the file, its read or its decompression.
InstallerStatus AddSourceReadJobs(const InstallerJobController::ArchiveList& searchArchives, const char* path,
                                  const uint8_t* md5, Quorvane::Vakra::Archive* sourceArchive, JobList& list,
                                  int32_t& source, const uint8_t* firstPatch, uint32_t firstPatchSize, uint32_t line) {
  if (!HXUpdate::PatchNeedsSource(firstPatch, firstPatchSize)) return InstallerStatus();
  Held held;
  Quorvane::Vakra::Archive* archive = sourceArchive;
  // The launch may have found input 0 already; only without its archive is the search made here.
  if (archive == nullptr) {
    VKRFile found;
    held.status.Assign(FindInputArchive(path, md5, searchArchives, found));
    archive = found.GetArchive();
  }
  if (!held.Going()) return held.status;
  RefPtr<HZFileJobData> file(new HZFileJobData());
  held.status.Assign(VKRFile::OpenFileHandle(path, md5, archive, kOpenStoredBytes, &file->handle));
  if (held.Going()) held.Step(WorkOrders::AddReadJob(list, file.Get(), source, line));
  if (held.Going() && file->handle != nullptr && ZFileIsCompressed(file->handle)) {
    held.Step(WorkOrders::AddDecompressJob(list, path, md5, archive, 1, source, line));
  }
  return held.status;
}

// Slot 2 is filled at once, as the name is known; slots 0 and 1 are left for the caller to set or
// connect.
int32_t AddPatchJob(JobList& list, const char* path, uint32_t line) {
  auto* job = new PatchJob(line);
  job->SetInput(2, RefPtr<PatchJobParams>(new PatchJobParams(path)));
  return list.AddJob(RefPtr<Quorvane::Jobs::Job>(job));
}

// The patch is passed as data already in memory, so slot 1 is set directly and only slot 0 may
// need a connection.
int32_t AddPatchStep(JobList& list, int32_t source, const char* path, const RefPtr<Quorvane::Jobs::JobData>& patch,
                     uint32_t line) {
  const int32_t index = AddPatchJob(list, path, line);
  RefPtr<Quorvane::Jobs::Job> job = list.GetJob(index);
  if (source < 0) {
    // PatchJob fails on a null slot 0, so a patch without a source gets an empty buffer.
    job->SetInput(0, RefPtr<InstallerBuffer>(new InstallerBuffer(0)));
  } else if (!list.Connect(source, index, 0)) {
    // The job stays in the list, but Execute then holds an error and does not submit the list.
    return -1;
  }
  job->SetInput(1, patch);
  return index;
}

}  // namespace PatchSetup

bool PatchSetupJob::Execute() {
  auto* patch = dynamic_cast<InstallerBuffer*>(GetInput(0));
  auto* data = dynamic_cast<PatchSetupData*>(GetInput(1));
  // Without the first patch its read failed, and reported it.
  if (patch == nullptr || data == nullptr) return false;
  InstallerJobController& controller = GetInstallerState();
  const uint32_t line = GetLine();
  Quorvane::Jobs::JobList* list = nullptr;
  Quorvane::Jobs::JobList::Create(&list);
  Held held;
  int32_t source = -1;
  held.status.Assign(PatchSetup::AddSourceReadJobs(
      controller.GetSearchArchives(data->channels[0]), data->names[0].c_str(), data->md5s[0].data(), data->sourceArchive,
      *list, source, patch->Data(), static_cast<uint32_t>(patch->Size()), line));

  int32_t latest = -1;
  if (held.Going()) {
    const auto first = static_cast<size_t>(data->patchIndex);
    latest = PatchSetup::AddPatchStep(*list, source, data->names[first].c_str(),
                                      RefPtr<Quorvane::Jobs::JobData>(patch), line);
    if (latest < 0) held.Step(InstallFailed("Failed to connect jobs"));
    for (size_t i = first + 1; i < PatchSetupData::kInputs && held.Going(); ++i) {
      const Quorvane::STL::String& path = data->names[i];
      // Gaps between the inputs are allowed; the patches are applied in the order of their input
      // numbers.
      if (path.empty()) continue;
      const uint8_t* md5 = data->md5s[i].data();
      VKRFile found;
      held.Step(FindInputArchive(path.c_str(), md5, controller.GetSearchArchives(data->channels[i]), found));
      int32_t previous = -1;
      if (held.Going()) {
        RefPtr<HZFileJobData> file(new HZFileJobData());
        // Assign may overwrite here because the held status is at most a message.
        held.status.Assign(VKRFile::OpenFileHandle(path.c_str(), md5, found.GetArchive(), kOpenStoredBytes, &file->handle));
        if (held.Going()) held.Step(WorkOrders::AddReadJob(*list, file.Get(), previous, line));
        if (held.Going() && file->handle != nullptr && ZFileIsCompressed(file->handle)) {
          held.Step(WorkOrders::AddDecompressJob(*list, path.c_str(), md5, found.GetArchive(), 1, previous, line));
        }
      }
      if (!held.Going()) break;
      const int32_t next = PatchSetup::AddPatchJob(*list, path.c_str(), line);
      // Slot 0 takes the result so far and slot 1 the patch just read, so the patches are applied
      // in turn although their reads are not connected to each other.
      if (!list->Connect(latest, next, 0) || !list->Connect(previous, next, 1)) {
        held.Step(InstallFailed("Failed to connect jobs"));
      }
      latest = next;
    }
  }

  bool submitted = false;
  if (held.Going()) {
    RepackTarget* target = data->target;
    const uint32_t flags = target != nullptr ? target->ShouldCompress(data->outputName.c_str(), 1) : 1;
    int32_t previous = latest;
    held.Step(WorkOrders::AddCompressJob(*list, target, 1, flags, 1, previous, line));
    // The write job takes the 64-bit offset as two halves: 4294967301 goes as low 5 and high 1.
    if (held.Going()) {
      // The work order noted the output as submitted, on the install thread.
      auto* write = new WriteJob(data->outputName.c_str(), data->names[0].c_str(),
                                 data->options != nullptr ? data->options->c_str() : "", line, data->weight,
                                 static_cast<uint32_t>(data->dataOffset), static_cast<int32_t>(data->dataOffset >> 32),
                                 data->expectedStoredSize);
      // Slot 0 holds the target, and slot 1 is connected to the last job that yields the output's
      // bytes.
      write->SetInput(0, RefPtr<RepackTargetData>(new RepackTargetData(target)));
      const int32_t index = list->AddJob(RefPtr<Quorvane::Jobs::Job>(write));
      if (!list->Connect(previous, index, 1)) held.Step(InstallFailed("Failed to connect jobs"));
    }
    if (held.Going()) {
      submitted = list->Submit(&controller);
      if (!submitted) held.Step(InstallFailed("Failed to assign work order"));
    }
  }
  if (held.status.level >= InstallerStatus::kError) ReportStatus(held.status);
  Quorvane::Jobs::JobList::Destroy(&list);
  // True means that the chain was handed over, not that the output is written.
  return submitted;
}
