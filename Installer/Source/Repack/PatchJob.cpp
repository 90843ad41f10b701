#include "PatchJob.h"

#include "ManagedBuffer.h"
#include "PatchJobParams.h"
#include "Repack/HXUpdate.h"

bool PatchJob::Execute() {
  auto* source = dynamic_cast<InstallerBuffer*>(GetInput(0));
  auto* patch = dynamic_cast<InstallerBuffer*>(GetInput(1));
  auto* params = dynamic_cast<PatchJobParams*>(GetInput(2));
  // A missing input means an earlier job failed and reported it.
  if (source == nullptr || patch == nullptr || params == nullptr) return false;
  Quorvane::Jobs::RefPtr<InstallerBuffer> buffer(new InstallerBuffer(0));
  const InstallerStatus status =
      HXUpdate::ApplyPatch(params->name.c_str(), source->Data(), static_cast<uint32_t>(source->Size()), patch->Data(),
                           static_cast<uint32_t>(patch->Size()), *buffer);
  // A warning of the patch library is neither reported nor a failure.
  if (status.level >= InstallerStatus::kError) {
    ReportStatus(status);
    return false;
  }
  SetOutput(buffer);
  return true;
}
