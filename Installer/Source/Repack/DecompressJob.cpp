/*
 * Wraps the stored bytes in a memory stream, attaches that stream to the entry's handle as its raw
 * source, and then reads the whole file through the handle. A missing input, a failed attach and a
 * short read all end in the same media error.
 */
#include "DecompressJob.h"

#include "HZFileJobData.h"
#include "JobMessages.h"
#include "ManagedBuffer.h"
#include "Quorvane/Vakra/StreamOpeners.h"
#include "Quorvane/Vakra/ZFile.h"

bool DecompressJob::Execute() {
  auto* file = dynamic_cast<HZFileJobData*>(GetInput(0));
  auto* stored = dynamic_cast<InstallerBuffer*>(GetInput(1));
  System_Vakra::FileHandle* handle = file != nullptr ? file->handle : nullptr;

  bool attached = false;
  System_Vakra::FileHandle* memory = nullptr;
  if (handle != nullptr && stored != nullptr && System_Vakra::OpenMemoryStream(&memory, stored)) {
    attached = System_Vakra::AttachRawSource(handle, memory, 0, 0);
    // The entry's handler holds the stream from here on.
    System_Vakra::DeleteFileHandle(memory);
  }
  const uint64_t fileSize = handle != nullptr ? ZFileGetFileSize(handle) : 0;
  // Without an attached source the buffer is empty and the read is skipped, so control falls
  // through to the error.
  Quorvane::Jobs::RefPtr<InstallerBuffer> buffer(new InstallerBuffer(attached ? static_cast<uint32_t>(fileSize) : 0));
  if (attached) {
    const uint32_t size = static_cast<uint32_t>(buffer->Size());
    uint32_t read = 0;
    // The buffer is published only after a full read.
    if (ZFileReadFile(handle, buffer->Data(), size, &read) && read == size) {
      SetOutput(buffer);
      return true;
    }
  }
  ReportStatus(JobMediaError("{MediaError%dReading%sonDisk%s} : DecompressJob::Execute()", handle, JobFileDisk(handle)));
  return false;
}
