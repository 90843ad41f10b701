// The progress of a run without windows: one line on the terminal, rewritten in place (activity,
// percent, bytes done of the total, download rate, peers), or plain lines at most every few
// seconds when the output is not a terminal. Messages go to standard error.
#pragma once

#include <chrono>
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

 private:
  using Clock = std::chrono::steady_clock;
  std::FILE* out_;
  const bool terminal_;
  bool lineOpen_ = false;
  Clock::time_point printed_;
  std::string lastPlain_;
};
