/*
 * Fills cache archives with patched game files on a background thread, one installed locale after
 * another. StartPrefill builds a request and hands it to the thread; RunPrefill then opens each
 * locale's archives, reads the files its update covers and lets the patch cache write the results.
 * Reading is what triggers the caching, so the cache must be initialised before the first read and
 * its jobs pumped before an archive closes. Once all locales succeed a marker file is written, and
 * the host is told the outcome either way.
 */
#include "PatchTranslation/PatchOnDemand.h"

#include <cstdlib>
#include <cstring>

#include "PatchArchiveSet.h"
#include "PatchTranslation/PatchMode.h"
#include "PatchTranslation/ProductArchiveNames.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/Sys/Thread.h"
#include "Quorvane/Vakra/ZFile.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/InstallerServices.h"
#include "ScriptModel/InstallerUI.h"
#include "ScriptModel/ProgressStack.h"
#include "ScriptModel/TextUtilities.h"

namespace STL = Quorvane::STL;

namespace {

constexpr int32_t kOptionOptOut = 25;
constexpr uint32_t kEnumerateFlags = 0x13;  // recursive, files, in block order
constexpr uint32_t kNameBufferSize = 1024;
constexpr uint32_t kMarkerOpenFlags = 0x40F;
constexpr size_t kMaxMarkerPath = 259;
// Compared with "greater than", so a status of exactly 2 still counts as found and 3 or more does
// not.
constexpr int32_t kLevelFound = 2;  // statuses up to a warning leave the game found

class NoHost final : public PatchOnDemandHost {
 public:
  void ShowProgressSheet(const char*) override {}
  // No launcher is connected without an application.
  bool ShouldRestartLauncher() override { return GetInstallerState().RestartLauncher; }
  void SendFinished(int32_t) override {}
  void FinishRun(const char*) override {}
};

NoHost gNoHost;
PatchOnDemandHost* gHost = nullptr;
PatchOnDemandHost& Host() { return gHost != nullptr ? *gHost : gNoHost; }

// Guards gStarted and gThread, which StartPrefill and WaitForPrefill may touch from different
// threads.
Quorvane::Thread::Mutex gStartLock;
bool gStarted = false;
Quorvane::Thread::ThreadRecord* gThread = nullptr;

int32_t PrefillThread(void* argument) {
  PatchOnDemand::RunPrefill(static_cast<PatchOnDemand::Request*>(argument));
  return 0;
}

// Calls the step with each status and name; true only when the enumeration ended completely.
template <typename Step>
bool EnumerateArchive(Quorvane::Vakra::Archive* archive, Step step) {
  ZFileEnumerator* enumerator = nullptr;
  if (!ZFileOpenArchiveEnumerator(archive, "", kEnumerateFlags, &enumerator) || enumerator == nullptr) return false;
  char name[kNameBufferSize];
  uint32_t status = Quorvane::Vakra::kEnumerationEnd;
  for (;;) {
    name[0] = '\0';
    status = ZFileEnumeratorNext(enumerator, name, sizeof name);
    // The step also receives the status that ends the enumeration, so it has to test the status
    // before it treats the name as a file.
    const bool goOn = step(status, name);
    if (!goOn) {
      // A stop asked for by the step must not look like a full pass, so the result becomes false.
      status = Quorvane::Vakra::kEnumerationEndIncomplete;
      break;
    }
    if (status < Quorvane::Vakra::kEnumerationFile || status > Quorvane::Vakra::kEnumerationDeleted) break;
  }
  ZFileCloseEnumerator(enumerator);
  return status == Quorvane::Vakra::kEnumerationEnd;
}

// The names of the archives a locale's files are read through: its base archives, then its
// numbered patch archives, "****" standing for the locale.
STL::Vector<STL::String> ArchiveNamesOf(const char* locale) {
  STL::Vector<STL::String> names;
  const ProductArchiveNames::BaseArchive* bases = ProductArchiveNames::GetBaseArchiveList();
  for (int i = 0; i < ProductArchiveNames::GetBaseArchiveCount(); ++i) {
    if (!ProductArchiveNames::IsArchiveOfComponent(bases[i].locale, bases[i].service, locale)) continue;
    names.push_back(ProductArchiveNames::SubstituteLocale(bases[i].namePattern, locale));
  }
  const ProductArchiveNames::NumberedPatch* patches = ProductArchiveNames::GetNumberedPatchTable();
  for (int i = 0; i < ProductArchiveNames::GetNumberedPatchTableSize(); ++i) {
    const ProductArchiveNames::NumberedPatch& patch = patches[i];
    if (!ProductArchiveNames::IsArchiveOfComponent(patch.locale, patch.service, locale)) continue;
    names.push_back(ProductArchiveNames::SubstituteLocale(patch.plainName, locale));
    if (patch.numberedName == nullptr) continue;
    // The plain name above stands for the first patch, so numbering starts at 2. With a highest
    // number of 3 the list gets the plain name, then 2 and 3. The locale goes in first because the
    // result still serves as the format for the number.
    for (int n = 2; n <= ProductArchiveNames::GetHighestPatchNumber(); ++n) {
      const STL::String numbered = ProductArchiveNames::SubstituteLocale(patch.numberedName, locale);
      names.push_back(FormatText(numbered.c_str(), n));
    }
  }
  return names;
}

// The installed locales in slot order ("base" first); empty, with why, when the game or its
// locales are not found.
STL::Vector<STL::String> InstalledLocales(STL::String& failure) {
  STL::Vector<STL::String> codes;
  STL::String installPath;
  STL::String uninstallPath;
  InstallerStatus status = FindGameInstallPath(installPath, uninstallPath);
  if (status.level > kLevelFound) {
    failure = "the game was not found";
    return codes;
  }
  char list[ProductArchiveNames::kLocaleListBytes] = {};
  const InstallerStatus locales = ProductArchiveNames::FindInstalledLocales(installPath.c_str(), list);
  // Keeps the worse of the two statuses, and the later one on a tie, so a warning from the folder
  // search is not lost to a better result here.
  if (locales.level >= status.level) status = locales;
  if (status.level > kLevelFound) {
    failure = FormatText("no installed locale was found in \"%s\"", ToForwardSlashes(installPath).c_str());
    return codes;
  }
  for (int slot = 0; slot < ProductArchiveNames::kLocaleSlots; ++slot) {
    // The list is a row of fixed-width slots filled from the front, and the first empty slot ends
    // it. The length is capped one byte below the slot width, so a code never runs into the next
    // slot.
    const char* code = list + slot * ProductArchiveNames::kLocaleSlotBytes;
    if (code[0] == '\0') break;
    codes.push_back(STL::String(code, strnlen(code, ProductArchiveNames::kLocaleSlotBytes - 1)));
  }
  return codes;
}

void PumpUntilDone() { PatchOnDemand::PumpPatchCacheJobsUntilDone(); }

// One locale's pass; empty when it succeeded, else why it failed.
STL::String PrefillLocale(PatchOnDemand::Request& request, const STL::String& locale) {
  PatchOnDemand::PatchArchiveSet set(request.basePath);
  // These must be open before the reads start: ReadAllArchiveFiles loads by name without giving an
  // archive. Names that do not open are passed over here, whereas the update, its view and the
  // cache archive are required.
  for (const STL::String& name : ArchiveNamesOf(locale.c_str())) set.OpenArchive(name);
  const STL::String updateName = ProductArchiveNames::SubstituteLocale(request.updateName.c_str(), locale.c_str());
  const auto shown = [&request](const STL::String& name) { return ToForwardSlashes(request.basePath + name); };
  Quorvane::Vakra::Archive* update = set.OpenArchive(updateName);
  if (update == nullptr) return FormatText("the update \"%s\" could not be opened", shown(updateName).c_str());
  Quorvane::Vakra::Archive* view = set.OpenView(update, locale.c_str());
  if (view == nullptr) {
    return FormatText("the update \"%s\" has nothing for the locale %s", shown(updateName).c_str(), locale.c_str());
  }
  const STL::String cacheName = PatchOnDemand::GetCacheArchiveName(request, locale.c_str());
  Quorvane::Vakra::Archive* cache = set.OpenCacheArchive(cacheName);
  if (cache == nullptr) return FormatText("the cache archive \"%s\" could not be made", shown(cacheName).c_str());
  const STL::String message = "Patching '" + locale + "'";
  InstallerUI::SetProgressMessage("", message.c_str(), 1);
  PatchOnDemand::ArchiveReadProgress progress;
  progress.archive = view;
  progress.cache = cache;
  const bool read = PatchOnDemand::ReadAllArchiveFiles(progress);
  // Every write lands before the cache archive closes.
  PumpUntilDone();
  set.CloseAll();
  if (read) return STL::String();
  // Asked only after an incomplete read, so a cancel that arrives once all files are done does not
  // turn success into failure.
  if (GetInstallerServices().IsCancelRequested()) return "it was stopped";
  return FormatText("the files of the locale %s could not all be read", locale.c_str());
}

}  // namespace

