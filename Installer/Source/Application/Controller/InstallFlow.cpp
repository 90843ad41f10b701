/*
 * Takes a run from the choice of its folder to the start of the install thread, and closes it
 * again afterwards. DispatchStart finds the folder, CheckInstallLocation stores it in the
 * installer state, and RunInstallerFlow then settles an interrupted commit, loads the script,
 * plans the work, asks about warnings and starts the thread. A run that stops on the way goes
 * through EndOfInstallRun, which reads the engine's Succeeded flag to choose between keeping and
 * undoing the changes. Functions that return false after calling EndOfInstallRun have closed the
 * run, so their callers must not end it a second time.
 */
#include "Application/InstallFlow.h"

#include <cstdio>
#include <mutex>

#include "Application/InstallLocation.h"
#include "Application/InstallLog.h"
#include "Application/InstallPasses.h"
#include "Application/InstallThread.h"
#include "Application/InstallerBridges.h"
#include "Application/InstallerController.h"
#include "Application/InstallerEngine.h"
#include "Application/InstallerOptions.h"
#include "Application/InstallerStartup.h"
#include "Application/InternalArchives.h"
#include "Application/StatusSheet.h"
#include "ConflictManager/ConflictManager.h"
#include "ConflictManager/InstallerPaths.h"
#include "ConflictManager/Volumes.h"
#include "PatchTranslation/PatchMode.h"
#include "PatchTranslation/PatchOnDemand.h"
#include "Platform/RunLoop/RunLoop.h"
#include "Platform/UI/FilePanel.h"
#include "Quorvane/Sys/File.h"
#include "Repack/VKRArchive.h"
#include "Repack/VKRFile.h"
#include "ScriptModel/Conditions.h"
#include "ScriptModel/InstallerFile.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/InstallerPlatform.h"
#include "ScriptModel/InstallerServices.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/TextUtilities.h"
#include "ScriptReader/FileListParser.h"
#include "Shared/ZRegCompat/ZRegCompat.h"

using Text = Quorvane::STL::String;

namespace {

// Option numbers for GetOptionValue. The first carries text that is handed to the engine as run
// conditions; the other two are switches, set by any non-empty value.
constexpr int32_t kOptionConditions = 5;
constexpr int32_t kOptionNoPatchNotes = 18;
constexpr int32_t kOptionOptOut = 25;

// The localized button and message texts of the status lists.
Text L(const char* key) { return LocalizeFormat(key); }

// Message and buttons are given as localization keys. The texts stay in locals because the sheet
// gets bare pointers to them. A null second key is passed on as null, and the default answer is 1,
// the first button.
int32_t ShowList(const InstallerStatusList& list, const char* message, const char* first, const char* second) {
  const Text localizedMessage = L(message);
  const Text localizedFirst = L(first);
  const Text localizedSecond = second != nullptr ? L(second) : Text();
  return ShowStatusSheet(list, localizedMessage.c_str(), localizedFirst.c_str(),
                         second != nullptr ? localizedSecond.c_str() : nullptr, 1);
}

// Copies the errors in their order and drops the rest. An empty result means that the list holds
// nothing that must stop the run, though it may still hold warnings to ask about.
InstallerStatusList Errors(const InstallerStatusList& list) {
  InstallerStatusList errors;
  for (const InstallerStatus& status : list) {
    if (status.IsError()) errors.push_back(status);
  }
  return errors;
}

// The release notes; false when a media prompt was cancelled.
bool PrepareReleaseNotes(InstallerEngine& engine) {
  // Two sources are tried: Notes.html from the extracted notes folder, then patch.html read
  // straight from the archive. Only a cancel returns false. Any other failure returns true with no
  // notes path set by it, so missing notes never stop an install.
  InstallerStatus status = ExtractInternalData("InstallCD\\Notes\\", true, InternalArchiveRole::kInstallerData, 0);
  if (status.level == InstallerStatus::kCancel) return false;
  if (status.level <= InstallerStatus::kWarning) {
    const Text notes = ToForwardSlashes(GetTemporaryDataFolder()) + "Notes.html";
    // The extraction can succeed without delivering a Notes.html. The path is then set to empty,
    // which also drops one left from before and leads on to the second source.
    engine.SetReleaseNotesPath(Quorvane::File::IsPlainFile(notes.c_str()) ? notes : Text());
  }
  if (!engine.GetReleaseNotesPath().empty()) return true;

  VKRArchive archive;
  InstallerStatus step = OpenInternalArchive(archive, InternalArchiveRole::kInstallerData, 0);
  if (step.level == InstallerStatus::kCancel) return false;
  status.Assign(step);
  if (status.level > InstallerStatus::kWarning) return true;
  VKRFile::ByteBuffer bytes;
  status.Assign(VKRFile::ReadWholeFile("patch.html", archive.Get(), bytes));
  if (status.level > InstallerStatus::kWarning) return true;
  const Text path = ToForwardSlashes(GetTemporaryDataFolder()) + "patch.html";
  InstallerFile file;
  status.Assign(file.Create(path.c_str()));
  if (status.level <= InstallerStatus::kWarning) status.Assign(file.Overwrite(static_cast<int>(bytes.Size()), bytes.Data()));
  // The file is closed whatever the write gave, but the close counts only when nothing failed
  // earlier, so the first failure is the one kept. Notes that could not be closed properly are not
  // used.
  const InstallerStatus closed = file.Close();
  if (status.level <= InstallerStatus::kWarning) status.Assign(closed);
  if (status.level <= InstallerStatus::kWarning) engine.SetReleaseNotesPath(path);
  return true;
}

}  // namespace

