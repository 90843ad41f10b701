// The cache side of pre-patching: the archive library hands every patched file it builds to the
// hook, which copies it into a write job for the cache controller's single worker.
#include <atomic>
#include <cstring>

#include "PatchTranslation/PatchOnDemand.h"
#include "Quorvane/Sys/Job.h"
#include "Quorvane/Sys/JobController.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/Thread.h"
#include "Quorvane/Sys/Time.h"
#include "Quorvane/Vakra/PatchFile.h"
#include "Quorvane/Vakra/ZFile.h"

namespace PatchOnDemand {

namespace {

using Quorvane::Jobs::RefPtr;

constexpr uint32_t kCreateCompressed = 0x200;
constexpr size_t kMaxNameLength = 1023;
constexpr uint32_t kPumpWaitMs = 50;
constexpr uint64_t kYieldMicroseconds = 150;

// Set by the prefill thread while no job is pending, read by the worker.
std::atomic<Quorvane::Vakra::Archive*> gCacheArchive{nullptr};
Quorvane::Jobs::JobController* gController = nullptr;

class VKRWriteJob final : public Quorvane::Jobs::Job {
 public:
  static constexpr uint32_t kType = Quorvane::Jobs::MakeJobType("vkrw");

  VKRWriteJob(const uint8_t* bytes, uint32_t size, const char* name) : Job(0), size_(size) {
    bytes_ = static_cast<uint8_t*>(Quorvane::Memory::Allocate(size > 0 ? size : 1, 1, __FILE__, __LINE__, "Patch cache"));
    if (bytes_ != nullptr && size > 0) std::memcpy(bytes_, bytes, size);
    const size_t length = name != nullptr ? strnlen(name, kMaxNameLength) : 0;
    name_.assign(name != nullptr ? name : "", length);
  }
  ~VKRWriteJob() override { Quorvane::Memory::Free(bytes_); }

  bool Execute() override {
    Quorvane::Vakra::Archive* cache = gCacheArchive.load();
    if (cache == nullptr || bytes_ == nullptr || name_.empty()) return false;
    System_Vakra::FileHandle* handle = nullptr;
    if (!ZFileCreateFile(cache, name_.c_str(), size_, kCreateCompressed, &handle) || handle == nullptr) return false;
    const bool written = ZFileWriteFile(handle, bytes_, size_);
    // A handle closed after a short write would store a truncated entry.
    if (!written) {
      ZFileDiscardFile(handle);
      return false;
    }
    return ZFileCloseFile(handle);
  }
  uint32_t GetType() const override { return kType; }

 private:
  uint32_t size_;
  uint8_t* bytes_ = nullptr;
  Quorvane::STL::String name_;
};

}  // namespace

Quorvane::Vakra::Archive* GetCacheArchive() { return gCacheArchive.load(); }

void SetCacheArchive(Quorvane::Vakra::Archive* archive) { gCacheArchive.store(archive); }

bool InitPatchCache() {
  if (gController == nullptr) {
    gController = new Quorvane::Jobs::JobController();
    gController->AddWorkerPool(1);
    Quorvane::Vakra::SetPatchedFileHook(&QueueCacheWrite);
  }
  return gController != nullptr;
}

void ShutdownPatchCache() {
  Quorvane::Vakra::SetPatchedFileHook(nullptr);
  delete gController;
  gController = nullptr;
}

bool PumpPatchCacheJobs() { return gController != nullptr && gController->Update(); }

void PumpPatchCacheJobsUntilDone() {
  // A cache write takes some tens of microseconds, about what putting this thread to sleep and
  // waking it again costs: for that long it only yields between rounds, then it sleeps until the
  // worker is free again.
  const uint64_t yieldUntil = Quorvane::Time::GetMonotonicMicroseconds() + kYieldMicroseconds;
  while (PumpPatchCacheJobs()) {
    if (Quorvane::Time::GetMonotonicMicroseconds() < yieldUntil) {
      if (!gController->WaitForFinishedJob(0)) Quorvane::Thread::Sleep(0);
    } else {
      gController->WaitForFinishedJob(kPumpWaitMs);
    }
  }
}

void QueueCacheWrite(const uint8_t* bytes, uint64_t size, System_Vakra::FileHandle* patchStream) {
  if (gController == nullptr || bytes == nullptr || patchStream == nullptr) return;
  // Entries are 32-bit sized: a larger result cannot be a file of the archive.
  if (size > UINT32_MAX) return;
  RefPtr<Quorvane::Jobs::Job> job(new VKRWriteJob(bytes, static_cast<uint32_t>(size), ZFileGetStreamName(patchStream)));
  // Handed to the worker at once, so that it starts writing while the read that made the file
  // winds up.
  if (gController->Submit(job)) gController->Update();
}

}  // namespace PatchOnDemand
