/*
 * Runs an install over a list of file operations, from checking to committing or undoing.
 * RunInstallScript loads a script into the list and RunInstallPasses takes it through checking,
 * planning and installing, each stopping at its first failure. The InstallRun record travels
 * through all of them, collecting messages, the last pass completed and whether the commit went
 * through. A false return from any stage makes RunInstallPasses undo the work. From just before
 * conflicts are resolved the engine's Committing flag is up, and the engine's cancel calls do
 * nothing until it is lowered.
 */
#include "Application/InstallPasses.h"

#include <cstdint>

#include "Application/InstallLog.h"
#include "Application/InstallerEngine.h"
#include "Application/InstallerOptions.h"
#include "ConflictManager/ConflictManager.h"
#include "ConflictManager/InstallerPaths.h"
#include "Operations/OperationPasses.h"
#include "PatchTranslation/PatchTranslator.h"
#include "Quorvane/Sys/String.h"
#include "Repack/JobPools.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/InstallerUI.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/ProgressStack.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/TextUtilities.h"
#include "ScriptReader/FileListParser.h"
#include "Shared/ZRegCompat/ZRegCompat.h"

using Text = Quorvane::STL::String;

namespace {

constexpr int32_t kOptionNondestructive = 7;

// A null callback is allowed, so the passes can run with nobody listening.
void Report(InstallPhaseReport phase, const char* name, uint64_t bytes = 0) {
  if (phase != nullptr) phase(name, bytes);
}

// The progress range of one phase, popped however the phase ends.
class PhaseRange {
 public:
  PhaseRange(float offset, float size) { GetProgressStack().Push(offset, size); }
  ~PhaseRange() { GetProgressStack().Pop(); }
  PhaseRange(const PhaseRange&) = delete;
  PhaseRange& operator=(const PhaseRange&) = delete;
};

void RemoveLeftovers(const Text& root) {
  for (const char* extension : {"temp", "Temporary", "Trash"}) {
    RemoveLeftoversByExtension(ToForwardSlashes(root).c_str(), extension, 6);
  }
}

// The order matters: the conflict manager stages the paths first, then the contents are written. A
// registry file that can't be written adds a warning and does not stop the commit.
void StageRegistryAndLog(ConflictManager& manager, InstallerStatusList& list) {
  Quorvane::STL::Vector<ZRegPendingFile> registry;
  ZRegTakePending(registry);
  Quorvane::STL::Vector<Text> replaced, removed;
  for (const ZRegPendingFile& file : registry) (file.remove ? removed : replaced).push_back(file.path);
  InstallLog& log = GetInstallLog();
  const Text logPath = log.IsEmpty() ? Text() : InstallLog::GetFileName();
  // The log goes in with the replaced files, so it is staged by the same call. With an empty log
  // the path stays empty, and neither this step nor the write at the end happens.
  if (!logPath.empty()) replaced.push_back(logPath);
  manager.StageFiles(replaced, removed, list);
  for (const ZRegPendingFile& file : registry) {
    if (!file.remove && !ZRegWriteStaged(file)) {
      list.push_back(InstallerStatus(InstallerStatus::kWarning,
                                     FormatLocalizedText("{CouldntCreateFile%s} (InstallerEngine::Install/registry)",
                                                         ToForwardSlashes(file.path).c_str())));
    }
  }
  // Written beside its final place: a log path ending in "Install.log" is written as
  // "Install.log.commit".
  if (!logPath.empty()) log.Write((logPath + ".commit").c_str(), BuildPatchLogTitle().c_str(), true);
}

}  // namespace

// Gives the earliest message at or above the level, not the most severe one, and a default status
// when none reaches it.
InstallerStatus InstallRun::First(int32_t level) const {
  for (const InstallerStatus& status : issues) {
    if (status.level >= level) return status;
  }
  return InstallerStatus();
}

Text InstallRun::Texts() const {
  Text all = load.text + "\n";
  for (const InstallerStatus& status : issues) all += status.text + "\n";
  return all;
}

// passesDone moves on only after a pass succeeds, so after a failure it still names the last pass
// that completed.
bool RunCheckingPasses(FileOperationList& list, InstallRun& run, InstallPhaseReport phase) {
  Report(phase, "Validating");
  if (!RunValidatePass(list, run.issues)) return false;
  run.passesDone = kValidatePass;
  Report(phase, "Calculating");
  if (!RunCalculatePass(list, run.issues)) return false;
  run.passesDone = kCalculatePass;
  return true;
}

bool PlanInstallRun(FileOperationList& list, InstallRun& run, InstallPhaseReport phase) {
  Report(phase, "Checking");
  // The pass can return true and still have left errors, so both are tested. AnyError looks at the
  // whole list, which means an error recorded by an earlier pass also stops the run here.
  if (!RunConflictPass(list, run.issues) || AnyError(run.issues)) return false;
  run.passesDone = kConflictPass;
  // Failure to create the passes shows only through the errors added to the issues, and passesDone
  // already stands at the conflict pass by then.
  GetConflictManager().CreateAllPasses(run.issues);
  return !AnyError(run.issues);
}

