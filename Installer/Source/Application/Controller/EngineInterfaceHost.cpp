/*
 * Connects the installer's windows to the running engine, forwarding their questions and reports
 * to it. The launcher link is fetched anew for each message that needs it, and without a connected
 * launcher error lists and the finished message are dropped.
 */
#include "EngineInterfaceHost.h"

#include "Application/InstallerEngine.h"
#include "Application/InstallerStartup.h"
#include "Application/LauncherLink.h"

bool EngineInterfaceHost::ClassicDialogs() { return GetInstallerEngine().ClassicDialogs.load(); }

bool EngineInterfaceHost::LauncherConnected() { return GetInstallerEngine().ConnectedLauncherLink() != nullptr; }

bool EngineInterfaceHost::CancelRequested() { return GetInstallerEngine().IsCancelAsked(); }

void EngineInterfaceHost::RequestCancel() { GetInstallerEngine().RequestCancel(); }

int32_t EngineInterfaceHost::LoggingPreference() { return GetInstallerEngine().GetLoggingPreference(); }

void EngineInterfaceHost::SendErrorList(const char* text, int32_t kind, bool repair) {
  if (LauncherLink* link = GetInstallerEngine().ConnectedLauncherLink()) link->SendStatus(text, kind, repair, Action());
}

void EngineInterfaceHost::SendProgress(int32_t value, int32_t total) { GetInstallerEngine().SendProgress(value, total); }

void EngineInterfaceHost::SendStatusText(const char* text) { GetInstallerEngine().SendStatusText(text); }

// The flag is the inverse of the start-up's answer: the link is told true when the launcher should
// not be restarted.
void EngineInterfaceHost::SendFinished() {
  if (LauncherLink* link = GetInstallerEngine().ConnectedLauncherLink()) link->SendFinished(!ShouldRestartLauncher());
}
