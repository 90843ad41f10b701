/*
 * Splits the installer's jobs over three worker pools by type: one thread reads, one writes, and
 * the processing pool does the work in between.
 */
#include "Repack/JobPools.h"

#include "InstallerJob.h"
#include "Quorvane/Sys/System.h"

// Leaves two processors for the read and write threads but keeps at least one thread: 8 processors
// give 6, and 3 or fewer give 1.
int32_t ProcessingPoolThreadCount(int32_t processors) { return processors - 2 < 2 ? 1 : processors - 2; }

void SetUpJobPools(InstallerJobController& controller) {
  if (controller.PoolsMade) {
    // The pools and routes of the first call stay.
    controller.ResetCancel();
    return;
  }
  const int32_t processors = Quorvane::System::GetCpuCount();
  controller.ReadPool = controller.AddWorkerPool(1);
  controller.ProcessingPool = controller.AddWorkerPool(ProcessingPoolThreadCount(processors));
  controller.WritePool = controller.AddWorkerPool(1);
  controller.SetPoolForType(InstallerJobType::kRead, controller.ReadPool);
  for (uint32_t type : {InstallerJobType::kDecompress, InstallerJobType::kCompress, InstallerJobType::kPatch,
                        InstallerJobType::kOggToWav, InstallerJobType::kBlockEntry}) {
    controller.SetPoolForType(type, controller.ProcessingPool);
  }
  controller.SetPoolForType(InstallerJobType::kWrite, controller.WritePool);
  // The patch set-up job has no route: it falls to pool 0, which is the read pool.
  controller.PoolsMade = true;
}
