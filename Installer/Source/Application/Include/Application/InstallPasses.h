// The passes of an install run, as the application runs them: the checking passes once the script
// is loaded (validate, calculate), the planning (the conflict check and the creation of every
// planned pass), and the install on the install thread (preflight, execute, the commit with the
// log of the installed objects, postflight, the staged registry files and install log, the end of
// the commit and the leftovers' removal). The controller flow asks the user between the steps; a
// run that does not complete is undone by UndoInstallRun.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Operations/FileOperationList.h"
#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/InstallerStatus.h"

class InstallerEngine;

// The passes in their order: how far a run got is the last one that succeeded.
enum InstallPass : int32_t {
  kNoPass = 0,
  kValidatePass,
  kCalculatePass,
  kConflictPass,
  kPreflightPass,
  kExecutePass,
  kPostflightPass,
};

struct InstallRun {
  // The reading of the script, when the run read it.
  InstallerStatus load;
  InstallerStatusList issues;
  int32_t passesDone = kNoPass;
  bool committed = false;

  // The first issue at or above the level, else an ok status.
  InstallerStatus First(int32_t level) const;
  // The load's text and every issue's, one a line.
  Quorvane::STL::String Texts() const;
};

// Told the part of the run now going on ("Validating", "Installing", ...) with the bytes it
// writes when known; null tells nobody.
using InstallPhaseReport = void (*)(const char* phase, uint64_t bytes);

// Validate, then calculate; false when one of them stopped.
bool RunCheckingPasses(FileOperationList& list, InstallRun& run, InstallPhaseReport phase = nullptr);
// The conflict check and, after one that succeeded, the creation of every planned pass; false
// when the pass stopped or an error was reported.
bool PlanInstallRun(FileOperationList& list, InstallRun& run, InstallPhaseReport phase = nullptr);
// The install of a planned run; true when it succeeded. The commit's journal stays open until the
// postflight and the registry files are done, so a run killed before then is undone by the next.
bool InstallPlannedRun(InstallerEngine& engine, FileOperationList& list, InstallRun& run,
                       InstallPhaseReport phase = nullptr);
// After a run that failed: its jobs stopped and what it created removed (nothing once committed).
void UndoInstallRun(InstallerStatusList& issues);

// Every step of a loaded script for a run nobody answers (its warnings are a go-ahead, as the
// default answer of the sheets is), undone when it fails.
InstallRun RunInstallPasses(InstallerEngine& engine, FileOperationList& list);
// The same after reading the script from memory into the cleared list.
InstallRun RunInstallScript(InstallerEngine& engine, FileOperationList& list, const char* script, size_t size,
                            const char* name = "InstallerFileList.xml");
