/*
 * Runs a file's bytes through a compressor entry into a memory buffer and passes on the encoded
 * form, or the untouched input when encoding made it larger. Either result carries a shared handle
 * of the compressor, so the next job gets the bytes together with their entry.
 */
#include "CompressJob.h"

#include "HZFileJobData.h"
#include "JobMessages.h"
#include "ManagedBuffer.h"
#include "Quorvane/Vakra/StreamOpeners.h"
#include "Quorvane/Vakra/ZFile.h"

namespace {

System_Vakra::FileHandle* SharedHandle(System_Vakra::FileHandle* source) {
  System_Vakra::FileHandle* shared = System_Vakra::NewFileHandle(nullptr);
  ZFileShareHandle(shared, source);
  return shared;
}

}  // namespace

bool CompressJob::Execute() {
  auto* file = dynamic_cast<HZFileJobData*>(GetInput(0));
  auto* input = dynamic_cast<InstallerBuffer*>(GetInput(1));
  System_Vakra::FileHandle* compressor = file != nullptr ? file->handle : nullptr;
  // A missing input means an earlier job failed and reported it.
  if (compressor == nullptr || input == nullptr) return false;
  const uint32_t size = static_cast<uint32_t>(input->Size());

  // Has to come before the buffer is made, whose capacity is read back from the compressor.
  ZFileSetFileSize(compressor, size, 0);
  const uint64_t capacity = ZFileGetFileSize(compressor);
  Quorvane::Jobs::RefPtr<InstallerBuffer> output(new InstallerBuffer(static_cast<uint32_t>(capacity)));
  output->AttachEntry(SharedHandle(compressor));

  bool written = false;
  System_Vakra::FileHandle* memory = nullptr;
  if (System_Vakra::OpenMemoryStream(&memory, output.Get())) {
    const bool attached = System_Vakra::AttachRawSource(compressor, memory, 0, 0);
    // Given up whether or not attaching worked; the write below goes through the compressor.
    System_Vakra::DeleteFileHandle(memory);
    written = attached && ZFileWriteFile(compressor, input->Data(), size);
  }
  if (!written) {
    ReportStatus(JobMediaError("{MediaError%dReading%sonDisk%s} : CompressJob::Execute", compressor,
                               JobFileDisk(compressor)));
    return false;
  }
  const uint64_t stored = ZFileGetStoredSize(compressor);
  // A tie keeps the encoded form: of 100 bytes, 100 stored stay encoded, 101 go on raw.
  if (stored > size) {
    // Encoding did not pay: the bytes go on as they are, without a copy.
    ZFileMarkStoredAsIs(compressor, size);
    input->AttachEntry(SharedHandle(compressor));
    SetOutput(input);
    return true;
  }
  // Cuts the buffer to what was produced, say from 1000 bytes to 400.
  output->Resize(static_cast<size_t>(stored));
  SetOutput(output);
  return true;
}
