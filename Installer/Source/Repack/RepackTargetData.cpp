/*
 * Opens the write job's output through its target, storing the handle before the status is
 * returned so that both outcomes leave it recorded.
 */
#include "RepackTargetData.h"

#include "Repack/RepackTarget.h"

namespace {
constexpr uint32_t kWriteJobCreationFlags = 1024;
}

InstallerStatus RepackTargetData::OpenOutput(const char* outputName, const char* inputName, uint32_t size,
                                             const char* options) {
  RepackTarget::OpenResult opened = target_->Open(outputName, inputName, size, options, kWriteJobCreationFlags);
  handle_ = opened.handle;
  return opened.status;
}
