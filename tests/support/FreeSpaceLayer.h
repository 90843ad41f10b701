// A file-system layer for tests that reports a chosen free space for every path below a folder,
// as a nearly full volume would; other paths pass down. Pushed on first use and kept.
#pragma once

#include <cstdint>
#include <string>

namespace QuorvaneTest {

class FreeSpaceLayer {
 public:
  // Paths below the folder (forward slashes) report the bytes; an empty folder stops reporting.
  static void Report(const std::string& folder, int64_t bytes);
  static void Reset() { Report("", 0); }
};

}  // namespace QuorvaneTest
