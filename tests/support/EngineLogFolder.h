// Where the download engine's logs go while tests run. With no log folder set the engine writes
// its per-run folders below the working folder (the build folder): tests park them in a temporary
// folder instead, one per test process, shared with the programs it starts and removed at its exit.
#pragma once

#include <cstdlib>
#include <string>

#include "Downloader/EngineLog.h"
#include "Quorvane/Sys/Log.h"
#include "Quorvane/Sys/System.h"

namespace QuorvaneTest {

// Names the folder to the test process's children (helpers, re-run death tests).
inline constexpr const char* kEngineLogFolderVariable = "QV_TEST_ENGINE_LOGS";

// Points the engine's logs at the temporary folder of the test process (made on the first call, or
// the one a parent test process passed down); a log folder set already stays.
void KeepEngineLogsInTemporaryFolder();

// For helper programs, which a test may kill at any moment: they write into the folder their
// parent passed down, which the parent removes. Nothing changes when none was passed.
inline void UseParentsEngineLogFolder() {
  const char* folder = std::getenv(kEngineLogFolderVariable);
  if (folder == nullptr || folder[0] == '\0' || !Downloader::LogSettings::GetFolder().empty()) return;
  Downloader::LogSettings::SetFolder((Quorvane::STL::String(folder) + "/").c_str());
}

// The core log's relative names (the engine's main log among them) lead beside the application,
// the build folder for a test: while one of these lives they lead into folder (the test's own).
class CoreLogsInFolder {
 public:
  explicit CoreLogsInFolder(const std::string& folder) {
    const std::string directory = folder + "/";
    Quorvane::Log::SetSlotOption(0, Quorvane::Log::kOptionDirectory, reinterpret_cast<intptr_t>(directory.c_str()));
  }
  ~CoreLogsInFolder() {
    Quorvane::Log::CloseFiles(0);
    char application[1024] = {};
    std::string directory;
    if (Quorvane::System::GetApplicationDirectory(application, sizeof application)) directory = application;
    if (!directory.empty() && directory.back() != '/') directory += '/';
    Quorvane::Log::SetSlotOption(0, Quorvane::Log::kOptionDirectory,
                                 directory.empty() ? 0 : reinterpret_cast<intptr_t>(directory.c_str()));
  }
  CoreLogsInFolder(const CoreLogsInFolder&) = delete;
  CoreLogsInFolder& operator=(const CoreLogsInFolder&) = delete;
};

}  // namespace QuorvaneTest
