#include "support/EngineLogFolder.h"

#include <string>

#include "support/TempDir.h"

namespace QuorvaneTest {

void KeepEngineLogsInTemporaryFolder() {
  if (!Downloader::LogSettings::GetFolder().empty()) return;
  // Made once, before the test threads start (the test main calls this first).
  static const std::string folder = [] {
    const char* inherited = std::getenv(kEngineLogFolderVariable);
    if (inherited != nullptr && inherited[0] != '\0') return std::string(inherited);
    static TempDir logs;
    setenv(kEngineLogFolderVariable, logs.Path().c_str(), 1);
    return logs.Path();
  }();
  Downloader::LogSettings::SetFolder((folder + "/").c_str());
}

}  // namespace QuorvaneTest
