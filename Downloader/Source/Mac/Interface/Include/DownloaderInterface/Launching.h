// Launching what a download brought: the game, or the application bundle one of its files lies
// in. The target must be one of the download's own files (or such a bundle): a response file
// cannot make the downloader start anything else. The program is started with an argument
// vector, never through a shell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Downloader/ResponseInfo.h"

namespace DownloaderInterface {

// Where each of the download's files lies: its local path, else the folder joined with its path.
std::vector<std::string> DownloadFilePaths(const Quorvane::STL::Vector<Downloader::TorrentFileEntry>& files,
                                           const std::string& folder);
// True when the target, once its links are resolved, is one of the files or an application
// bundle ("….app") that holds one of them. A target that does not exist is none of them.
bool IsFileOfDownload(const std::string& target, const std::vector<std::string>& filePaths);
// The application bundles of the file entries, in order, each once in a row: the path up to and
// including ".app" of every entry whose path holds ".app/".
std::vector<std::string> BundlesOfFiles(const std::vector<std::string>& filePaths);

enum class LaunchOutcome {
  Launched,
  EmptyTarget,
  Missing,
  NotAFileOfTheDownload,
  NoLauncherLink,  // hidden mode without a connected launcher
  Suppressed,      // the logging flags ask for no launch
  Failed,
};

struct LaunchRequest {
  std::string target;
  std::string arguments;  // one argument a line
  std::vector<std::string> filePaths;
  bool hidden = false;
  bool launcherConnected = false;
  uint32_t loggingFlags = 0;  // 0x200: never launch
};

// Launches the target when allowed; message says why not (for the log).
LaunchOutcome LaunchTarget(const LaunchRequest& request, std::string* message);

// Marks a downloaded application as fresh: its modification time and its folder's become now.
void RegisterWithFinder(const std::string& path);

}  // namespace DownloaderInterface
