// What the installer's windows need of the running installer, answered from the engine: its flags,
// its stop request and its launcher link of hidden mode.
#pragma once

#include "InstallerInterface/InterfaceHost.h"

class EngineInterfaceHost final : public InterfaceHost {
 public:
  bool ClassicDialogs() override;
  bool LauncherConnected() override;
  bool CancelRequested() override;
  void RequestCancel() override;
  int32_t LoggingPreference() override;
  void SendErrorList(const char* text, int32_t kind, bool repair) override;
  void SendProgress(int32_t value, int32_t total) override;
  void SendStatusText(const char* text) override;
  void SendFinished() override;
};
