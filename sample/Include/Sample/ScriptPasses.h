// Runs an install script the way the installer application does: read into a cleared list, the
// validating, calculating and conflict-checking passes, the conflict manager's creation of every
// planned pass, preflight, execute, the commit, the log of the installed objects and postflight;
// a run that does not complete is undone. The caller registers the services and a job pool first.
#pragma once

#include <string>

#include "ConflictManager/ConflictManager.h"
#include "Operations/FileOperationList.h"
#include "Operations/OperationPasses.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptReader/FileListParser.h"

namespace QuorvaneSample {

struct ScriptRun {
  InstallerStatus load;
  InstallerStatusList issues;
  // The last pass that returned true: 0 none, 1 validate ... 6 postflight.
  int passesDone = 0;
  bool committed = false;

  // The first issue at or above the level, or an ok status.
  InstallerStatus First(int32_t level) const {
    for (const InstallerStatus& status : issues) {
      if (status.level >= level) return status;
    }
    return InstallerStatus();
  }
  std::string Texts() const {
    std::string all = std::string(load.text.c_str()) + "\n";
    for (const InstallerStatus& status : issues) all += std::string(status.text.c_str()) + "\n";
    return all;
  }
};

// The passes over a list that is already filled.
inline ScriptRun RunList(FileOperationList& list) {
  ScriptRun run;
  ConflictManager& manager = GetConflictManager();
  manager.Clear();
  using Pass = bool (*)(FileOperationList&, InstallerStatusList&);
  const Pass controller[] = {RunValidatePass, RunCalculatePass, RunConflictPass};
  for (Pass pass : controller) {
    if (!pass(list, run.issues)) return run;
    ++run.passesDone;
  }
  for (const InstallerStatus& status : run.issues) {
    if (status.level >= InstallerStatus::kError) return run;
  }
  manager.CreateAllPasses(run.issues);
  bool failed = false;
  for (const InstallerStatus& status : run.issues) failed = failed || status.level >= InstallerStatus::kError;
  if (!failed && RunPreflightPass(list, run.issues)) ++run.passesDone;
  if (!failed && run.passesDone == 4 && RunExecutePass(list, run.issues)) ++run.passesDone;
  if (run.passesDone == 5) {
    run.committed = manager.ResolveConflicts(run.issues);
    // What the commit put in place goes to the install log before the postflight.
    if (run.committed) manager.LogInstalledObjects();
    if (run.committed && RunPostflightPass(list, run.issues)) ++run.passesDone;
  }
  if (!run.committed) manager.UncreateAllPasses(run.issues);
  return run;
}

inline ScriptRun RunScript(FileOperationList& list, const std::string& script) {
  list.Clear();
  const InstallerStatus load =
      FileListParser::LoadFromMemory(script.data(), static_cast<int>(script.size()), "script.xml", &list);
  if (load.level >= InstallerStatus::kError) {
    ScriptRun run;
    run.load = load;
    return run;
  }
  ScriptRun run = RunList(list);
  run.load = load;
  return run;
}

}  // namespace QuorvaneSample
