// The installer's start-up pass, run on the controller thread before each run: the folders, the
// internal archive, the configuration tables, the launcher link of hidden mode, the free-space and
// single-instance checks, the system conditions and patch mode. And the clean-up when the
// application terminates.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/InstallerStatus.h"

struct DownloaderSessionHandle;

// One start-up pass; false ends the application (the reason has been shown already).
bool RunInstallerStartup();
// At termination, on the main thread: the follow-up launch, the registry files, the temporary data
// folder registered for removal.
void ShutdownInstaller();

// The install folder asked for before the run: the "destination" option or the game folder patch
// mode found; "\" form with a trailing "\".
void SetInstallPath(const Quorvane::STL::String& path);
Quorvane::STL::String GetRequestedInstallPath();
// The product data asks the run to start by itself.
bool IsAutostartInstall();
// The launcher link was connected during a start-up.
bool IsLauncherConnected();
// Whether the launcher should be started again when the installer ends.
bool ShouldRestartLauncher();

// The status as a one-entry list in the status dialog (or the message log); 1 or 2 for the button.
int32_t ShowSingleStatus(const InstallerStatus& status, const char* message, const char* firstButton,
                         const char* secondButton);

// The download session start-up made for "Installer.tor" of the installation data, or null. It is
// never run and lasts until the process exits.
DownloaderSessionHandle* GetStartupDownloadSession();
// The fourth part of the running bundle's version, printed as a number.
Quorvane::STL::String RunningBundleBuild();

// Registers the application's side of patch mode (the "patchlist" values, the launcher link, the
// game-folder prompt).
void RegisterPatchModeHostOfApplication();