Text GetInstallerFileListPath() {
  static std::once_flag once;
  static Text path;
  // The path is worked out once, even with several threads calling, and then kept. The symbol
  // tables must therefore be loaded before the first call; a symbol defined later has no effect.
  std::call_once(once, [] {
    path = GetSymbols().IsDefined("InstallerFileListPath") ? GetSymbols().ExpandSymbols("{InstallerFileListPath}")
                                                           : Text("InstallCD\\InstallerFileList\\InstallerFileList.xml");
  });
  return path;
}

// True means that no journal is left for this install path and the conflict manager is set up for
// the new run. The caller may go on only then; on false the problems to show are in the list.
bool RecoverInterruptedRun(InstallerStatusList& problems) {
  const Text journal = CommitJournalPathFor(GetInstallerState().InstallPath);
  // A killed writer's temporary file would keep the folder it is in from going.
  InstallLog::RemoveStaleTemporaries(InstallLog::GetFileName().c_str());
  // The registry's files are staged with the commit, so recovery acts in their folder too.
  Quorvane::STL::Vector<Text> folders = GetLocationRoots();
  const Text registry = ZRegGetSharedFolder();
  if (!registry.empty()) folders.push_back(registry);
  InstallerStatusList recovered;
  bool finished = false;
  const bool found = ConflictManager::RecoverInterruptedCommit(journal.c_str(), folders, recovered, &finished);
  for (const InstallerStatus& status : recovered) GetInstallLog().AddStatus(status);
  // Whether the journal file is still there decides the outcome, not the return value of the
  // recovery. A journal found and now gone is reported as finished or undone, no journal at all
  // passes silently, and a remaining one is an error.
  const bool kept = Quorvane::File::Exists(journal.c_str()) != Quorvane::File::kKindMissing;
  if (found && !kept) {
    const Text done = FormatText(finished ? "An interrupted installation in \"%s\" was finished."
                                          : "An interrupted installation in \"%s\" was undone.",
                                 ToForwardSlashes(GetInstallerState().InstallPath).c_str());
    std::fprintf(stderr, "installer: %s\n", done.c_str());
    GetInstallLog().Append(done.c_str());
  }
  if (!kept) {
    ConflictManager& manager = GetConflictManager();
    // The new run uses the same journal name as the old one, so the name may be handed over only
    // once the old journal is gone.
    manager.SetJournalPath(journal.c_str());
    manager.HoldCommitOpen(true);
    return true;
  }
  // The run's own undo must not take the journal with it.
  GetConflictManager().SetJournalPath("");
  problems = recovered;
  problems.push_back(InstallerStatus::Error(
      FormatText("An interrupted installation could not be put right; its journal \"%s\" is left to be looked into.",
                 journal.c_str())));
  return false;
}

