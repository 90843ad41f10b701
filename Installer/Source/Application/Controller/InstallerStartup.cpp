/*
 * Brings the installer from a bare process to the point where an install can begin, and takes it
 * down again. Start-up runs strictly in sequence: folders and leftovers, streaming, the launcher
 * connection, the internal archive, then the text, product and page tables read from it, and last
 * the patch mode and destination. A step whose status is worse than a warning ends start-up with
 * false. The requested install path, the autostart flag and the launcher flag are kept in one
 * shared object that other threads can read, and two host objects pass calls from the patch code
 * on to the application.
 */
#include "Application/InstallerStartup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>

#include "Application/DownloadFrontEnd.h"
#include "Application/InstallFlow.h"
#include "Application/InstallLog.h"
#include "Application/InstallerBridges.h"
#include "Application/InstallerController.h"
#include "Application/InstallerEngine.h"
#include "Application/InstallerFolders.h"
#include "Application/InstallerOptions.h"
#include "Application/InstallerSound.h"
#include "Application/InternalArchives.h"
#include "Application/StatusSheet.h"
#include "ConflictManager/InstallerPaths.h"
#include "ConflictManager/Volumes.h"
#include "Operations/MediaVolumes.h"
#include "Operations/StreamingManifestText.h"
#include "PatchTranslation/PatchMode.h"
#include "PatchTranslation/PatchOnDemand.h"
#include "Platform/RunLoop/RunLoop.h"
#include "Quorvane/Streaming/Streaming.h"
#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Path.h"
#include "Quorvane/Sys/System.h"
#include "Quorvane/Sys/Thread.h"
#include "Quorvane/Vakra/ZFile.h"
#include "Repack/VKRArchive.h"
#include "ScriptModel/Conditions.h"
#include "ScriptModel/InstallerDataFile.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/InstallerServices.h"
#include "ScriptModel/InstallerTomeSymbolTable.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/SymbolTableParser.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/TextUtilities.h"
#include "Shared/SkinHandling/SkinResMng.h"
#include "Shared/Version/Version.h"
#include "Shared/ZRegCompat/ZRegCompat.h"

using Text = Quorvane::STL::String;

