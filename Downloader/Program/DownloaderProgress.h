// The progress of a run without windows: one line on the terminal, rewritten in place (activity,
// percent, bytes done of the total, download rate, peers), or plain lines at most every few
// seconds when the output is not a terminal. The run ends with one line that says what finished
// (or failed), how much of it came and how long the run took. Messages go to standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "DownloaderController/DownloaderController.h"

class DownloaderProgress final : public ProgressObserver {
 public:
  explicit DownloaderProgress(std::FILE* out);
  ~DownloaderProgress() override;
  void OnProgress(const DownloaderInterface::DisplayRecord& shown, const std::string& activity) override;
  void OnMessage(const std::string& text) override;
  // Ends the line in place.
  void Finish();
  // Ends the line and says how the run ended, by the program's exit status: the download whole
  // (0) or not (1); nothing more for a run that never started one.
  void FinishRun(int exitStatus);

 private:
  using Clock = std::chrono::steady_clock;
  std::FILE* out_;
  const bool terminal_;
  const Clock::time_point started_;
  bool lineOpen_ = false;
  Clock::time_point printed_;
  std::string lastPlain_;
  // What the run's records said of the download: its name, its size and how much of it came.
  std::string label_;
  uint64_t totalSize_ = 0;
  uint64_t done_ = 0;
};
