/*
 * Finds the game folder, checks the patch archives and turns their commands into an install
 * script. EnterPatchMode drives this: FindGameInstallPath supplies the folder, the host's list or
 * else the internal archive supplies the entries, and the archives that are accepted form a chain
 * whose commands gather in one record for GenerateInstallScript. A registered host answers for the
 * application, and a fallback with empty answers takes its place when none is registered. Results
 * also go into the shared installer state and patch settings, where a nonzero PatchMode bars a
 * second run.
 */
#include "PatchTranslation/PatchMode.h"

#include <cstdlib>
#include <cstring>

#include "ConflictManager/InstallerPaths.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Path.h"
#include "Quorvane/Sys/String.h"
#include "Quorvane/Vakra/ZFile.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/InstallerServices.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/ProductQueries.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/TextUtilities.h"

namespace STL = Quorvane::STL;

namespace {

constexpr int32_t kPatchArchivePriority = 1000;
constexpr uint32_t kPatchArchiveOpenFlags = 0x8000;
// An installer executable holds its archive at its end: look for the last header.
constexpr uint32_t kExecutableOpenFlags = 0x8020;
// EnterPatchMode refuses to start on any nonzero PatchMode, so this value must not become 0.
constexpr int32_t kPatchModeActive = 2;
constexpr int kDefaultRegistryFlags = 4;

// Used while no host is registered. It reports no launcher and returns an empty path from the
// prompt, so FindGameInstallPath ends in its error when neither the base folder nor the registry
// gives a path.
class NoApplication final : public PatchModeHost {
 public:
  STL::Vector<STL::String> GetPatchListOption() override { return {}; }
  bool IsLauncherConnected() override { return false; }
  STL::String PromptForGamePath() override { return STL::String(); }
  void SetInstallPath(const STL::String&) override {}
};

PatchModeHost* gHost = nullptr;

STL::String ExpandProductData(const char* text) { return GetInstallerProductData().ExpandSymbols(text); }

// An empty expansion means the product data names no such key; the result is then empty and the
// registry is not read.
STL::String ReadProductRegistryPath(const char* keySymbol, int flags) {
  const STL::String keyPath = ExpandProductData(keySymbol);
  if (keyPath.empty()) return STL::String();
  return ReadRegistryPathByKeyPath(keyPath, flags);
}

// The internal archive's name relative to the base folder.
STL::String InternalArchiveEntry(const STL::String& base) {
  STL::String entry = GetSymbols().ExpandSymbols("{InternalArchive}");
  if (entry.size() > 1023) entry.resize(1023);
  entry = ToBackslashes(entry);
  // The size test comes first because both sizes are unsigned: with a base longer than the entry
  // the subtraction would wrap to a huge bound. For base "C:\Game\" the entry "C:\Game\a.vkr"
  // becomes "a.vkr".
  for (size_t at = 0; base.size() <= entry.size() && at <= entry.size() - base.size(); ++at) {
    if (Quorvane::String::EqualNoCaseN(entry.c_str() + at, base.c_str(), base.size())) {
      entry.erase(0, base.size());
      break;
    }
  }
  return entry;
}

bool IsExecutableName(const STL::String& path) {
  return Quorvane::String::CompareNoCase(Quorvane::String::FindExtension(path.c_str()), "exe") == 0;
}

}  // namespace

// The pointer is kept, not owned, so the host must outlive its registration; registering null
// brings the fallback back.
void RegisterPatchModeHost(PatchModeHost* host) { gHost = host; }

PatchModeHost& GetPatchModeHost() {
  static NoApplication none;
  return gHost != nullptr ? *gHost : none;
}

// Tries the base folder first, then the registry, then the prompt, which is skipped while a
// launcher is connected. Both outputs are written only on success. A missing uninstall key is no
// error and just leaves uninstallFolder empty.
InstallerStatus FindGameInstallPath(STL::String& installPath, STL::String& uninstallFolder) {
  STL::String path = GetBasePath();
  const STL::String application = path + GetGameApplicationName();
  if (Quorvane::File::Exists(application.c_str()) == Quorvane::File::kKindMissing) {
    const STL::String flagsValue = ExpandProductData("{BaseInstallRegistryFlags}");
    // The default applies only when the product data gives no flags; text that is not a number
    // yields 0 instead.
    const int flags = flagsValue.empty() ? kDefaultRegistryFlags : std::atoi(flagsValue.c_str());
    path = ReadProductRegistryPath("{BaseInstallRegistryKey}", flags);
  }
  if (path.empty()) {
    PatchModeHost& host = GetPatchModeHost();
    if (!host.IsLauncherConnected()) path = host.PromptForGamePath();
    if (path.empty()) {
      const STL::String name = GetInstallerLocalization().ExpandSymbols(GetGameApplicationName());
      return InstallerStatus(InstallerStatus::kError,
                             FormatLocalizedText("{File%sNotFound} {ContactTechSupport}", name.c_str()));
    }
    // Reached only with a path from the prompt; one found in the base folder or the registry is
    // not saved again.
    SaveGameInstallPath(path);
  }
  path = ToBackslashes(path);
  // Callers append file names directly to this path, so it has to end in a separator.
  EnsureTrailingChar(path, '\\');
  GetPatchModeHost().SetInstallPath(path);
  installPath = path;

  uninstallFolder = ReadProductRegistryPath("{BaseUninstallRegistryKey}", kDefaultRegistryFlags);
  if (!uninstallFolder.empty()) uninstallFolder = GetParentFolderPath(uninstallFolder);
  return InstallerStatus();
}

