// For tests that run the downloader program as a process: a bundle of the test's own (the built
// program copied into "Downloader.app" beside the test's game files, with the bundle's
// resources), so that what a run reads beside itself is the test's, and per-user folders of the
// test's own in place of the user's.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace QuorvaneTest {

// The bundle's path: folder + "/Downloader.app". QV_DOWNLOADER_PROGRAM names the built program.
inline std::string MakeDownloaderBundle(const std::string& folder) {
  namespace fs = std::filesystem;
  const std::string bundle = folder + "/Downloader.app";
  const fs::path built = fs::path(QV_DOWNLOADER_PROGRAM).parent_path().parent_path();
  fs::create_directories(bundle + "/Contents/MacOS");
  fs::copy_file(QV_DOWNLOADER_PROGRAM, bundle + "/Contents/MacOS/downloader");
  fs::copy_file(built / "Info.plist", bundle + "/Contents/Info.plist");
  fs::create_directories(bundle + "/Contents/Resources");
  fs::copy(built / "Resources", bundle + "/Contents/Resources", fs::copy_options::recursive);
  return bundle;
}

// HOME and the data, cache and configuration folders under root (made here), and the leak
// checker's options: the suppressions for the window toolkit's own allocations, and the leak
// checker's guesses at where a library's thread-local block lies left off (see the test main).
inline std::vector<std::string> DownloaderUserEnvironment(const std::string& root) {
  for (const char* folder : {"data", "cache", "config"}) std::filesystem::create_directories(root + "/" + folder);
  return {"XDG_DATA_HOME=" + root + "/data", "XDG_CACHE_HOME=" + root + "/cache", "XDG_CONFIG_HOME=" + root + "/config",
          "HOME=" + root,
          std::string("LSAN_OPTIONS=suppressions=") + QV_TEST_SOURCE_DIR +
              "/../Platform/UI/lsan.supp:print_suppressions=0:intercept_tls_get_addr=0"};
}

// The given entries, then the test's own environment without the user's folders, its display and
// its leak-checker options, so that a run without a display has none.
inline std::vector<std::string> WithTestEnvironment(std::vector<std::string> entries) {
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("XDG_", 0) == 0 || entry.rfind("HOME=", 0) == 0 || entry.rfind("LSAN_OPTIONS=", 0) == 0 ||
        entry.rfind("DISPLAY=", 0) == 0) {
      continue;
    }
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace QuorvaneTest
