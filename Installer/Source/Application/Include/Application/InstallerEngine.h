// The installer's record of the current run: the loaded script's operations and the flags by
// which the controller, install, main and launcher threads coordinate it. The flags are atomic:
// one thread sets a stop request while another reads it at its next check.
#pragma once

#include <atomic>

#include "Operations/FileOperationList.h"

class InstallerEngine {
 public:
  InstallerEngine() = default;
  InstallerEngine(const InstallerEngine&) = delete;
  InstallerEngine& operator=(const InstallerEngine&) = delete;

  // Ignored while the run's changes are committed; otherwise disables the Stop button and sets
  // the cancel flag.
  void RequestCancel();
  bool IsCancelRequested() const { return CancelRequested.load(std::memory_order_acquire); }

  FileOperationList OperationList;
  std::atomic<bool> CancelRequested{false};
  // Set from the start of the commit to the end of the install: a stop can no longer be honoured.
  std::atomic<bool> Committing{false};
};

// The one engine of the process.
InstallerEngine& GetInstallerEngine();