namespace {

constexpr const char kBootstrapMarker[] = "Quorvane Installer Bootstrap - ";
// Plain text rather than a key in braces, so it can head a sheet before Localization.xml has been
// loaded.
constexpr const char kUnableToStartUp[] = "Quorvane Updater was unable to start up.";

// Option indexes read here.
enum : int32_t {
  kPath = 1,
  kConditions = 5,
  kExternalLocalization = 11,
  kExternalProductData = 12,
  kExternalProductVariant = 13,
  kDestination = 16,
  kHiddenProcessing = 20,
  kHiddenPort = 21,
  kToolsPatching = 22,
  kOptOut = 25,
};

// The order is the priority: the first archive that opens and holds the needed files is taken. The
// names in braces are defined in the tome table during start-up.
const char* const kInternalArchiveCandidates[] = {
    "{BootstrapEXE}",
    "{Bundle}standalone.VKR",
    "{BootstrapPath}kor-patch.VKR",
    "{BootstrapPath}kor-final.VKR",
};
// The expected volume name of each disc; empty accepts any ejectable volume.
const char* const kDiscVolumeNames[] = {""};

// Written by the controller thread between runs, read by the others during a run.
struct StartupValues {
  // Guards only the path; the two flags are atomic and are read without it.
  std::mutex mutex;
  Text requestedInstallPath;
  std::atomic<bool> autostart{false};
  std::atomic<bool> launcherConnected{false};
};

StartupValues& Values() {
  static StartupValues values;
  return values;
}

Text Option(int32_t index) { return GetInstallerOptions().GetOptionValue(index); }

// Takes a step's status: level and text always, the Action while the kept one has none.
void Take(InstallerStatus& kept, const InstallerStatus& step) { kept.Assign(step); }

// An external file replaces the archive entirely: archive, name and optional are then not looked
// at. Callers pass clear as 1 for the first file of a table and as 0 where a further file goes
// into the same table.
InstallerStatus LoadTable(SymbolTable& table, const char* block, int clear, const Text& externalFile,
                          Quorvane::Vakra::Archive* archive, const char* name, int optional) {
  SymbolTableParser parser(&table, block, clear);
  if (!externalFile.empty()) return parser.LoadXMLFromFile(externalFile.c_str());
  return parser.LoadXMLFromInstallerData(archive, name, optional);
}

// A warning lets start-up go on, so its headline does not say that start-up failed.
const char* StartupHeadline(const InstallerStatus& status) {
  return status.level > InstallerStatus::kWarning ? "{UnableToStartUp}" : "{ConflictWarning}";
}

// The two-entry list of a configuration file that could not be read.
void ShowReadError(const char* file, const InstallerStatus& status) {
  const InstallerStatusList list = {
      InstallerStatus(InstallerStatus::kMessage, FormatLocalizedText("{ErrorReading%s}", file)), status};
  ShowStatusSheet(list, FormatLocalizedText(StartupHeadline(status)).c_str(), FormatLocalizedText("{OK}").c_str(), nullptr, 1);
}

// A warning or worse is shown; false when start-up must fail.
bool ShowStartupStatus(const InstallerStatus& status) {
  if (status.level > InstallerStatus::kMessage) {
    ShowSingleStatus(status, FormatLocalizedText(StartupHeadline(status)).c_str(), FormatLocalizedText("{OK}").c_str(),
                     nullptr);
  }
  return status.level <= InstallerStatus::kWarning;
}

// Looks through the folder that holds the running copy and registers the other bootstrap copies in
// it for removal. For "/tmp/X/" the separator is stripped, the last slash found at position 4, and
// the scan covers "/tmp/".
void RemoveStaleBootstrapCopies(const Text& applicationFolder) {
  namespace fs = std::filesystem;
  Text parent = applicationFolder;
  StripTrailingSeparators(parent);
  const size_t slash = parent.find_last_of('/');
  if (slash == Text::npos) return;
  parent.resize(slash + 1);
  std::error_code error;
  // The error_code forms keep the scan from throwing; an unreadable folder or a failed step simply
  // ends the loop.
  for (fs::directory_iterator it(parent.c_str(), error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.find(kBootstrapMarker) == std::string::npos) continue;
    const Text full = (parent + name.c_str());
    // The running copy's own folder is part of applicationFolder and must stay.
    if (applicationFolder.find(full) != Text::npos) continue;
    std::error_code ignored;
    // symlink_status does not follow links, so for a link to a folder only the link itself is
    // registered, not what it points to.
    if (fs::is_directory(it->symlink_status(ignored))) RegisterFolderContentsForRemoval(full.c_str());
    RegisterTemporaryPath(full.c_str());
  }
}

// Opens the internal archive; closed when none qualifies. The last archive refused for holding no
// "Localization.xml" goes to the last argument, for the message.
void LoadBootstrapData(VKRArchive& archive, Text& path, const InstallerTomeSymbolTable& tomes, Text& lacking) {
  const Text optOut = Option(kOptOut);
  const Quorvane::STL::Vector<Text> patchList = GetInstallerOptions().GetPatchListOption();
  if (!optOut.empty()) {
    path = tomes.ExpandSymbols("{BootstrapPath}") + optOut;
    if (archive.Open(path.c_str(), 1000, 0).level <= InstallerStatus::kWarning &&
        FindInstallerDataFile(archive.Get(), "Localization.xml").empty()) {
      archive.Close();
      lacking = path;
    }
    return;
  }
  if (!patchList.empty()) {
    path = tomes.ExpandSymbols("{BootstrapPath}") + patchList[0];
    archive.Open(path.c_str(), 1000, 0);
    return;
  }
  for (const char* candidate : kInternalArchiveCandidates) {
    path = tomes.ExpandSymbols(candidate);
    // A name that still has a question mark after expansion is passed over without an attempt to
    // open it.
    if (path.find('?') != Text::npos) continue;
    if (archive.Open(path.c_str(), 1000, 0).level > InstallerStatus::kWarning) {
      archive.Close();
      continue;
    }
    if (FileExistsInArchive(archive.Get(), "patch.cmd") || !FindInstallerDataFile(archive.Get(), "Localization.xml").empty()) {
      return;
    }
    archive.Close();
    // Set only for an archive that opened but lacked the files, so a later candidate that fails to
    // open does not overwrite it.
    lacking = path;
  }
}

// The working folder is the data folder while streaming starts.
class WorkingFolder {
 public:
  explicit WorkingFolder(const Text& folder) {
    Quorvane::File::GetWorkingDirectory(saved_, sizeof saved_);
    Quorvane::File::SetWorkingDirectory(ToForwardSlashes(folder).c_str());
  }
  // If the earlier folder could not be read, the buffer is still empty and the process goes back
  // to "/", the folder start-up works in.
  ~WorkingFolder() { Quorvane::File::SetWorkingDirectory(saved_[0] != '\0' ? saved_ : "/"); }
  // A copy would restore the folder a second time, at the wrong moment.
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  char saved_[1024] = {};
};

DownloaderSessionHandle* gStartupDownloadSession = nullptr;

// The session for the installation data's own metainfo file, made once and never run: it only
// serves the data to peers once the install thread switches it to upload only.
void StartInstallerTorrentSession(const Text& base) {
  if (gStartupDownloadSession != nullptr) return;
  const Text folder = ToForwardSlashes(base);
  // Without the metainfo file no session is made and the pointer stays null, which
  // GetStartupDownloadSession then returns.
  if (!Quorvane::File::IsPlainFile((folder + "Installer.tor").c_str())) return;
  DownloaderStartup();
  DownloaderSessionHandle* session = DownloaderCreateSession("Installer.tor", folder.c_str());
  gStartupDownloadSession = session;
  DownloaderSetReportParameters(session, "QSIM", RunningBundleBuild().c_str(),
                                GetInstallerProductDefs().ExpandSymbols("{LocCode}").c_str());
  DownloaderSetOption(session, kDownloaderOptionStreaming, "1");
  DownloaderSetOption(session, kDownloaderOptionUseMetafile, "1");
  char metainfo[1024];
  Quorvane::String::JoinPath(metainfo, sizeof metainfo, folder.c_str(), "Installer.tor");
  DownloaderSetOption(session, kDownloaderOptionExtraArgument, metainfo);
}

// Finds the streaming manifest in one of two places: as Installer.mfil in the data folder, or,
// when the product data defines "LDAP", as text fetched and written to the temporary folder. With
// neither, nothing is started and the untouched status is returned. Start-up calls this early if
// the file exists and otherwise after the product data is loaded, because the second way depends
// on that table.
InstallerStatus StartStreamingAndDownloader() {
  const Text base = InstallerFolders::BasePath();
  WorkingFolder working(base);
  Text manifest;
  InstallerStatus status;
  if (Quorvane::File::IsPlainFile(ToForwardSlashes(base + "Installer.mfil").c_str())) {
    manifest = base + "Installer.mfil";
  } else if (GetInstallerProductData().IsDefined("LDAP")) {
    Text folder = GetTemporaryDataFolder();
    EnsureTrailingChar(folder, '\\');
    manifest = folder + "Installer.mfil";
    Text text;
    status.MergeWorse(GetStreamingManifestText(text));
    if (status.IsError()) return status;
    status.MergeWorse(WriteBufferToFile(manifest.c_str(), text, true));
    if (status.IsError()) return status;
  } else {
    return status;
  }
  if (!Quorvane::Streaming::InitializeStreaming(ToForwardSlashes(manifest).c_str(),
                                                ToForwardSlashes(GetTemporaryDataFolder()).c_str())) {
    // What streaming said, cause first: a manifest it refused is no connection problem.
    Text why;
    Quorvane::STL::Vector<Quorvane::Debug::ErrorEntry*> errors;
    Quorvane::Debug::CollectErrorsByFacility(Quorvane::Debug::GetErrorStack(), Quorvane::Debug::kFacilityStorage, errors);
    // Walks the collected entries backwards and drops empty ones: "a", "" and "b" become " (b; a)"
    // after the fixed text.
    for (auto entry = errors.rbegin(); entry != errors.rend(); ++entry) {
      if ((*entry)->text == nullptr || (*entry)->text[0] == '\0') continue;
      if (!why.empty()) why += "; ";
      why += (*entry)->text;
    }
    return InstallerStatus(InstallerStatus::kError,
                           Text("Unable to initialize streaming. Please check your Internet connection. If this problem "
                                "persists, please contact Quorvane Technical Support.") +
                               (why.empty() ? Text() : " (" + why + ")"));
  }
  // Reached only once streaming is running; a failure above leaves no torrent session behind.
  StartInstallerTorrentSession(base);
  return status;
}

// Pre-patching's progress, its finished message and the end of its run.
class ApplicationPatchOnDemandHost final : public PatchOnDemandHost {
 public:
  void ShowProgressSheet(const char* text) override {
    // The sheet is opened with empty text first, then the message is put into it.
    InstallerUI::ShowProgressSheet("");
    InstallerUI::SetProgressMessage(text, nullptr, 0);
  }
  bool ShouldRestartLauncher() override { return ::ShouldRestartLauncher(); }
  void SendFinished(int32_t code) override {
    // Only code 1 is reported to the launcher as success; without a connected launcher nothing is
    // sent.
    if (LauncherLink* link = GetInstallerEngine().ConnectedLauncherLink()) link->SendFinished(code == 1);
  }
  void FinishRun(const char* failure) override {
    // A run that did not apply the update says why and ends 1.
    if (failure != nullptr) {
      std::fprintf(stderr, "installer: the update was not pre-applied: %s\n", failure);
      if (Installer* controller = GetInstallerController()) controller->SetExitStatus(Installer::kExitRunFailed);
    }
    // The end of the run is handed to the main thread, whichever thread the patch code calls from.
    // It is also reached after a failure, so the run ends either way.
    Platform::PerformOnMainThread([] { FinishInstallThread(); }, false);
  }
};

class ApplicationPatchModeHost final : public PatchModeHost {
 public:
  Quorvane::STL::Vector<Text> GetPatchListOption() override { return GetInstallerOptions().GetPatchListOption(); }
  // The leading :: picks the free function; without it the method would call itself. The same
  // holds for the other methods here that share a name with a free function.
  bool IsLauncherConnected() override { return ::IsLauncherConnected(); }
  Text PromptForGamePath() override { return ::PromptForGamePath(); }
  void SetInstallPath(const Text& path) override { ::SetInstallPath(path); }
  InstallerStatus RecoverInterruptedRun() override {
    InstallerStatusList problems;
    // A false result must come with at least one problem, as back() needs a list that is not
    // empty. Each problem goes to the log, and the last one alone is returned.
    if (::RecoverInterruptedRun(problems)) return InstallerStatus();
    for (const InstallerStatus& problem : problems) GetInstallLog().AddStatus(problem);
    return problems.back();
  }
};

}  // namespace