STL::String GetBaseUninstallPath() { return GetPatchSettings().uninstallFolder; }

InstallerStatus EnterPatchMode(Quorvane::Vakra::Archive* internalArchive, PatchRun* run) {
  // Without a command file there is nothing to patch, and the default status returns before any
  // state changes.
  if (internalArchive == nullptr ||
      ZFileLocateFile(internalArchive, kPatchCommandFileName, nullptr, 0, nullptr) == 0) {
    return InstallerStatus();
  }
  InstallerState& state = GetInstallerState();
  // What the game folder holds is computed once per process, from the first run's game folder.
  if (state.PatchMode != 0) {
    return InstallerStatus::Error(
        FormatLocalizedText("A patch was already applied by this run of the installer. {ContactTechSupport} (EnterPatchMode)"));
  }
  // Set before the steps that can fail, so a run that ends in an error also blocks the next one.
  state.PatchMode = kPatchModeActive;

  PatchSettings& settings = GetPatchSettings();
  InstallerStatus status;
  STL::String installPath;
  if (status.MergeWorse(FindGameInstallPath(installPath, settings.uninstallFolder)).IsError()) return status;
  state.InstallPath = installPath;
  state.BaseUninstallPath = settings.uninstallFolder;
  // Comes after InstallPath is stored and before the expansion level is read, so the level
  // describes the folder as recovery left it.
  if (status.MergeWorse(GetPatchModeHost().RecoverInterruptedRun()).IsError()) return status;
  const int32_t expansionLevel = ProductArchiveNames::GetInstalledExpansionLevel(installPath.c_str());

  STL::Vector<STL::String> entries = GetPatchModeHost().GetPatchListOption();
  const STL::String base = GetBasePath();
  if (entries.empty()) entries.push_back(InternalArchiveEntry(base));

  PatchCommandRecord record;
  record.shortcutName = ExpandProductData("{StartMenuShortcutName}");

  PatchArchiveChain chain;
  STL::Vector<STL::String> opened;
  const bool weak = !GetOptionValue(kOptionWeakSignatureCheck).empty();
  for (const STL::String& entry : entries) {
    const STL::String path = base + entry;
    Quorvane::Vakra::Archive* archive = nullptr;
    const uint32_t flags = IsExecutableName(path) ? kExecutableOpenFlags : kPatchArchiveOpenFlags;
    if (!ZFileOpenArchive(path.c_str(), kPatchArchivePriority, flags, &archive) || archive == nullptr) continue;
    // Nothing of a patch archive is read before it proved to be the publisher's.
    if (!ZFileAuthenticateArchiveEx(archive, nullptr, nullptr, 0, nullptr, 0, kPatchArchiveSignatureText)) {
      const STL::String shown = ToForwardSlashes(path);
      const STL::String text = FormatLocalizedText("{File%sIsCorrupt} {TryDownloadingAgain}", shown.c_str());
      if (!weak) {
        // This archive has not joined the chain yet, so closing the chain alone would leave it
        // open.
        ZFileCloseArchive(archive);
        ClosePatchArchives(chain);
        return status.MergeWorse(InstallerStatus(InstallerStatus::kError, text, Action(Action::kFileError, "")));
      }
      if (state.FirstWeakSignatureWarning(shown)) status.MergeWorse(InstallerStatus(InstallerStatus::kWarning, text));
    }
    chain.push_back(archive);
    // Grows in step with the chain: run->archivePaths leaves out entries that did not open, and
    // both lists share their indexes.
    opened.push_back(path);
  }

  for (Quorvane::Vakra::Archive* archive : chain) {
    if (status.MergeWorse(ParsePatchCommands(installPath.c_str(), archive, record)).IsError()) {
      ClosePatchArchives(chain);
      return status;
    }
  }
  PatchScriptInputs* inputs = nullptr;
  if (run != nullptr) {
    run->installPath = installPath;
    run->expansionLevel = expansionLevel;
    run->record = record;
    run->archivePaths = opened;
    // Points into the caller's run, which must stay alive during GenerateInstallScript; with no
    // run the pointer stays null.
    inputs = &run->inputs;
  }
  status.MergeWorse(GenerateInstallScript(expansionLevel, installPath, record, installPath, chain, inputs));
  return status;
}
