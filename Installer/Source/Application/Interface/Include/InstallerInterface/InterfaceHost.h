// What the installer's windows need of the running installer: the run's flags and the launcher
// link of hidden mode. The controller implements it over the engine. The calls marked "any
// thread" come from the thread that asks for an error list; all others from the interface thread.
#pragma once

#include <cstdint>

class InterfaceHost {
 public:
  virtual ~InterfaceHost() = default;

  // The game-folder prompt runs: the error sheet and the install-path sheet take their plain forms.
  virtual bool ClassicDialogs() = 0;
  // Any thread. Hidden mode with the launcher connected: error lists go to the launcher and the
  // progress window stays hidden.
  virtual bool LauncherConnected() = 0;
  // Any thread. A cancel was asked for (a failed step's stop is not one).
  virtual bool CancelRequested() = 0;
  // The Stop button and the progress window's close box: ignored while the run's changes are
  // committed; otherwise the Stop button is disabled and the run asked to stop.
  virtual void RequestCancel() = 0;
  // The downloader's logging preference; bit 0x100 shows the progress window in hidden mode too.
  virtual int32_t LoggingPreference() = 0;

  // To the launcher while it is connected, else nothing. Any thread: an error list with its kind
  // (1, or 3 after a cancel) and whether the user may repair.
  virtual void SendErrorList(const char* text, int32_t kind, bool repair) = 0;
  virtual void SendProgress(int32_t value, int32_t total) = 0;
  virtual void SendStatusText(const char* text) = 0;
  // The end of the run; the launcher is told whether it need not restart.
  virtual void SendFinished() = 0;
};