void SetInstallPath(const Text& path) {
  std::lock_guard<std::mutex> lock(Values().mutex);
  Values().requestedInstallPath = path;
}

// Returns a copy made under the lock, so the caller's text does not change when another path is
// set.
Text GetRequestedInstallPath() {
  std::lock_guard<std::mutex> lock(Values().mutex);
  return Values().requestedInstallPath;
}

bool IsAutostartInstall() { return Values().autostart.load(); }

bool IsLauncherConnected() { return Values().launcherConnected.load(); }

// Without RestartLauncher the answer is false. With it, a launcher that is not connected is
// restarted, while a connected one is restarted only when the run patches its tools.
bool ShouldRestartLauncher() {
  return GetInstallerState().RestartLauncher && (!IsLauncherConnected() || GetInstallerEngine().ToolsPatch.load());
}

int32_t ShowSingleStatus(const InstallerStatus& status, const char* message, const char* firstButton,
                         const char* secondButton) {
  return ShowStatusSheet(InstallerStatusList{status}, message, firstButton, secondButton, 1);
}

void RegisterPatchModeHostOfApplication() {
  // Static because only the addresses are registered: the hosts have to exist for as long as the
  // patch code may call them. A second call registers the same two objects.
  static ApplicationPatchModeHost host;
  RegisterPatchModeHost(&host);
  static ApplicationPatchOnDemandHost prefill;
  RegisterPatchOnDemandHost(&prefill);
}

