// A repack target for tests: every operation succeeds and is noted, the cost factors and the
// release status are the test's, and a release deletes the target as real targets do.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Repack/RepackTarget.h"

namespace QuorvaneTest {

class RecordingTarget final : public RepackTarget {
 public:
  RecordingTarget() : RepackTarget(ConflictResolution(), nullptr) {}

  bool IsUsable() override { return true; }
  InstallerStatus ConflictCheckFile(const char* name) override { return Note("conflict", name); }
  InstallerStatus ConflictCheck() override { return Note("target conflict", ""); }
  OpenResult Open(const char* name, const char*, uint32_t, const char*, uint32_t) override {
    return OpenResult{Note("open", name), nullptr};
  }
  InstallerStatus Write(System_Vakra::FileHandle*, const void* bytes, uint32_t count, int64_t) override {
    written.assign(static_cast<const char*>(bytes), count);
    return Note("write", "");
  }
  InstallerStatus Close(System_Vakra::FileHandle*) override { return Note("close", ""); }
  InstallerStatus Abort(System_Vakra::FileHandle*) override { return Note("abort", ""); }
  InstallerStatus PreflightFile(const char* name) override { return Note("preflight", name); }
  InstallerStatus PostflightFile(const char* name) override { return Note("postflight", name); }
  InstallerStatus ReleaseTarget() override {
    InstallerStatus status = releaseStatus;
    if (onRelease) onRelease();
    delete this;
    return status;
  }
  float GetDurationFactor() override { return durationFactor; }
  float GetSizeFactor() override { return sizeFactor; }

  std::vector<std::string> calls;
  std::string written;  // the bytes of the last write
  InstallerStatus result;  // what every noted operation returns
  InstallerStatus releaseStatus;
  std::function<void()> onRelease;
  float durationFactor = 1.0f;
  float sizeFactor = 1.0f;

 private:
  InstallerStatus Note(const char* what, const char* name) {
    calls.push_back(std::string(what) + " " + name);
    return result;
  }
};

}  // namespace QuorvaneTest
