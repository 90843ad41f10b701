// Work orders: the chain of jobs that turns the inputs of one repack into its output (read,
// decode when needed, convert, encode for an archive target, write), built and submitted to the
// job controller on the calling thread; the jobs then run on the pools.
#pragma once

#include <cstdint>

#include "HZFileJobData.h"
#include "Quorvane/Sys/JobList.h"
#include "Repack/RepackRecords.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/InstallerStatus.h"

namespace Quorvane::Vakra {
struct Archive;
}
class RepackTarget;

namespace WorkOrders {

using JobList = Quorvane::Jobs::JobList;

// The builders. A warning stops a work order as an error does; nothing is submitted then.
InstallerStatus BuildPassthroughWorkOrder(Quorvane::Vakra::Archive* sourceArchive, uint32_t creationFlags,
                                          InstallerJobController& controller, const RepackInputs& inputs,
                                          const RepackOutput& output, const RepackSizing& sizing);
InstallerStatus BuildVakraCopyWorkOrder(Quorvane::Vakra::Archive* sourceArchive, uint32_t creationFlags,
                                        InstallerJobController& controller, const RepackInputs& inputs,
                                        const RepackOutput& output, const RepackSizing& sizing);
InstallerStatus BuildOggWorkOrder(Quorvane::Vakra::Archive* sourceArchive, uint32_t creationFlags,
                                  InstallerJobController& controller, const RepackInputs& inputs,
                                  const RepackOutput& output, const RepackSizing& sizing);
InstallerStatus BuildCopyPatchWorkOrder(Quorvane::Vakra::Archive* sourceArchive, uint32_t creationFlags,
                                        InstallerJobController& controller, const RepackInputs& inputs,
                                        const RepackOutput& output, const RepackSizing& sizing);

// The steps: each appends one job, links it from the previous job where it takes its input, and
// makes it the previous job.
InstallerStatus AddReadJob(JobList& list, HZFileJobData* file, int32_t& previous, uint32_t line);
InstallerStatus AddDecompressJob(JobList& list, const char* path, const uint8_t* md5,
                                 Quorvane::Vakra::Archive* archive, int32_t slot, int32_t& previous, uint32_t line);
InstallerStatus AddOggVorbisToWavJob(JobList& list, int32_t slot, int32_t& previous, uint32_t line);
InstallerStatus AddCopyPatchJob(JobList& list, int32_t& previous, const char* inputPath, uint32_t line);
InstallerStatus AddCompressJob(JobList& list, RepackTarget* target, uint32_t sizeHint, uint32_t creationFlags,
                               int32_t slot, int32_t& previous, uint32_t line);
InstallerStatus AddBlockEntryJob(JobList& list, HZFileJobData* file, int32_t slot, int32_t& previous, uint32_t line);
InstallerStatus AddWriteJob(JobList& list, const char* outputName, const char* inputName, RepackTarget* target,
                            const char* options, float weight, int32_t slot, int32_t& previous, uint32_t line,
                            int64_t dataOffset, uint32_t expectedStoredSize);

// "<shared data>/Quorvane/InstallerErrors/InstallerErrors.log".
const char* JobErrorsLogPath();

}  // namespace WorkOrders
