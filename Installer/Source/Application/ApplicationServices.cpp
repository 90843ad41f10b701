/*
 * Answers the installer services interface by passing each call to the options, the folders, the
 * engine or the streaming library, and keeps no state of its own.
 */
#include "Application/ApplicationServices.h"

#include "Application/InstallerEngine.h"
#include "Application/InstallerFolders.h"
#include "Application/InstallerOptions.h"
#include "Quorvane/Streaming/Streaming.h"
#include "Repack/BuiltInConverters.h"

using Text = Quorvane::STL::String;

Text ApplicationServices::GetOptionValue(int32_t index) { return GetInstallerOptions().GetOptionValue(index); }

Text ApplicationServices::GetBasePath() { return InstallerFolders::BasePath(); }

Text ApplicationServices::GetTemporaryDataFolder() { return InstallerFolders::TemporaryDataFolder(); }

bool ApplicationServices::IsCancelRequested() { return GetInstallerEngine().IsCancelRequested(); }

void ApplicationServices::RequestCancel() { GetInstallerEngine().RequestCancel(); }

void ApplicationServices::StopRun() { GetInstallerEngine().StopRun(); }

bool ApplicationServices::IsStreamingInitialized() { return Quorvane::Streaming::IsInitialized(); }

// The object is static because its address is what gets registered, and it must stay valid after
// this function returns. A repeated call hands over the same object.
void RegisterApplicationServices() {
  static ApplicationServices services;
  RegisterInstallerServices(&services);
  RegisterBuiltInConverters();
}