// True means an install can go on, false that the program should give up. The order matters: texts
// can be localized only after Localization.xml, the space check and the second streaming attempt
// need the product data, and the tables must be read while the internal archive is open.
bool RunInstallerStartup() {
  InstallerStatus kept;
  bool streamingStarted = false;

  ClearUmask();
  // Paths given relative on the command line mean the folder the program was started in.
  char startFolder[4096] = "";
  if (getcwd(startFolder, sizeof startFolder) == nullptr) startFolder[0] = '\0';
  // Must follow the reading of the start folder, because from here on relative paths are taken
  // from "/".
  Quorvane::File::SetWorkingDirectory("/");
  ZFileSetBasePath("/");
  Symbols& symbols = GetSymbols();
  symbols.Define("BootstrapArchive", "<bootstrap archive is deprecated -- use internal archive>");
  symbols.Define("SiblingArchive", "<sibling archive is deprecated -- use internal archive>");
  GetInstallerOptions().ParseProcessCommandLine();
  // Needs the parsed options, and has to come before the folders are computed from them.
  GetInstallerOptions().ResolveRelativePaths(startFolder);

  // The application folder, the bundle and the data folder (the "path" and "tomes" options).
  InstallerFolders::ComputeStartupFolders(GetInstallerOptions());
  // What killed runs of this user left in the temporary and registry folders goes first.
  InstallerFolders::RemoveTemporaryDataOfEndedRuns();
  ZRegRemoveStaleTemporaries();
  const Text applicationFolder = InstallerFolders::ApplicationFolder();
  // Other copies are looked for only when the program itself runs from a bootstrap copy.
  if (applicationFolder.find(kBootstrapMarker) != Text::npos) RemoveStaleBootstrapCopies(applicationFolder);
  const Text base = InstallerFolders::BasePath();

  // With a manifest in the data folder, streaming is started before the archives there are opened.
  // No table is loaded yet, so a failure is shown in plain text.
  if (Quorvane::File::Exists(ToForwardSlashes(base + "Installer.mfil").c_str()) == Quorvane::File::kKindFile) {
    kept.MergeWorse(StartStreamingAndDownloader());
    streamingStarted = true;
    if (kept.level > InstallerStatus::kWarning) {
      ShowSingleStatus(kept, kUnableToStartUp, "&OK", nullptr);
      return false;
    }
  }

  // Hidden mode: the launcher drives the run.
  const Text tools = Option(kToolsPatching);
  const bool toolsFlag = !tools.empty() && std::atoi(tools.c_str()) != 0;
  const Text hidden = Option(kHiddenProcessing);
  const bool hiddenMode = !hidden.empty() && std::atoi(hidden.c_str()) != 0;
  if (hiddenMode) {
    const Text portText = Option(kHiddenPort);
    const uint16_t port = portText.empty() ? 9112 : static_cast<uint16_t>(std::atoi(portText.c_str()));
    // A launcher that cannot be reached ends start-up with a sound and a line on stderr, not with
    // a sheet.
    if (!GetInstallerEngine().ConnectLauncher(true, port, toolsFlag)) {
      InstallerSound::Play("Audio\\InstallFailed.wav", 1, 40);
      std::fprintf(stderr, "installer: the launcher could not be reached on port %u\n", port);
      return false;
    }
    // Stored only after the connection stands, since ShouldRestartLauncher relies on it.
    Values().launcherConnected.store(true);
  } else {
    // Called without hidden mode too, so that the engine still learns whether the run patches the
    // tools.
    GetInstallerEngine().ConnectLauncher(false, 0, toolsFlag);
  }

  // The tome table of this pass.
  InstallerTomeSymbolTable tomes;
  const Text bundle = InstallerFolders::BundlePath();
  // The values are prefixes that file names are joined to directly: with the bundle "/opt/I.app",
  // "{Bundle}standalone.VKR" becomes "/opt/I.app/Contents/Resources/standalone.VKR". For the same
  // reason base has to end in a separator.
  tomes.Define("BootstrapEXE", FormatText("%s/Contents/MacOSClassic/InstallerLauncher", bundle.c_str()).c_str());
  tomes.Define("Bundle", FormatText("%s/Contents/Resources/", bundle.c_str()).c_str());
  tomes.Define("BootstrapPath", base.c_str());
  for (const char* candidate : kInternalArchiveCandidates) {
    int disc = 0;
    char file[256] = {};
    // "{CD1}data.VKR?" would give disc 1 and the file "data.VKR", as reading stops at the question
    // mark. The limit of 255 characters leaves room for the terminator. Discs count from 1 and the
    // names from 0, so the range check keeps disc - 1 inside the array.
    if (std::sscanf(candidate, "{CD%d}%255[^?]", &disc, file) != 2 || disc < 1 ||
        disc > static_cast<int>(std::size(kDiscVolumeNames))) {
      continue;
    }
    const Text found = FindMediaVolume(kDiscVolumeNames[disc - 1], file);
    if (!found.empty()) tomes.Define(FormatText("CD%d", disc).c_str(), found.c_str());
  }

  VKRArchive archive;
  Text archivePath;
  Text lacking;
  LoadBootstrapData(archive, archivePath, tomes, lacking);
  if (!archive.IsOpen()) {
    // The built-in texts speak here: no localization is loaded yet.
    const bool named = !Option(kOptOut).empty() || !GetInstallerOptions().GetPatchListOption().empty();
    // The most exact reason wins: an archive that opened but lacked its texts, then one named by
    // an option that could not be used, then a data folder with nothing suitable.
    const Text text = !lacking.empty() ? FormatLocalizedText("{NoLocalizationIn%s}", ToForwardSlashes(lacking).c_str())
                      : named         ? FormatLocalizedText("{NoInternalArchive%s}", ToForwardSlashes(archivePath).c_str())
                                      : FormatLocalizedText("{NoInstallationDataIn%s}", ToForwardSlashes(base).c_str());
    ShowSingleStatus(InstallerStatus(InstallerStatus::kError, text, Action(Action::kReadError, archivePath)),
                     kUnableToStartUp, "&OK", nullptr);
    return false;
  }
  // Borrowed from archive and of use only until archive is closed after EnterPatchMode; the table
  // loads have to stay in between.
  Quorvane::Vakra::Archive* internal = archive.Get();

  // Localization.
  Take(kept, LoadTable(GetInstallerLocalization(), "localization", 1, Option(kExternalLocalization), internal,
                       "Localization.xml", 0));
  if (kept.level > InstallerStatus::kMessage) {
    // Literal text, because the table that would translate it is the one that did not load. A mere
    // warning shows the sheet as well, but start-up then goes on.
    ShowSingleStatus(InstallerStatus(InstallerStatus::kError, "The file \"Localization.xml\" could not be loaded.",
                                     Action(Action::kFromText, "")),
                     kUnableToStartUp, "&OK", nullptr);
  }
  if (kept.level > InstallerStatus::kWarning) return false;

  // Product variant, then product data.
  Take(kept, LoadTable(GetInstallerProductData(), "product_data", 1, Option(kExternalProductVariant), internal,
                       "ProductVariant.xml", 1));
  if (kept.level > InstallerStatus::kMessage) ShowReadError("ProductVariant.xml", kept);
  if (kept.level > InstallerStatus::kWarning) return false;
  InstallerStatus productData = LoadTable(GetInstallerProductData(), "product_data", 0, Option(kExternalProductData),
                                          internal, "ProductData.xml", 0);
  Take(kept, productData);

  InstallerState& state = GetInstallerState();
  state.InstallPath = GetDefaultInstallLocation();
  state.BaseUninstallPath = GetBaseUninstallPath();
  Text locale = GetInstallerProductData().ExpandSymbols("{ProductLocaleCode}");
  // An undefined symbol comes back as its name in angle brackets, so this comparison detects a
  // product without a locale and falls back to enUS.
  if (locale == "<ProductLocaleCode>") locale = "enUS";
  SkinResMng::SetLocale(locale.c_str());
  // The status of ProductData.xml is looked at only here, after the default paths and the skin's
  // locale have been set.
  if (kept.level > InstallerStatus::kMessage) ShowReadError("ProductData.xml", kept);
  if (kept.level > InstallerStatus::kWarning) return false;

  // Room for the interface data.
  if (GetInstallerProductData().IsDefined("UIRequiredSpace")) {
    const Text needText = GetInstallerProductData().ExpandSymbols("{UIRequiredSpace}");
    // Base 0 lets the data give the size in decimal or, with 0x in front, in hexadecimal.
    const uint32_t need = static_cast<uint32_t>(std::strtoul(needText.c_str(), nullptr, 0));
    const int64_t free = Quorvane::File::GetFreeSpace(ToForwardSlashes(GetTemporaryDataFolder()).c_str());
    // Exactly enough space is refused too. With 1000 bytes needed and 400 free, the action carries
    // the missing 600.
    if (free <= static_cast<int64_t>(need)) {
      const InstallerStatus full(
          InstallerStatus::kError,
          FormatLocalizedText("{DiskIsTooFullFor%s}", GetInstallerProductData().ExpandSymbols("{ProductName}").c_str()),
          Action(Action::kDiskFull, FormatText("%lld", static_cast<long long>(need) - static_cast<long long>(free))));
      ShowStatusSheet(InstallerStatusList{full}, FormatLocalizedText("{UnableToStartUp}").c_str(),
                      FormatLocalizedText("{OK}").c_str(), nullptr, 1);
      return false;
    }
  }

  // True means that another installer already runs. The check comes before the manifest is fetched
  // and before patch mode is entered.
  if (EnsureSingleInstance()) {
    std::fprintf(stderr, "installer: another installer is running\n");
    return false;
  }

  // The second chance for streaming: the product data is loaded now, so "LDAP" can supply the
  // manifest that was not in the data folder.
  if (!streamingStarted) {
    kept.MergeWorse(StartStreamingAndDownloader());
    if (kept.level > InstallerStatus::kWarning) {
      ShowSingleStatus(kept, kUnableToStartUp, "&OK", nullptr);
      return false;
    }
  }

  symbols.Define("InternalArchive", archivePath.c_str());
  InstallerProductData& product = GetInstallerProductData();
  if (product.IsDefined("ProductLocaleCode")) {
    symbols.Define("ProductLocaleCode", product.ExpandSymbols("{ProductLocaleCode}").c_str());
  }
  if (product.IsDefined("OriginalInstallPathRegistryKey")) {
    const Text original = ReadRegistryPathByKeyPath(product.ExpandSymbols("{OriginalInstallPathRegistryKey}"), 4);
    // Defined only when the registry holds a path, so an undefined symbol means that no original
    // installation was found.
    if (!original.empty()) symbols.Define("OriginalInstallPath", original.c_str());
  }
  if (product.IsDefined("AutostartInstall")) Values().autostart.store(true);
  SetSystemConditions(GetConditions());

  // The pages' tables.
  if (!ShowStartupStatus(LoadTable(GetPageLocalization(), "localization", 1, Text(), internal, "PageLocalization.xml", 1))) {
    return false;
  }
  const Text externalProductData = Option(kExternalProductData);
  // 1 only in patch mode and without an external product data file; giving such a file makes it 0
  // even in patch mode.
  const int clearPages = externalProductData.empty() && state.PatchMode != 0 ? 1 : 0;
  if (!ShowStartupStatus(LoadTable(GetPageLocalization(), "product_data", clearPages, externalProductData, internal,
                                  "ProductData.xml", 0))) {
    return false;
  }
  // The codes themselves become condition names: a locale code of enUS sets the condition "enUS".
  GetConditions().SetCondition(GetPageLocalization().ExpandSymbols("{LanguageCode}").c_str(), true);
  GetConditions().SetCondition(product.ExpandSymbols("{ProductLocaleCode}").c_str(), true);
  if (!ShowStartupStatus(LoadTable(GetPageVisuals(), "metrics", 1, Text(), internal, "PageVisuals.xml", 1))) return false;

  // A run with "optout" ends its start-up here: it enters no patch mode and ignores "destination".
  if (!Option(kOptOut).empty()) return true;

  const InstallerStatus patch = EnterPatchMode(internal);
  archive.Close();
  // Tested before the general check, so that a cancelled start ends without an error sheet.
  if (patch.level == InstallerStatus::kCancel) return false;
  if (!ShowStartupStatus(patch)) return false;

  const Text destination = Option(kDestination);
  if (!destination.empty()) {
    // The run makes the game folder and keeps its journal beside it: the folders above it are
    // made here, as the user asked for that place.
    std::string folder = ToForwardSlashes(destination).c_str();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const std::filesystem::path parent = std::filesystem::path(folder).lexically_normal().parent_path();
    std::error_code ignored;
    // An existing parent is left alone, and a bare name without a parent needs nothing made.
    if (!parent.empty() && !std::filesystem::is_directory(parent, ignored) &&
        !Quorvane::File::CreateDirectory(parent.c_str(), true)) {
      ShowSingleStatus(InstallerStatus(InstallerStatus::kError,
                                       FormatLocalizedText("{CouldntCreateFolder%s}", parent.c_str()),
                                       Action(Action::kFromText, "")),
                       FormatLocalizedText("{UnableToStartUp}").c_str(), FormatLocalizedText("{OK}").c_str(), nullptr);
      return false;
    }
    Text path = destination;
    EnsureTrailingChar(path, '\\');
    SetInstallPath(path);
  }
  Platform::PerformOnMainThread(
      [] {
        if (Installer* controller = GetInstallerController()) controller->LocalizeMenus();
      },
      true);
  return true;
}