// The journal lies beside the install folder, not in it, so removing the folder does not take the
// journal along. For example "D:\Games\Realms\" becomes "D:/Games/Realms" and then
// "D:/Games/Realms.commit-journal". Without the stripping, the name would end up inside the
// folder.
Text CommitJournalPathFor(const Text& installPath) {
  Text folder = ToForwardSlashes(installPath);
  StripTrailingSeparators(folder);
  return folder + ".commit-journal";
}

// False means that nothing was started: the prefill did not start, there is no controller, or the
// user cancelled. A folder refused by CheckInstallLocation still gives true, because that run was
// begun, reported and ended.
bool DispatchStart() {
  if (!GetInstallerOptions().GetOptionValue(kOptionOptOut).empty()) {
    // Pre-applying patches: the prefill thread ends the run when it is done.
    return PatchOnDemand::StartPrefill();
  }
  const Text conditions = GetInstallerOptions().GetOptionValue(kOptionConditions);
  const Text requested = GetRequestedInstallPath();
  // A folder given in advance is tested before autostart and so wins over it when both are
  // present.
  if (!requested.empty()) {
    if (CheckInstallLocation(requested.c_str(), nullptr)) RunInstallerFlow(GetInstallerEngine(), conditions.c_str());
    return true;
  }
  // No folder is checked on this path. RunInstallerFlow can still take one from the registry and
  // check it there.
  if (IsAutostartInstall()) {
    RunInstallerFlow(GetInstallerEngine(), conditions.c_str());
    return true;
  }
  // With windows the user chooses the folder; the run then goes as for a folder given in advance.
  Installer* controller = GetInstallerController();
  Text folder, below;
  if (controller == nullptr || !controller->ChooseInstallFolder(folder, below)) return false;
  // With folder "D:\Games\" and below "Realms" the chosen path is "D:\Games\Realms\". It is stored
  // as the requested path before the check, because the check can already end the run, and
  // EndOfInstallRun finishes the controller's wait only for a requested path or an autostart.
  Text chosen = folder;
  if (!below.empty()) {
    chosen += ToBackslashes(below);
    EnsureTrailingChar(chosen, '\\');
  }
  SetInstallPath(chosen);
  // The folder the user chose holds the game's folder and, beside it, the commit's journal.
  const Text parent = ToForwardSlashes(folder);
  if (Quorvane::File::Exists(parent.c_str()) == Quorvane::File::kKindMissing) {
    Quorvane::File::CreateDirectory(parent.c_str(), true);
  }
  if (CheckInstallLocation(folder.c_str(), below.empty() ? nullptr : below.c_str())) {
    RunInstallerFlow(GetInstallerEngine(), conditions.c_str());
  }
  return true;
}

// The free space is asked for the folder itself, while the permission to install is asked for the
// folder with the sub-folder added. A null folder ends the run without a message. On false the
// errors have been shown and the run has been ended.
bool CheckInstallLocation(const char* folder, const char* subFolder) {
  if (folder == nullptr) {
    EndOfInstallRun();
    return false;
  }
  // Collects what both checks report, so that two errors appear in one sheet. Warnings alone do
  // not stop the run and are not shown from here.
  InstallerStatusList kept;
  const uint64_t need = GetRequiredSpace(GetInstallerEngine());
  const InstallerStatus space =
      CheckFreeSpace(folder, GetInstallerProductData().ExpandSymbols("{DisplayProductName}").c_str(),
                     "{CertainDiskHas%sButNeeds%sToInstall%s}", need);
  if (space.level > InstallerStatus::kMessage) kept.push_back(space);
  Text checked = folder;
  if (subFolder != nullptr) {
    Text below = ToBackslashes(subFolder);
    EnsureTrailingChar(below, '\\');
    checked += below;
  }
  const InstallerStatus allowed = InstallerCanInstallToPath(checked.c_str());
  if (allowed.level > InstallerStatus::kMessage) kept.push_back(allowed);
  if (AnyError(kept)) {
    ShowInstallErrors(kept);
    EndOfInstallRun();
    return false;
  }
  GetInstallerState().InstallPath = checked;
  GetInstallerState().BaseUninstallPath = GetBaseUninstallPath();
  return true;
}

