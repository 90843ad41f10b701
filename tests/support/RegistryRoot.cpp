/*
 * Points XDG_DATA_HOME at a temporary folder, then stores or clears registry values beneath it.
 * Storing and clearing both call RegistryDataRoot first, so the variable is set before either asks
 * for a folder path.
 */
#include "support/RegistryRoot.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "Shared/ZRegCompat/ZRegCompat.h"
#include "support/TempDir.h"

namespace QuorvaneTest {

const std::string& RegistryDataRoot() {
  // The static's initializer runs once, so later calls return the same folder and leave the
  // variable alone.
  static const std::unique_ptr<TempDir> dir = [] {
    auto made = std::make_unique<TempDir>();
    setenv("XDG_DATA_HOME", made->Path().c_str(), 1);
    return made;
  }();
  return dir->Path();
}

bool RegisterFolder(const std::string& keyPath, const std::string& valueName, int hive, const std::string& folder) {
  RegistryDataRoot();
  std::filesystem::create_directories(ZRegGetUserPreferencesFolder());
  std::filesystem::create_directories(std::string(ZRegGetSharedFolder()) + "/Quorvane");
  // Written out, so that readers go through the preference file, not the cache.
  return ZRegSaveAliasPath(keyPath.c_str(), valueName.c_str(), hive, folder.c_str()) && ZRegFlush();
}

void ClearRegistry() {
  RegistryDataRoot();
  ZRegFlush();
  // Removal errors are dropped; a missing folder isn't one.
  std::error_code ignored;
  for (const char* sub : {"/Quorvane", "/Halvex", "/Preferences"}) {
    std::filesystem::remove_all(std::string(ZRegGetSharedFolder()) + sub, ignored);
  }
}

}  // namespace QuorvaneTest
