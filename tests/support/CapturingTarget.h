// A repack target for tests that keeps the bytes each output received, by name, and notes its
// opens, closes and aborts. As an archive target it opens compressors in a writable archive the
// test gives it. Safe on the write thread while the test thread reads after the jobs are done.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Quorvane/Vakra/ZFile.h"
#include "Repack/RepackTarget.h"

namespace QuorvaneTest {

class CapturingTarget final : public RepackTarget {
 public:
  explicit CapturingTarget(Quorvane::Vakra::Archive* archive) : RepackTarget(ConflictResolution(), nullptr), archive_(archive) {}
  bool IsUsable() override { return true; }
  bool IsArchive() override { return archive_ != nullptr; }
  InstallerStatus ConflictCheckFile(const char*) override { return InstallerStatus(); }
  InstallerStatus ConflictCheck() override { return InstallerStatus(); }
  OpenResult Open(const char* name, const char*, uint32_t, const char*, uint32_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = name;
    calls.push_back(std::string("open ") + name);
    return OpenResult{openStatus, nullptr};
  }
  InstallerStatus Write(System_Vakra::FileHandle*, const void* bytes, uint32_t count, int64_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    outputs[current_].assign(static_cast<const char*>(bytes), count);
    return InstallerStatus();
  }
  InstallerStatus Close(System_Vakra::FileHandle*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    calls.push_back("close");
    return InstallerStatus();
  }
  InstallerStatus Abort(System_Vakra::FileHandle*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    calls.push_back("abort");
    return InstallerStatus();
  }
  InstallerStatus PreflightFile(const char*) override { return InstallerStatus(); }
  InstallerStatus PostflightFile(const char*) override { return InstallerStatus(); }
  InstallerStatus OpenCompressor(uint32_t sizeHint, uint32_t flags, System_Vakra::FileHandle** out) override {
    return ZFileOpenVakraCompressor(archive_, sizeHint, flags | 0x200, out) ? InstallerStatus()
                                                                             : InstallerStatus::Error("no compressor");
  }
  InstallerStatus ReleaseTarget() override {
    delete this;
    return InstallerStatus();
  }
  float GetDurationFactor() override { return 1; }
  float GetSizeFactor() override { return 1; }

  std::map<std::string, std::string> outputs;
  std::vector<std::string> calls;
  InstallerStatus openStatus;  // what Open returns

 private:
  Quorvane::Vakra::Archive* archive_;
  std::mutex mutex_;
  std::string current_;
};

}  // namespace QuorvaneTest
