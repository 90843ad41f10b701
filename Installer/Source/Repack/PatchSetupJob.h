// The job that builds the rest of a "patch" repack once its first patch is in memory: it asks the
// patch whether it needs the file it patches at all, then makes the chain that reads (and
// decodes) that file, applies every patch in turn, encodes for an archive target and writes, and
// submits it. It runs on the read pool, whose thread it shares with the read jobs.
#pragma once

#include <cstdint>

#include "InstallerJob.h"
#include "Quorvane/Sys/JobList.h"
#include "ScriptModel/InstallerJobController.h"

namespace Quorvane::Vakra {
struct Archive;
}

class PatchSetupJob : public InstallerJob {
 public:
  // Slot 0: the first patch's bytes (an InstallerBuffer); slot 1: the PatchSetupData.
  explicit PatchSetupJob(uint32_t line) : InstallerJob(2, line) {}

  bool Execute() override;
  uint32_t GetType() const override { return InstallerJobType::kPatchSetup; }
};

namespace PatchSetup {

using JobList = Quorvane::Jobs::JobList;

// The jobs that yield the file to patch; none (source stays -1) when the first patch carries the
// whole file. Without a source archive the file is looked up in the search archives.
InstallerStatus AddSourceReadJobs(const InstallerJobController::ArchiveList& searchArchives, const char* path,
                                  const uint8_t* md5, Quorvane::Vakra::Archive* sourceArchive, JobList& list,
                                  int32_t& source, const uint8_t* firstPatch, uint32_t firstPatchSize, uint32_t line);
// A patch job for the path, unlinked; its index.
int32_t AddPatchJob(JobList& list, const char* path, uint32_t line);
// A patch job fed by the source job (an empty source when -1) and the patch bytes; its index, or
// -1 when the link was refused.
int32_t AddPatchStep(JobList& list, int32_t source, const char* path, const Quorvane::Jobs::RefPtr<Quorvane::Jobs::JobData>& patch,
                     uint32_t line);

}  // namespace PatchSetup