// Streaming stops first, because it was started with the temporary folder that is given up at the
// end. The launcher is started in between, and the registry is flushed before the folder is
// retired.
void ShutdownInstaller() {
  Quorvane::Debug::SetErrorStackEnabled(false);
  if (Quorvane::Streaming::IsInitialized()) Quorvane::Streaming::ShutdownStreaming();
  InstallerState& state = GetInstallerState();
  if (!state.LaunchOnShutdownPath.empty() && ShouldRestartLauncher()) {
    // Looks every half second until the program at LaunchOnShutdownPatchPath has ended, and only
    // then launches; an empty path skips the wait.
    while (!state.LaunchOnShutdownPatchPath.empty() &&
           Quorvane::System::IsApplicationRunning(state.LaunchOnShutdownPatchPath.c_str())) {
      Quorvane::Thread::Sleep(500);
    }
    const Text parameters = GetInstallerOptions().GetPassthroughParameters();
    // A failed launch is shown, but the rest of the shutdown still takes place.
    if (!Quorvane::System::LaunchApplicationWithArguments(state.LaunchOnShutdownPath.c_str(), parameters.c_str(), nullptr,
                                                          nullptr, false)) {
      ShowSingleStatus(InstallerStatus(InstallerStatus::kError,
                                       FormatLocalizedText("{CouldntOpenFile%s}", state.LaunchOnShutdownPath.c_str()),
                                       Action(Action::kFromText, "")),
                       FormatLocalizedText("{UnableToLoadData}").c_str(), FormatLocalizedText("{OK}").c_str(), nullptr);
    }
  }
  ZRegFlush();
  if (!GetTemporaryDataFolder().empty()) {
    const std::string temporary = InstallerFolders::RetireTemporaryDataFolder();
    RegisterFolderContentsForRemoval(temporary.c_str());
    RegisterTemporaryPath(temporary.c_str());
  }
}

DownloaderSessionHandle* GetStartupDownloadSession() { return gStartupDownloadSession; }

// Gives the last of the four version numbers as text: 1, 12, 0 and 6005 give "6005". If the bundle
// path cannot be found, the zeroed array gives "0".
Text RunningBundleBuild() {
  char bundle[1024] = {};
  int32_t parts[4] = {};
  if (Quorvane::System::GetBundlePath(bundle, sizeof bundle)) Version::ReadBundleVersion(bundle, parts);
  return FormatText("%d", parts[3]);
}
