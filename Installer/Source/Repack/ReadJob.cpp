#include "ReadJob.h"

#include "HZFileJobData.h"
#include "JobMessages.h"
#include "ManagedBuffer.h"
#include "Operations/MediaVolumes.h"
#include "Quorvane/Sys/Time.h"
#include "Quorvane/Vakra/ZFile.h"
#include "ScriptModel/InstallLogLines.h"
#include "ScriptModel/InstallerServices.h"
#include "ScriptModel/InstallerUI.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/TextUtilities.h"

namespace {

using Text = Quorvane::STL::String;
using Quorvane::Jobs::RefPtr;

constexpr int kMediaAttempt = 50;
constexpr uint32_t kRetrySeconds = 60;

bool ReadAll(System_Vakra::FileHandle* handle, InstallerBuffer& buffer) {
  const uint32_t size = static_cast<uint32_t>(buffer.Size());
  // A retry starts over: an earlier attempt may have moved the position.
  ZFileSetFilePointer(handle, 0, nullptr, 0);
  uint32_t read = 0;
  if (!ZFileReadFile(handle, buffer.Data(), size, &read)) return false;
  // Fewer bytes than the entry stores is a damaged medium, never a whole file.
  return read == size;
}

}  // namespace

bool ReadJob::RequestInstallerMedia(bool* reopen) {
  if (IsStreamingInitialized()) return false;
  InstallerProductData& product = GetInstallerProductData();
  if (!product.IsDefined("MacOS_InstallerData")) return false;
  const Text value = product.ExpandSymbols("{MacOS_InstallerData}");
  const Text title = GetDelimitedField(value.c_str(), ':', 0);
  const Text volume = GetDelimitedField(value.c_str(), ':', 1);
  const Text checkFile = GetDelimitedField(value.c_str(), ':', 2);
  if (!FindMediaVolume(volume.c_str(), checkFile.c_str()).empty()) return false;
  if (RequestMediaFromUser(volume.c_str(), checkFile.c_str(), title.c_str()).empty()) return false;
  *reopen = true;
  return true;
}

bool ReadJob::Execute() {
  auto* file = dynamic_cast<HZFileJobData*>(GetInput(0));
  System_Vakra::FileHandle* handle = file != nullptr ? file->handle : nullptr;
  const uint32_t size = handle != nullptr ? static_cast<uint32_t>(ZFileGetCompressedSize(handle)) : 0;
  RefPtr<InstallerBuffer> buffer(new InstallerBuffer(size));

  InstallerStatus held;
  bool reopen = false;
  uint32_t firstRetry = 0;
  for (int attempt = 1;; ++attempt) {
    if (attempt == 2) {
      if (GetInstallerServices().IsCancelRequested()) break;
      AppendToInstallLog(FormatText("Error encountered. Retrying: %s", held.text.c_str()).c_str());
      firstRetry = Quorvane::Time::GetMonotonicSeconds();
    } else if (attempt == kMediaAttempt) {
      if (!RequestInstallerMedia(&reopen)) break;
    } else if (attempt > 2) {
      if (GetInstallerServices().IsCancelRequested()) break;
      if (Quorvane::Time::GetMonotonicSeconds() - firstRetry > kRetrySeconds) break;
      if (!RequestInstallerMedia(&reopen)) break;
    }
    if (handle == nullptr) {
      held.Assign(JobMediaError("{MediaError%dReading%sonDisk%s} {ContactTechSupport} (ReadJob::Execute)", handle,
                                JobArchiveDisk(handle)));
      break;
    }
    if (reopen) {
      ZFileReopenArchiveStream(ZFileGetFileArchive(handle));
      reopen = false;
    }
    if (ReadAll(handle, *buffer)) {
      SetOutput(buffer);
      return true;
    }
    held.Assign(JobMediaError("{MediaError%dReading%sonDisk%s} {ContactTechSupport} (ReadJob::Execute)", handle,
                              JobArchiveDisk(handle)));
  }
  ReportStatus(held);
  return false;
}
