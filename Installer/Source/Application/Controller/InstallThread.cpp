/*
 * Carries out a planned run on a thread of its own and tells the user how it went.
 * InstallThreadMain shows the progress sheet, calls the engine's Install, and then either writes
 * the log and perhaps waits for OK, or undoes the changes and gathers the reasons. Everything
 * worth telling is collected in one status list and shown in a single sheet. The result is stored
 * in the engine before EndOfInstallRun is queued on the main thread, which reads it there.
 */
#include "Application/InstallThread.h"

#include <algorithm>

#include "Application/DownloadFrontEnd.h"
#include "Application/InstallFlow.h"
#include "Application/InstallLog.h"
#include "Application/InstallPasses.h"
#include "Application/InstallerBridges.h"
#include "Application/InstallerEngine.h"
#include "PatchTranslation/PatchTranslator.h"
#include "Application/InstallerOptions.h"
#include "Application/InstallerStartup.h"
#include "Application/StatusSheet.h"
#include "Application/UserNotification.h"
#include "ConflictManager/ConflictManager.h"
#include "ConflictManager/InstallerPaths.h"
#include "Platform/RunLoop/RunLoop.h"
#include "Platform/UI/Application.h"
#include "Quorvane/Streaming/Streaming.h"
#include "Quorvane/Streaming/StreamingTransfers.h"
#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/String.h"
#include "Quorvane/Sys/System.h"
#include "Quorvane/Telemetry/Tracker.h"
#include "Repack/JobPools.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/ProductQueries.h"
#include "ScriptModel/ProgressStack.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/TextUtilities.h"
#include "Shared/Version/Version.h"
#include "Shared/ZRegCompat/ZRegCompat.h"

using Text = Quorvane::STL::String;

namespace {

constexpr int32_t kOptionErrors = 6;
// The URL-download facility of the error stack.
constexpr int32_t kUrlDownloadFacility = 21;
// This is 40 * 1024 * 1024. When a run has failed and the disk has less room than this, the full
// disk is added to the reasons shown.
constexpr uint64_t kSpaceLeftAfterFailure = 41943040;

bool OptionSet(int32_t index) { return !GetInstallerOptions().GetOptionValue(index).empty(); }

Text L(const char* key) { return LocalizeFormat(key); }

// After a run the installation data's session only serves peers: no HTTP, upload only.
void SwitchDownloadSessionToUploadOnly() {
  if (DownloaderSessionHandle* session = GetStartupDownloadSession()) DownloaderSwitchToUploadOnly(session, 1);
}

// Does not wait, so the install thread can return while the main thread ends the run and perhaps
// quits the application.
void EndOfInstallRunOnMainThread() {
  Platform::PerformOnMainThread([] { EndOfInstallRun(); }, false);
}

}  // namespace

// The issues are appended, so entries already in the list stay, and they are handed over after a
// failure too, when the caller needs them most.
bool InstallerEngine::Install(InstallerStatusList& list) {
  InstallRun run;
  const bool installed = InstallPlannedRun(*this, OperationList, run, &InstallerUI::SetPhase);
  list.insert(list.end(), run.issues.begin(), run.issues.end());
  return installed;
}

