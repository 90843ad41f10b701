// The "patch" converter: input 0 is the file to patch and inputs 1 to 7 the patches applied to it
// in turn. Its work order reads only the first patch; a set-up job then builds the rest.
#pragma once

#include "Repack/BuiltInConverters.h"
#include "Repack/Converter.h"
#include "WorkOrders.h"

class PatchConverter : public Converter {
 public:
  InstallerStatus Repack(const RepackInputs& inputs, const RepackOutput& output, const RepackSizing& sizing) override;
  int32_t GetJobSyncFlags() override { return kJobBasedSyncFlags; }
  float GetDurationFactor() override { return 1.5f; }
  bool AcceptsInputCount(int32_t count) override { return count > 1; }
};

namespace WorkOrders {

// The source archive is where input 0 was found; the set-up job reads input 0 from it.
InstallerStatus BuildPatchWorkOrder(Quorvane::Vakra::Archive* sourceArchive, uint32_t creationFlags,
                                    InstallerJobController& controller, const RepackInputs& inputs,
                                    const RepackOutput& output, const RepackSizing& sizing);

}  // namespace WorkOrders

void RegisterPatchConverter();
