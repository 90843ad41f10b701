// What the installer application answers to the subsystems below it: option values, folders and
// the engine's cancel flag, bound to the one engine and option set of the process.
#pragma once

#include "ScriptModel/InstallerServices.h"

class ApplicationServices final : public InstallerServices {
 public:
  Quorvane::STL::String GetOptionValue(int32_t index) override;
  Quorvane::STL::String GetBasePath() override;
  Quorvane::STL::String GetTemporaryDataFolder() override;
  bool IsCancelRequested() override;
  void RequestCancel() override;
  void StopRun() override;
  // Start-up starts streaming when the installation data ask for it.
  bool IsStreamingInitialized() override;
};

// Registers the process's ApplicationServices with the script model and the built-in converters;
// start-up calls it first.
void RegisterApplicationServices();
