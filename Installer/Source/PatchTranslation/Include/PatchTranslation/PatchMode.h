// Patch mode: at start-up, when the installer's internal archive holds "patch.cmd", the installer
// is a patcher. It finds the installed game, opens and authenticates the patch archives (the
// "patchlist" option's, else the internal archive), reads every archive's command file into one
// record and hands them to the generator of the install script. One patch run per process.
#pragma once

#include <cstdint>

#include "PatchTranslation/InstallScriptGenerator.h"
#include "PatchTranslation/PatchCommands.h"
#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/InstallerStatus.h"

namespace Quorvane::Vakra {
struct Archive;
}

// The text signed with every patch archive, after its bytes.
inline constexpr const char* kPatchArchiveSignatureText = "ARCHIVE";

// What patch mode needs of the installer application, which registers its implementation at
// start-up. Until one is registered: no "patchlist" values, no launcher, no prompt (the game must
// be found without one).
class PatchModeHost {
 public:
  virtual ~PatchModeHost() = default;
  // Every "patchlist" value, in command-line order.
  virtual Quorvane::STL::Vector<Quorvane::STL::String> GetPatchListOption() = 0;
  // True once the launcher link is connected in hidden mode: nobody can be asked then.
  virtual bool IsLauncherConnected() = 0;
  // Asks for the game folder (the game-not-found sheet) and waits; empty when declined.
  virtual Quorvane::STL::String PromptForGamePath() = 0;
  // The game install path found, for the application's own use.
  virtual void SetInstallPath(const Quorvane::STL::String& path) = 0;
  // Once the game folder is known and before anything of it is read: what a killed run left there
  // is finished or undone. An error stops patch mode.
  virtual InstallerStatus RecoverInterruptedRun() { return InstallerStatus(); }
};

// Null goes back to the answers of no application. Set before patch mode runs.
void RegisterPatchModeHost(PatchModeHost* host);
PatchModeHost& GetPatchModeHost();

// Locates the installed game: the base folder when it holds the game application, else the
// folder stored under the product's base-install registry key, else the folder the user picks
// (which is then stored). Install path "\" form with a trailing "\"; the uninstall folder is the
// folder of the product's uninstall registry value, or empty. Level 3 when no game folder is known
// (the outputs are then left as they were).
InstallerStatus FindGameInstallPath(Quorvane::STL::String& installPath, Quorvane::STL::String& uninstallFolder);
// The uninstall folder the last successful FindGameInstallPath of patch mode found.
Quorvane::STL::String GetBaseUninstallPath();

// What a patch run read, for callers that show or check it.
struct PatchRun {
  Quorvane::STL::String installPath;
  int32_t expansionLevel = 0;
  PatchCommandRecord record;
  // The patch archives that opened, in order.
  Quorvane::STL::Vector<Quorvane::STL::String> archivePaths;
  PatchScriptInputs inputs;
};

// Ok without doing anything when the internal archive holds no "patch.cmd" (no patch mode).
// Otherwise the merged status of every step; a patch archive that fails its signature check is
// refused before its command file is read, unless "weaksignaturecheck" was given (a warning
// then). run, when given, receives what was read.
InstallerStatus EnterPatchMode(Quorvane::Vakra::Archive* internalArchive, PatchRun* run = nullptr);
