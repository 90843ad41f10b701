// What the installer's subsystems need of the installer application: its option values, its
// folders and the engine's cancel flag. The application implements the interface and registers it
// at start-up, so these calls go down to an interface instead of up into the application. Until
// one is registered the answers are those of a run without options, folders or a cancel.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"

class InstallerServices {
 public:
  virtual ~InstallerServices() = default;
  // Option index 1 to 28; the empty text when the option was not given.
  virtual Quorvane::STL::String GetOptionValue(int32_t index) = 0;
  // The folder of the installation data, "\" form with a trailing "\".
  virtual Quorvane::STL::String GetBasePath() = 0;
  // The per-run temporary data folder, "\" form with a trailing "\"; empty when it cannot be made.
  virtual Quorvane::STL::String GetTemporaryDataFolder() = 0;
  virtual bool IsCancelRequested() = 0;
  // A cancel asked for (the user's Stop, the "cancelAt" test). Ignored while the engine commits
  // the run's changes.
  virtual void RequestCancel() = 0;
  // A failed step stops the run as a cancel does, but nobody asked for it: the outcome is told as
  // a failure.
  virtual void StopRun() { RequestCancel(); }
  virtual bool IsStreamingInitialized() = 0;
};

// Set before other threads run; null goes back to the answers of no application.
void RegisterInstallerServices(InstallerServices* services);
InstallerServices& GetInstallerServices();

// Option indexes read below the application.
inline constexpr int32_t kOptionErrors = 6;
inline constexpr int32_t kOptionNondestructive = 7;
inline constexpr int32_t kOptionNoVerify = 8;
inline constexpr int32_t kOptionForceIncremental = 9;
inline constexpr int32_t kOptionExternalPatchCmd = 10;
inline constexpr int32_t kOptionWeakSignatureCheck = 15;
inline constexpr int32_t kOptionSkipPostLaunch = 17;
inline constexpr int32_t kOptionCancelAt = 28;

// The calls under the names the installer's code uses (the engine's cancel flag is reached as
// GetInstallerServices().IsCancelRequested() and RequestCancel()).
Quorvane::STL::String GetOptionValue(int32_t index);
Quorvane::STL::String GetBasePath();
Quorvane::STL::String GetTemporaryDataFolder();
bool IsStreamingInitialized();