void RunInstallerFlow(InstallerEngine& engine, const char* conditions) {
  // Setting and testing in one step lets only one of two simultaneous callers through. The other
  // returns without ending the run, since the run belongs to the first.
  if (engine.FlowRunning.exchange(true)) return;
  // The flag is cleared before the run is ended, because the end may quit the application, and
  // that is refused while a flow is running.
  const auto stop = [&engine] {
    engine.FlowRunning.store(false);
    EndOfInstallRun();
  };
  engine.AddRunConditions(conditions);
  // What a killed run left is put right before anything of this run reads the game.
  InstallerStatusList problems;
  if (!RecoverInterruptedRun(problems)) {
    ShowInstallErrors(problems);
    stop();
    return;
  }

  InstallerUI::SetPhase("Loading");
  // A failed load has already called EndOfInstallRun, so only the flag is cleared here; the stop
  // helper would end the run twice. When the condition is set, the engine's list from the earlier
  // load is used again.
  if (!GetConditions().IsSet("FileListFirstTimeLoaded") && !LoadFileList(engine)) {
    engine.FlowRunning.store(false);
    return;
  }

  InstallerProductData& product = GetInstallerProductData();
  if (GetConditions().IsSet("SetInstallPathToBaseReg") && product.IsDefined("BaseInstallRegistryKey")) {
    Text path = ReadRegistryPathByKeyPath(product.ExpandSymbols("{BaseInstallRegistryKey}"), 4);
    EnsureTrailingChar(path, '\\');
    // The flag is down during the check, because a refused folder ends the run inside
    // CheckInstallLocation. It is raised again only when the folder is accepted and the flow goes
    // on.
    engine.FlowRunning.store(false);
    if (!CheckInstallLocation(path.c_str(), nullptr)) {
      PlayFailureSound();
      return;
    }
    engine.FlowRunning.store(true);
  }

  // Repeated because the registry may have changed the install path, and with it the name of the
  // journal. With the path unchanged, the first pass has already removed the journal, and this one
  // only sets up the conflict manager again.
  if (!RecoverInterruptedRun(problems)) {
    ShowInstallErrors(problems);
    stop();
    return;
  }

  InstallRun planned;
  const bool planOk = PlanInstallRun(engine.OperationList, planned, &InstallerUI::SetPhase);
  const InstallerStatusList& list = planned.issues;
  // Errors end the run without a choice. If there are none, the remaining entries are put to the
  // user as a question, and only the first button lets the install go on.
  const InstallerStatusList errors = Errors(list);
  if (!errors.empty()) {
    PlayFailureSound();
    ShowList(errors, "{InstallFailed}", "{OK}", nullptr);
    stop();
    return;
  }
  // A conflict check stopped by a cancel reports nothing, yet nothing was planned.
  if (!planOk) {
    stop();
    return;
  }
  if (!list.empty() && ShowList(list, "{ConflictWarning}", "{Install}", "{Cancel}") != 1) {
    stop();
    return;
  }

  // A non-empty option skips the notes. The install thread later looks at the notes path to decide
  // whether the progress window waits for an OK click.
  if (GetInstallerOptions().GetOptionValue(kOptionNoPatchNotes).empty() && !PrepareReleaseNotes(engine)) {
    stop();
    return;
  }
  if (!InstallLog::GetFileName().empty()) {
    GetInstallLog().Load(InstallLog::GetFileName().c_str(), LocateUIDataFile);
  }

  // Both flags are set before the thread exists. InstallThreadMain raises FlowRunning again as it
  // starts, and clearing it here after the start could wipe out that value. If no thread can be
  // made, nobody else will end the run, so it is ended here.
  engine.FlowRunning.store(false);
  engine.InstallThreadStarted.store(true);
  if (!RunOnNewThread(&InstallThreadMain, nullptr, "Installer install")) {
    engine.InstallThreadStarted.store(false);
    EndOfInstallRun();
  }
}

