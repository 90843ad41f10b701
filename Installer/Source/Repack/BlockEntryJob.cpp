/*
 * Attaches a shared handle of the source entry to the read job's buffer and hands that same buffer
 * on as output.
 */
#include "BlockEntryJob.h"

#include "HZFileJobData.h"
#include "ManagedBuffer.h"
#include "Quorvane/Vakra/ZFile.h"

bool BlockEntryJob::Execute() {
  auto* file = dynamic_cast<HZFileJobData*>(GetInput(0));
  Quorvane::Jobs::RefPtr<InstallerBuffer> buffer(dynamic_cast<InstallerBuffer*>(GetInput(1)));
  // Missing bytes fail the job; a missing entry just leaves nothing attached.
  if (buffer == nullptr) return false;
  if (file != nullptr && file->handle != nullptr) {
    System_Vakra::FileHandle* shared = System_Vakra::NewFileHandle(nullptr);
    ZFileShareHandle(shared, file->handle);
    buffer->AttachEntry(shared);
  }
  // The read job's bytes go on without a copy.
  SetOutput(buffer);
  return true;
}
