// The downloader's logs: the process-wide settings (on or off, the flag word that is also the
// verbosity level, the folder), writers of one log file each (the session's "peer.log", one per
// peer connection) in a folder made unique per run, the main log and its version banner. Every
// line goes through the core log's slot 0 and is on disk when the call returns.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"

namespace Downloader {

// Set once at start-up, before other threads run.
class LogSettings {
 public:
  static void SetFlags(uint32_t flags);
  static uint32_t GetFlags();
  static void SetEnabled(bool enabled);
  static bool IsEnabled();
  static bool SetFolder(const char* folder);
  static Quorvane::STL::String GetFolder();
  // Points the core log (every slot) at a folder of this run's own, below logFolder when one is
  // given, else below the user's state folder ($XDG_STATE_HOME, else ~/.local/state) in
  // "quorvane/downloader/": each user and each run writes its own files. Answers the folder
  // (ending in "/"), empty when none could be made (the logs then stay where they were).
  static Quorvane::STL::String UseRunFolder(const char* logFolder);
};

class LogWriter {
 public:
  // Nothing unless logging is on. The path is the folder, then (for a non-empty subfolder) the
  // run's own folder for it, then the file name.
  void Open(const char* subfolder, const char* fileName);
  // "%s\n"; nothing for a null text, with logging off or before Open.
  void WriteLine(const char* text);
  // "%s (L:%d)\n", only when the flags are at least the level.
  void WriteLevel(uint32_t level, const char* text);
  const Quorvane::STL::String& Path() const { return path_; }

 private:
  Quorvane::STL::String path_;
};

// The folder this run writes for name (which ends with "/"): the first of name, name-1, name-2,
// ... (up to name-998) that does not exist yet, chosen once per run.
Quorvane::STL::String UniqueFolder(const Quorvane::STL::String& name);

// "Logs/Downloader.log".
const char* GetMainLogPath();
// "Logs/" and the name of the first call; later calls answer that same text.
const char* GetLogFilePath(const char* name);
// Appends one line to the main log.
void WriteMainLog(const char* text);
// "Downloader v" and the bundle's four-part version into the main log; "Downloader v2.2.1.1302"
// when the version cannot be read.
void LogVersionBanner();

}  // namespace Downloader
