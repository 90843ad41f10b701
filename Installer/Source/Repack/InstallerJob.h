// The base of the installer's jobs: a core job that reports its failure into the status queue of
// the installer's job controller, from which the install thread takes it.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Job.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/InstallerStatus.h"

// The installer's job types.
namespace InstallerJobType {
inline constexpr uint32_t kRead = Quorvane::Jobs::MakeJobType("read");
inline constexpr uint32_t kDecompress = Quorvane::Jobs::MakeJobType("dcmp");
inline constexpr uint32_t kOggToWav = Quorvane::Jobs::MakeJobType("ogwa");
inline constexpr uint32_t kPatch = Quorvane::Jobs::MakeJobType("ptch");
inline constexpr uint32_t kBlockEntry = Quorvane::Jobs::MakeJobType("blke");
inline constexpr uint32_t kCompress = Quorvane::Jobs::MakeJobType("cmpr");
inline constexpr uint32_t kWrite = Quorvane::Jobs::MakeJobType("writ");
inline constexpr uint32_t kPatchSetup = Quorvane::Jobs::MakeJobType("psup");
}  // namespace InstallerJobType

class InstallerJob : public Quorvane::Jobs::Job {
 public:
  // The line is the file-list line the job works for (0 when there is none).
  InstallerJob(int32_t inputCount, uint32_t line);
  ~InstallerJob() override;

  uint32_t GetLine() const { return line_; }
  // Pushes a copy of the status; a job calls it once, when it fails.
  void ReportStatus(const InstallerStatus& status);

 private:
  InstallerJobController::StatusQueue& statusQueue_;
  uint32_t line_;
};
