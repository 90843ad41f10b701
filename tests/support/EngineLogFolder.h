// Where the download engine's logs go while tests run. With no log folder set the engine writes
// its per-run folders below the working folder (the build folder): tests park them in a temporary
// folder instead, one per test process, shared with the programs it starts and removed at its exit.
#pragma once

#include <cstdlib>

#include "Downloader/EngineLog.h"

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

}  // namespace QuorvaneTest
