#include "Application/InstallerEngine.h"

#include "ScriptModel/InstallerUI.h"

void InstallerEngine::RequestCancel() {
  if (Committing.load(std::memory_order_acquire)) return;
  InstallerUI::DisableStop();
  CancelRequested.store(true, std::memory_order_release);
}

InstallerEngine& GetInstallerEngine() {
  static InstallerEngine engine;
  return engine;
}