void RegisterPatchOnDemandHost(PatchOnDemandHost* host) { gHost = host; }

namespace PatchOnDemand {

// Returns true only when the thread was started. The request then belongs to the thread, and
// RunPrefill deletes it on every path; on failure it is deleted here.
bool StartPrefill() {
  Quorvane::Thread::ScopedLock lock(gStartLock);
  if (gStarted) return false;
  const STL::String update = GetOptionValue(kOptionOptOut);
  if (update.empty()) return false;
  auto* request = new Request();
  request->updateName = update;
  request->basePath = GetBasePath();
  STL::String uninstallPath;
  if (FindGameInstallPath(request->installPath, uninstallPath).level > kLevelFound) {
    delete request;
    return false;
  }
  // Set only after the game was found, so a call that failed earlier can be repeated, while a
  // second thread can never start.
  gStarted = true;
  if (!Quorvane::Thread::CreateThread(&PrefillThread, request, &gThread, "PatchOnDemand", 0, 0)) {
    gThread = nullptr;
    delete request;
    return false;
  }
  return true;
}

void WaitForPrefill() {
  Quorvane::Thread::ThreadRecord* thread = nullptr;
  {
    Quorvane::Thread::ScopedLock lock(gStartLock);
    thread = gThread;
    // Taking the handle out under the lock lets just one caller join and release it. The join runs
    // outside the lock so that StartPrefill is not held up meanwhile; a later caller finds null
    // and returns at once.
    gThread = nullptr;
  }
  if (thread == nullptr) return;
  Quorvane::Thread::JoinThread(thread);
  Quorvane::Thread::ReleaseThread(thread);
}

// Reads the digits after the last dash and keeps them in the request: "update-5-1234.vkr" gives
// 1234, as atoi stops at the dot. A name without a dash, or with no number or 0 after it, gives
// -1, which also marks a build not yet known.
int32_t GetUpdateBuild(Request& request) {
  if (request.build != -1) return request.build;
  const char* dash = std::strrchr(request.updateName.c_str(), '-');
  const int32_t build = dash != nullptr ? std::atoi(dash + 1) : 0;
  request.build = build != 0 ? build : -1;
  return request.build;
}

// Files of "base" lie directly in Data, other locales in a folder of their own. With build 1234,
// "base" gives "Data\patch_base_1234.vkr" and "deDE" gives "Data\deDE\patch_deDE_1234.vkr".
STL::String GetCacheArchiveName(Request& request, const char* locale) {
  const bool base = std::strcmp(locale, "base") == 0;
  const STL::String prefix = base ? STL::String() : STL::String(locale) + "\\";
  return FormatText("Data\\%spatch_%s_%d.vkr", prefix.c_str(), locale, GetUpdateBuild(request));
}

// The build is part of the name, so each update has its own marker: 1234 gives
// "kor-update-1234.applied" in the base folder.
STL::String GetMarkerPath(Request& request) {
  STL::String path = FormatText("%skor-update-%d.applied", request.basePath.c_str(), GetUpdateBuild(request));
  if (path.size() > kMaxMarkerPath) path.resize(kMaxMarkerPath);
  return path;
}

bool ReadAllArchiveFiles(ArchiveReadProgress& progress) {
  // A first pass only counts, so that the second can show a fraction; a total already set by the
  // caller is kept.
  if (progress.total == 0) {
    EnumerateArchive(progress.archive, [&progress](uint32_t status, const char*) {
      if (status > Quorvane::Vakra::kEnumerationEndIncomplete) ++progress.total;
      return true;
    });
  }
  progress.count = 0;
  GetProgressStack().Reset();
  return EnumerateArchive(progress.archive, [&progress](uint32_t status, const char* name) {
    if (GetInstallerServices().IsCancelRequested()) return false;
    if (status > Quorvane::Vakra::kEnumerationEndIncomplete) {
      // Files the cache already holds are not read again, yet they count below, so the progress
      // still reaches the total.
      if (ZFileFileExists(progress.cache, name, 0, nullptr) == 0) {
        uint8_t* bytes = nullptr;
        uint32_t size = 0;
        // Reading applies the patch chain, whose result the hook queues for the cache.
        if (ZFileLoadFile(nullptr, name, &bytes, &size, 0, 0)) Quorvane::Memory::Free(bytes);
      }
      ++progress.count;
      // File 5 of 20 gives 0.25; a total of 0 gives 0 rather than a division by zero.
      const float fraction = progress.total > 0 ? static_cast<float>(progress.count) / static_cast<float>(progress.total) : 0;
      InstallerUI::UpdateProgress(fraction, 0, "");
    }
    // At most the files of one read wait to be written.
    PumpUntilDone();
    return true;
  });
}

void RunPrefill(Request* request) {
  if (!InitPatchCache()) {
    delete request;
    return;
  }
  Host().ShowProgressSheet("Magic progress notes!");
  // With no locale nothing was cached: the marker would tell the launcher otherwise.
  STL::String failure;
  // The locales are fetched once, before the first pass. If none come back, the reason already in
  // failure survives, because the body that overwrites it never runs.
  for (const STL::String& locale : InstalledLocales(failure)) {
    failure = PrefillLocale(*request, locale);
    if (!failure.empty()) break;
  }
  PumpUntilDone();
  // The marker comes after the pump and the shutdown, so it does not appear while cache jobs are
  // still pending.
  ShutdownPatchCache();
  if (failure.empty()) {
    const STL::String marker = ToForwardSlashes(GetMarkerPath(*request));
    if (!Quorvane::File::TouchFile(marker.c_str(), kMarkerOpenFlags)) {
      failure = FormatText("the marker \"%s\" could not be written", marker.c_str());
    }
  }
  // Sent after success and failure alike: 0 when the launcher should restart, otherwise 1. The
  // outcome itself goes to FinishRun, where null means success.
  Host().SendFinished(Host().ShouldRestartLauncher() ? 0 : 1);
  Host().FinishRun(failure.empty() ? nullptr : failure.c_str());
  delete request;
}

}  // namespace PatchOnDemand