bool InstallPlannedRun(InstallerEngine& engine, FileOperationList& list, InstallRun& run, InstallPhaseReport phase) {
  ProgressStack& progress = GetProgressStack();
  ConflictManager& manager = GetConflictManager();
  InstallerStatusList& issues = run.issues;
  {
    Report(phase, "Preparing");
    PhaseRange range(0.0f, 0.01f);
    if (!RunPreflightPass(list, issues)) return false;
    run.passesDone = kPreflightPass;
  }
  {
    Report(phase, "Installing", list.GetTotalDiskBytes());
    // The phases share one scale: this one covers 0.02 to 0.98, the commit runs on to 0.99 and the
    // finish to 1.0.
    PhaseRange range(0.02f, 0.96f);
    progress.StartTiming();
    SetUpJobPools();
    GetInstallerState().SetBacklogLimits(50, 200);
    if (!RunExecutePass(list, issues)) return false;
    run.passesDone = kExecutePass;
  }
  // Any non-empty value turns this on. The work has been carried out in full by now; raising the
  // cancel flags and returning false is what makes RunInstallPasses undo it.
  if (!GetInstallerOptions().GetOptionValue(kOptionNondestructive).empty()) {
    engine.CancelAsked.store(true);
    engine.CancelRequested.store(true);
    issues.emplace_back(InstallerStatus::kCancel,
                        "Installation completed successfully in non-destructive mode. All changes have been undone.");
    return false;
  }

  InstallerUI::DisableStop();
  // Must be set before conflicts are resolved, because RequestCancel, StopRun and
  // CancelFromLauncher test it and return early. Each way out below clears it again.
  engine.Committing.store(true);
  {
    Report(phase, "Committing");
    PhaseRange range(0.98f, 0.01f);
    if (!manager.ResolveConflicts(issues)) {
      engine.Committing.store(false);
      return false;
    }
    // Set as soon as the conflicts are resolved, so it stays true even when the postflight pass
    // fails later.
    run.committed = true;
    progress.SetPosition(0.5f);
    manager.LogInstalledObjects();
    progress.SetPosition(1.0f);
  }
  {
    Report(phase, "Finishing");
    PhaseRange range(0.99f, 0.01f);
    // The result is kept instead of returned at once: the staging and FinishCommit below have to
    // run whether or not postflight succeeded.
    const bool postflight = RunPostflightPass(list, issues);
    if (postflight) run.passesDone = kPostflightPass;
    GetInstallerState().CancelAndWait();
    if (!postflight) {
      const InstallerStatus left(InstallerStatus::kWarning,
                                 FormatLocalizedText("{FilesMayBeLeftBehind} (InstallerEngine::Install)"));
      issues.push_back(left);
      GetInstallLog().AddStatus(left);
    }
    // The registry's files and the install log change with the game: staged beside their places
    // while the commit is still open, put in place once it is final.
    StageRegistryAndLog(manager, issues);
    // The commit was final; only now do the replaced objects and the journal go.
    manager.FinishCommit(issues);
    if (!postflight) {
      engine.Committing.store(false);
      return false;
    }
    const Text original = GetSymbols().ExpandSymbols("{OriginalInstallPath}");
    RemoveLeftovers(original);
    AfterLeftoverCleanupHook();
    const Text installPath = GetInstallerState().InstallPath;
    // The folder is swept a second time only when the two paths differ by more than letter case.
    if (!Quorvane::String::EqualNoCase(installPath.c_str(), original.c_str())) RemoveLeftovers(installPath);
  }
  progress.SetPosition(1.0f);
  engine.Committing.store(false);
  return true;
}

// Jobs are cancelled and waited for before the conflict manager takes its passes back. Messages
// from the undo join the run's own issues.
void UndoInstallRun(InstallerStatusList& issues) {
  GetInstallerState().CancelAndWait();
  GetConflictManager().UncreateAllPasses(issues);
}

InstallRun RunInstallPasses(InstallerEngine& engine, FileOperationList& list) {
  InstallRun run;
  if (!RunCheckingPasses(list, run) || !PlanInstallRun(list, run) || !InstallPlannedRun(engine, list, run)) {
    UndoInstallRun(run.issues);
  }
  return run;
}

InstallRun RunInstallScript(InstallerEngine& engine, FileOperationList& list, const char* script, size_t size,
                            const char* name) {
  list.Clear();
  InstallRun run;
  // The loader takes the size as an int, so anything above 2147483647 is refused before the cast.
  if (size > static_cast<size_t>(INT32_MAX)) {
    run.load = InstallerStatus::Error("The install script is too large.");
    return run;
  }
  run.load = FileListParser::LoadFromMemory(script, static_cast<int>(size), name, &list);
  // A load that ends in a warning still installs; only a higher level stops here, with no pass run
  // and nothing to undo.
  if (run.load.level > InstallerStatus::kWarning) return run;
  // RunInstallPasses returns a fresh record that would overwrite the load status, so it is saved
  // here and put back afterwards.
  const InstallerStatus load = run.load;
  run = RunInstallPasses(engine, list);
  run.load = load;
  return run;
}
