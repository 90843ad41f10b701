// The lines that the passes, the operations, the conflict manager and the jobs add to the run's
// install log. The log belongs to the installer application, which registers it at start-up; until
// one is registered the lines go nowhere and there is no log file.
#pragma once

#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/InstallerStatus.h"

class InstallLogLines {
 public:
  virtual ~InstallLogLines() = default;
  // Safe from any thread.
  virtual void Append(const char* text) = 0;
  virtual void AddStatus(const InstallerStatus& status) = 0;
  // The path of the log file ("/" form); empty when no log file is written.
  virtual Quorvane::STL::String GetFileName() = 0;
};

// Set before other threads run; null removes the registration.
void RegisterInstallLogLines(InstallLogLines* lines);

void AppendToInstallLog(const char* text);
void AddStatusToInstallLog(const InstallerStatus& status);
Quorvane::STL::String GetInstallLogFileName();
