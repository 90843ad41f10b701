// Pre-patching ("optout" option): every read of a file that patch archives change applies its patch
// chain. Started with an update name, the installer reads each file of the update once, locale by
// locale, and stores every patched result the archive library hands over in a cache archive of
// that locale; the game reads the cache instead. When at least one locale was found and every one
// is done it writes the "applied" marker; it then tells the launcher and ends the run. The work runs on one thread of its own; the writes
// into the cache archive run as jobs on a one-thread pool.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Vakra/FileHandle.h"

namespace Quorvane::Vakra {
struct Archive;
}

// What pre-patching needs of the installer application, which registers its implementation at
// start-up. Until one is registered: no progress sheet, no launcher, nothing ends the run.
class PatchOnDemandHost {
 public:
  virtual ~PatchOnDemandHost() = default;
  // Shows the progress sheet with the text and returns once it is up.
  virtual void ShowProgressSheet(const char* text) = 0;
  // Whether the launcher is to be started again once the installer ends: a launcher that is
  // connected and drives the run is still there.
  virtual bool ShouldRestartLauncher() = 0;
  // Sends the finished message (1: the launcher need not restart) when the launcher link is
  // connected; nothing otherwise.
  virtual void SendFinished(int32_t code) = 0;
  // Asks the main thread, without waiting, to end the installer's run: with null when the update
  // was applied, else with why it was not (the run then counts as failed).
  virtual void FinishRun(const char* failure) = 0;
};

// Null goes back to the answers of no application. Set before the prefill starts.
void RegisterPatchOnDemandHost(PatchOnDemandHost* host);

namespace PatchOnDemand {

struct Request {
  Quorvane::STL::String updateName;
  Quorvane::STL::String installPath;
  Quorvane::STL::String basePath;  // with a trailing separator
  int32_t build = -1;              // -1 until computed
};

// Starts the prefill thread for the "optout" option's update once per process; nothing for an
// empty option or when the game is not found. True when this call started it.
bool StartPrefill();
// Blocks until a started prefill thread has ended (for shutdown and tests).
void WaitForPrefill();

// The number after the last '-' of the update name (trailing text such as an extension is
// ignored); -1 for none or 0. Cached in the request.
int32_t GetUpdateBuild(Request& request);
// "Data\patch_base_<build>.vkr" for "base", "Data\<L>\patch_<L>_<build>.vkr" for locale L.
Quorvane::STL::String GetCacheArchiveName(Request& request, const char* locale);
// "<base path>kor-update-<build>.applied".
Quorvane::STL::String GetMarkerPath(Request& request);

// The cache archive of the locale being read; null outside a locale's pass.
Quorvane::Vakra::Archive* GetCacheArchive();
void SetCacheArchive(Quorvane::Vakra::Archive* archive);

// The cache job controller with one pool of one thread, and the archive library's patched-file
// hook that feeds it. True when the controller exists.
bool InitPatchCache();
void ShutdownPatchCache();
// One pumping round of the cache controller; true while jobs remain.
bool PumpPatchCacheJobs();
// Pumps until no job remains.
void PumpPatchCacheJobsUntilDone();
// The patched-file hook: a copy of the bytes, to be written into the cache archive under the
// patched file's name.
void QueueCacheWrite(const uint8_t* bytes, uint64_t size, System_Vakra::FileHandle* patchStream);

struct ArchiveReadProgress {
  Quorvane::Vakra::Archive* archive = nullptr;  // the update's view of the locale
  Quorvane::Vakra::Archive* cache = nullptr;
  int32_t total = 0;
  int32_t count = 0;
};

// Reads every file of the archive not yet in the cache through all open archives, so that the
// patched results reach the cache. False when the enumeration did not end completely or the run
// was cancelled.
bool ReadAllArchiveFiles(ArchiveReadProgress& progress);

// The prefill thread's work: every installed locale in turn, then the marker (only when there was
// a locale and every one succeeded), the launcher and the end of the run. Owns the request.
void RunPrefill(Request* request);

}  // namespace PatchOnDemand
