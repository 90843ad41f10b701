// The progress of a run without windows: one line on the terminal, rewritten in place (the part of
// the run, the percentage, the current file, bytes per second and the time left), or plain lines
// when the output is not a terminal. Status lists go to standard error.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "Application/InstallerController.h"

class TerminalProgress final : public InstallerProgressView {
 public:
  explicit TerminalProgress(std::FILE* out);
  ~TerminalProgress() override;

  void Show(const std::string& notesPath) override;
  void SetPhase(const std::string& phase, uint64_t bytes) override;
  void SetMessage(const std::string& text) override;
  void UpdateBar(float fraction, const std::string& patchText) override;
  void ShowList(const std::string& message, const InstallerStatusList& list) override;
  // Ends the line in place, so what follows starts on a line of its own.
  void Finish();

 private:
  using Clock = std::chrono::steady_clock;
  void Draw(bool force);
  std::string Line() const;

  std::FILE* out_;
  const bool terminal_;
  std::string phase_;
  std::string message_;
  float fraction_ = 0;
  uint64_t phaseBytes_ = 0;
  float phaseStart_ = 0;  // the bar's fraction when the phase began
  Clock::time_point phaseTime_;
  Clock::time_point drawn_;
  bool lineOpen_ = false;
  std::string lastPlain_;
};