namespace {

// The install script read into the engine's list, which is emptied first; false when a media
// prompt was cancelled.
bool ParseFileList(InstallerEngine& engine, InstallerStatus& load) {
  // The reuse archives were registered while the old list was read, so they are dropped together
  // with it. Otherwise a second reading would add to the first.
  if (!engine.OperationList.IsEmpty()) {
    engine.OperationList.Clear();
    GetInstallerState().ClearReuseArchives();
  }
  InstallerStatus status;
  // An unpacked script is preferred to the one in the archive. The status is looked at only for a
  // cancel; with any other failure the file test fails and the archive is read.
  const Text unpacked = LocateUIDataFile("InstallerFileList.xml", status);
  if (status.level == InstallerStatus::kCancel) return false;
  if (Quorvane::File::IsPlainFile(unpacked.c_str())) {
    load = FileListParser::LoadFromFile(unpacked.c_str(), &engine.OperationList);
  } else {
    VKRArchive archive;
    // An archive that cannot be opened still gives true, with the failure in the load status.
    // Callers have to look at both: the return value for a cancel, the status for everything else.
    load = OpenInternalArchive(archive, InternalArchiveRole::kInstallerData, 0);
    if (load.level <= InstallerStatus::kWarning) {
      load = FileListParser::LoadFromArchive(archive.Get(), GetInstallerFileListPath().c_str(), &engine.OperationList);
    }
  }
  return true;
}

}  // namespace

// A size stated in the product data is used without reading the script. Otherwise 0 is returned
// when the script cannot be read, the user cancels or a checking pass fails, so 0 does not mean
// that nothing is needed.
uint64_t ReadInstallationSize(InstallerEngine& engine, const Text& folder) {
  if (GetInstallerProductData().IsDefined("RequiredSpace")) return GetRequiredSpace(engine);
  // The script is read and its sizes added up for the default folder, and nothing of it is shown
  // or kept: the run reads it again for the folder chosen and says then what is wrong with it.
  InstallerState& state = GetInstallerState();
  // These values are saved because the trial reading runs on the shared installer state, with the
  // install path replaced for its duration. They are put back below whether or not the reading
  // worked.
  const Text path = state.InstallPath;
  const int32_t skipped = state.SkippedFailures;
  const bool logWasEmpty = GetInstallLog().IsEmpty();
  state.InstallPath = folder;
  uint64_t size = 0;
  InstallerStatus load;
  InstallRun ignored;
  if (ParseFileList(engine, load) && load.level <= InstallerStatus::kWarning &&
      RunCheckingPasses(engine.OperationList, ignored)) {
    size = engine.OperationList.GetTotalDiskBytes();
  }
  engine.OperationList.Clear();
  // Validation registers the script's folders and files for the default folder; the run registers
  // its own for the folder chosen.
  GetConflictManager().Clear();
  state.ClearReuseArchives();
  state.UninstallEntries.clear();
  state.SkippedFailures = skipped;
  state.InstallPath = path;
  // The log is emptied only if it was empty before the trial reading, so that entries made earlier
  // are not lost.
  if (logWasEmpty) GetInstallLog().Clear();
  return size;
}

// True leaves the engine's list filled and checked. Each false return has already ended the run,
// and all but the cancelled media prompt have also shown a sheet.
bool LoadFileList(InstallerEngine& engine) {
  InstallerStatus load;
  if (!ParseFileList(engine, load)) {
    EndOfInstallRun();
    return false;
  }
  if (load.level > InstallerStatus::kWarning) {
    PlayFailureSound();
    ShowSingleStatus(load, L("{InstallerCouldntInitialize}").c_str(), L("{OK}").c_str(), nullptr);
    EndOfInstallRun();
    return false;
  }
  GetInstallerState().UninstallEntries.clear();

  InstallRun checked;
  InstallerStatusList& list = checked.issues;
  if (!RunCheckingPasses(engine.OperationList, checked, &InstallerUI::SetPhase)) {
    PlayFailureSound();
    ShowList(list, "{InstallerCouldntInitialize}", "{OK}", nullptr);
    EndOfInstallRun();
    return false;
  }
  // A warning from the reading joins those of the checking passes, so the user answers one
  // question and not two.
  if (load.level > InstallerStatus::kMessage) list.push_back(load);
  if (!list.empty() && ShowList(list, "{ConflictWarning}", "{Install}", "{Cancel}") == 2) {
    PlayFailureSound();
    EndOfInstallRun();
    return false;
  }
  return true;
}

// Plays the sound and shows the sheet only when the list holds an error; with warnings alone it
// does nothing.
void ShowInstallErrors(const InstallerStatusList& list) {
  const InstallerStatusList errors = Errors(list);
  if (errors.empty()) return;
  PlayFailureSound();
  ShowList(errors, "{InstallFailed}", "{OK}", nullptr);
}

