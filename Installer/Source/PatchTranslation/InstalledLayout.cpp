// Detection of what is installed: data generation, expansion level and languages, each computed
// once per process from the install path of its first use.
#include <cstring>

#include "PatchTranslation/ProductArchiveNames.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Mutex.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"

namespace ProductArchiveNames {
namespace {

// The rows of the language search, in table order.
constexpr const char* kLanguages[] = {"base", "enUS", "koKR", "enGB", "frFR", "deDE", "esES",
                                      "zhCN", "zhTW", "enCN", "enTW", "ruRU", "esMX"};

// The install path ends with a separator; names follow it directly.
bool IsPlainFile(const char* installPath, const char* name) {
  const Quorvane::STL::String path = FormatText("%s%s", installPath ? installPath : "", name);
  return Quorvane::File::Exists(path.c_str()) == Quorvane::File::kKindFile;
}

// The background pre-patching reads these from its own thread.
Quorvane::Thread::Mutex gCacheMutex;

}  // namespace

int32_t DetectDataGeneration(const char* installPath) {
  if (IsPlainFile(installPath, "Data\\common.VKR")) {
    int32_t generation = 2;
    if (IsPlainFile(installPath, "Data\\common-2.VKR")) {
      generation = 3;
      if (IsPlainFile(installPath, "Data\\common-3.VKR")) generation = 4;
    }
    return generation;
  }
  return IsPlainFile(installPath, "Data\\art.VKR") ? 4 : 1;
}

int32_t DetectExpansionLevel(const char* installPath) {
  if (!IsPlainFile(installPath, "Data\\expansion.VKR") && !IsPlainFile(installPath, "Data\\expansion1.VKR")) return 0;
  if (!IsPlainFile(installPath, "Data\\duskhold.VKR") && !IsPlainFile(installPath, "Data\\expansion2.VKR")) return 1;
  if (!IsPlainFile(installPath, "Data\\expansion3.VKR")) return 2;
  return 3;
}

InstallerStatus DetectInstalledLocales(const char* installPath, char* list) {
  std::memset(list, 0, kLocaleListBytes);
  std::memcpy(list, "base", 4);
  int used = 1;
  bool language = false;
  for (const char* code : kLanguages) {
    const Quorvane::STL::String name = FormatText("Data\\%s\\locale-%s.VKR", code, code);
    if (!IsPlainFile(installPath, name.c_str())) continue;
    if (std::strcmp(code, "base") != 0) language = true;
    // With the "base" row's archive and all twelve languages there would be a fourteenth code;
    // the list holds thirteen, so the last language found is left out.
    if (used == kLocaleSlots) continue;
    std::memcpy(list + kLocaleSlotBytes * used++, code, 4);
  }
  if (!language) {
    return InstallerStatus(InstallerStatus::kError,
                           FormatLocalizedText("{NoLanguagesInstalled} {ContactTechSupport} (SetLanguage)"),
                           Action(Action::kFileError, ""));
  }
  return InstallerStatus();
}

int32_t GetInstalledDataGeneration(const char* installPath) {
  Quorvane::Thread::ScopedLock lock(gCacheMutex);
  static const int32_t generation = DetectDataGeneration(installPath);
  return generation;
}

int32_t GetInstalledExpansionLevel(const char* installPath) {
  Quorvane::Thread::ScopedLock lock(gCacheMutex);
  static const int32_t level = DetectExpansionLevel(installPath);
  return level;
}

InstallerStatus FindInstalledLocales(const char* installPath, char* list) {
  Quorvane::Thread::ScopedLock lock(gCacheMutex);
  static char found[kLocaleListBytes];
  static const InstallerStatus status = DetectInstalledLocales(installPath, found);
  std::memcpy(list, found, kLocaleListBytes);
  return status;
}

}  // namespace ProductArchiveNames

int32_t GetInstalledDataGeneration(const char* installPath) {
  return ProductArchiveNames::GetInstalledDataGeneration(installPath);
}