int32_t InstallThreadMain(void*) {
  InstallerEngine& engine = GetInstallerEngine();
  engine.FlowRunning.store(true);
  InstallerStatusList list;

  InstallerUI::ShowProgressSheet(engine.GetReleaseNotesPath().c_str());
  InstallerUI::SetProgressMessage(L("{PreparingToInstall}").c_str(), nullptr, 0);
  const bool streaming = Quorvane::Streaming::IsInitialized();
  if (streaming) {
    Tracker::SetAppName("DEZE");
    Tracker::SetLanguage(GetInstallerProductDefs().ExpandSymbols("{LocCode}").c_str());
    Tracker::SetAppVersion(RunningBundleBuild().c_str());
    Tracker::ReportStage(0, 0, 0);
  }

  const bool succeeded = engine.Install(list);
  // Must be stored before the end of the run is queued, because EndOfInstallRun decides by it
  // whether to keep or undo the changes.
  engine.Succeeded.store(succeeded);
  // Only a cancel somebody asked for is told as a stop; a failed step stops the run the same way.
  const bool cancelled = engine.IsCancelAsked();
  if (streaming) {
    Tracker::ReportMessage(Quorvane::Streaming::GetStatisticsReport().c_str());
    // The second value is 0 for a success, 1 for a cancel somebody asked for and 2 for any other
    // failure.
    Tracker::ReportStage(2, succeeded ? 0 : cancelled ? 1 : 2, 0);
    SwitchDownloadSessionToUploadOnly();
    Quorvane::Streaming::EnableBackgroundDownload(false, true);
  }

  const Text repairTool = FormatText("%s\\Repair.exe", GetInstallerState().InstallPath.c_str());
  const bool errorsOption = OptionSet(kOptionErrors);
  // True when nobody is expected to answer: the option is set, there is no application, or it runs
  // headless. IsInitialized is tested before Shared is used.
  const bool unattended = errorsOption || !Platform::UI::Application::IsInitialized() ||
                          Platform::UI::Application::Shared().Kind() == Platform::UI::BackendKind::Headless;
  Text message;
  bool offerRepair = false;
  if (succeeded) {
    // This message is seen only if the list has entries, hence the wording about warnings even for
    // a success.
    message = L("{InstalledWithWarnings}");
    // The progress window waits only when there are notes to read, no launcher is connected and
    // the option is not set. With 3 skipped failures and notes, the count appears in that window;
    // without notes it becomes a warning in the list.
    const bool waitForOK = engine.ConnectedLauncherLink() == nullptr && !engine.GetReleaseNotesPath().empty() && !errorsOption;
    // What nonfatal blocks skipped is said at the end, not left to the install log alone: in the
    // progress window the user closes, else as the status list's warning.
    const int32_t skipped = GetInstallerState().SkippedFailures;
    const Text outcome = skipped > 0 ? FormatLocalizedText("{InstalledSkipping%d}", skipped) : L("{InstallSuccessful}");
    if (skipped > 0 && !waitForOK) list.emplace_back(InstallerStatus::kWarning, outcome);
    NotifyUser(GetDisplayTitle().c_str(), L("{InstallSuccessful}").c_str());
    WriteInstallLog(engine);
    InstallerUI::SetProgressMessage(outcome.c_str(), nullptr, 0);
    InstallerUI::SetPhase("Done");
    if (waitForOK) InstallerUI::WaitForOK();
  } else {
    // Measured before the undo, which can free the very space whose lack made the run fail.
    const InstallerStatus space =
        CheckFreeSpace(GetInstallerState().InstallPath.c_str(),
                       GetInstallerProductData().ExpandSymbols("{DisplayProductName}").c_str(), "{DiskIsTooFullFor%s}",
                       kSpaceLeftAfterFailure);
    if (space.level > InstallerStatus::kMessage) {
      list.push_back(space);
      GetInstallLog().AddStatus(space);
    }
    InstallerUI::SetPhase(cancelled ? "Stopping" : "Cleaning up");
    InstallerUI::SetProgressMessage(L(streaming ? "{StoppingInstallation}" : "{CleaningUp}").c_str(), nullptr, 0);
    UndoInstallRun(list);
    if (!cancelled) PlayFailureSound();
    message = L(streaming || cancelled ? "{InstallStopped}" : "{InstallFailed}");
    // A run without windows that stopped for want of something says what, when nothing else did.
    const Text& reason = GetInstallerState().StopReason;
    // Looked at after the undo, so an error from the undo also counts as something said, and the
    // stop reason is then left out.
    const bool said = std::any_of(list.begin(), list.end(), [](const InstallerStatus& s) { return s.level >= InstallerStatus::kError; });
    if (unattended && !reason.empty() && !said) list.emplace_back(InstallerStatus::kCancel, reason);
    if (!cancelled && !errorsOption && Quorvane::File::IsPlainFile(ToForwardSlashes(repairTool).c_str())) {
      list.emplace_back(InstallerStatus::kMessage, FormatLocalizedText("{ClickRepairButton}"));
      offerRepair = true;
    }
    WriteInstallLog(engine);
  }

  if (!list.empty()) {
    Quorvane::STL::Vector<Quorvane::Debug::ErrorEntry*> downloads;
    // Download errors are added only to a list that already has entries; by themselves they do not
    // open a sheet. An entry without text becomes an empty one.
    Quorvane::Debug::CollectErrorsByFacility(Quorvane::Debug::GetErrorStack(), kUrlDownloadFacility, downloads);
    for (const Quorvane::Debug::ErrorEntry* entry : downloads) {
      list.emplace_back(InstallerStatus::kError, entry->text != nullptr ? entry->text : "");
    }
    const Text ok = L("{OK}");
    const Text repair = L("{RepairButton}");
    // The answer 2 belongs to the repair button, which is passed only when the tool was found on
    // disk after the undo.
    if (ShowStatusSheet(list, message.c_str(), ok.c_str(), offerRepair ? repair.c_str() : nullptr, 1) == 2) {
      Quorvane::System::LaunchApplication(ToForwardSlashes(repairTool).c_str(), nullptr, nullptr, false);
    }
  } else if (succeeded && (errorsOption || (!unattended && engine.ConnectedLauncherLink() == nullptr &&
                                               engine.GetReleaseNotesPath().empty()))) {
    // In windows a run that neither waited for OK nor listed anything would otherwise vanish
    // without a word that it worked.
    ShowSingleStatus(InstallerStatus(InstallerStatus::kMessage, L("{InstallSuccessful}")), L("{Installer}").c_str(),
                     L("{OK}").c_str(), nullptr);
  }

  // Cleared first: the end of the run may quit the application, which a running flow refuses.
  engine.FlowRunning.store(false);
  EndOfInstallRunOnMainThread();
  return 0;
}