// Takes back the changes of all passes. What could not be undone is collected and shown as a
// failed install; a complete undo shows nothing.
void UndoAllChanges() {
  InstallerStatusList list;
  GetConflictManager().UncreateAllPasses(list);
  if (!list.empty()) ShowList(list, "{InstallFailed}", "{OK}", nullptr);
}

void EndOfInstallRun() {
  InstallerEngine& engine = GetInstallerEngine();
  const bool succeeded = engine.Succeeded.load();
  // Every failed end undoes what the run created, also when the launcher drives it: nobody is
  // left to clean up after it.
  if (succeeded) {
    RepairInstallFolderPermissions();
  } else {
    UndoAllChanges();
  }
  EmptyPlatformStep();
  GetConditions().SetRunCondition("InstallComplete", succeeded);
  if (engine.ErrorSheetShown.load()) CancelStatusSheet();
  if (GetConditions().IsSet("PromptForRestart")) {
    GetConditions().SetRunCondition("PromptForRestart", false);
    GetConditions().SetCondition("PromptForRestart", false);
    // Nothing here needs a restart: the notice has no prompt to go to.
  }
  GetInstallerState().Reset();
  // The launcher is told only of a success. The value sent is true when the launcher need not be
  // started again by the installer.
  if (succeeded) {
    if (LauncherLink* link = engine.ConnectedLauncherLink()) link->SendFinished(!ShouldRestartLauncher());
  }
  if (Installer* controller = GetInstallerController()) {
    // The status is set before FinishInstallThread, which may terminate the application. A
    // cancelled run counts as failed here, since only the Succeeded flag is looked at.
    controller->SetExitStatus(succeeded ? Installer::kExitSucceeded : Installer::kExitRunFailed);
  }
  if (!GetRequestedInstallPath().empty() || IsAutostartInstall()) FinishInstallThread();
}

// Asks until a game folder is chosen or the user gives up. Answer 2 is Browse; Cancel, or a
// cancelled browse, leaves the result empty and ends the loop. A folder without the game brings
// the question back. ClassicDialogs stays set for the whole loop and is cleared at its one exit.
Text PromptForGamePath() {
  InstallerEngine& engine = GetInstallerEngine();
  engine.ClassicDialogs.store(true);
  Text result;
  for (;;) {
    result.clear();
    const InstallerStatus question(InstallerStatus::kMessage, FormatLocalizedText("{GameNotFoundBody}"));
    if (ShowSingleStatus(question, L("{GameNotFoundTitle}").c_str(), L("{Cancel}").c_str(), L("{Browse}").c_str()) == 2) {
      const std::string start = ToForwardSlashes(GetInstallerState().InstallPath).c_str();
      const std::string title = GetInstallerProductData().ExpandSymbols("{DisplayProductName}").c_str();
      std::string chosen;
      Installer* controller = GetInstallerController();
      if (controller != nullptr && controller->Interface() != nullptr) {
        chosen = controller->FindGamePath(start, title).c_str();
      } else {
        // The panel belongs on the main thread. The block uses this function's locals by
        // reference, so the call has to wait for it, which the last argument asks for.
        Platform::PerformOnMainThread(
            [&] {
              Platform::UI::OpenPanel panel;
              panel.SetTitle(title);
              panel.SetCanChooseFiles(false);
              panel.SetCanChooseDirectories(true);
              panel.SetDirectory(start);
              if (panel.RunModal() == Platform::UI::kFilePanelOK) chosen = panel.Filename();
            },
            true);
      }
      result = chosen.c_str();
    }
    if (result.empty() || IsGameFolder(result)) break;
  }
  engine.ClassicDialogs.store(false);
  return result;
}

// Rewrites its argument even when the answer is false: "D:\Games\Realms" becomes
// "D:/Games/Realms/". The separator at the end is needed because the application's name is
// appended directly to the path.
bool IsGameFolder(Text& path) {
  Text form = ToBackslashes(path);
  EnsureTrailingChar(form, '\\');
  path = ToForwardSlashes(form);
  return Quorvane::File::IsDirectory(path.c_str()) &&
         Quorvane::File::Exists((path + "Korrath Realms.app").c_str()) != Quorvane::File::kKindMissing;
}
