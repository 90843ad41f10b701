/*
 * Decides whether a finished download's target may be started, starts it, and freshens the times
 * of an installed item. Paths built from the file entries go into a launch request; the launch
 * resolves target and files to their real locations and goes on only when the target matches a
 * file or the bundle around one. Refusals come back as an outcome with a text for the log. The
 * functions keep no state between calls.
 */
#include "DownloaderInterface/Launching.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>

#include "Quorvane/Sys/System.h"

namespace DownloaderInterface {

namespace {

// Resolves links and relative parts through the file system, so a path that does not exist gives
// an empty string, just as an empty path does.
std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (path.empty() || realpath(path.c_str(), resolved) == nullptr) return std::string();
  return resolved;
}

// The path up to and including ".app" when ".app/" lies in it; else empty.
std::string BundleOf(const std::string& path) {
  // The first match wins, so a bundle nested in another yields the outer one:
  // "/A/Game.app/Contents/Tool.app/x" gives "/A/Game.app". The 4 keeps ".app" and leaves out the
  // slash.
  const size_t at = path.find(".app/");
  return at == std::string::npos ? std::string() : path.substr(0, at + 4);
}

}  // namespace

std::vector<std::string> DownloadFilePaths(const Quorvane::STL::Vector<Downloader::TorrentFileEntry>& files,
                                           const std::string& folder) {
  std::vector<std::string> paths;
  for (const Downloader::TorrentFileEntry& file : files) {
    std::string path(file.localPath.empty() ? file.path.c_str() : file.localPath.c_str());
    if (!path.empty() && path[0] != '/' && !folder.empty()) path = folder + (folder.back() == '/' ? "" : "/") + path;
    // An entry without any path is still added, empty, so result i belongs to file entry i.
    paths.push_back(path);
  }
  return paths;
}

bool IsFileOfDownload(const std::string& target, const std::vector<std::string>& filePaths) {
  const std::string wanted = RealPath(target);
  if (wanted.empty()) return false;
  for (const std::string& file : filePaths) {
    const std::string real = RealPath(file);
    if (real.empty()) continue;
    if (real == wanted) return true;
    // The bundle is cut from the resolved file path, which makes it comparable with the resolved
    // target.
    const std::string bundle = BundleOf(real);
    if (!bundle.empty() && bundle == wanted) return true;
  }
  return false;
}

std::vector<std::string> BundlesOfFiles(const std::vector<std::string>& filePaths) {
  std::vector<std::string> bundles;
  for (const std::string& file : filePaths) {
    const std::string bundle = BundleOf(file);
    // Compares with the last bundle only: files in A, A, B, A give A, B, A.
    if (!bundle.empty() && (bundles.empty() || bundles.back() != bundle)) bundles.push_back(bundle);
  }
  return bundles;
}

LaunchOutcome LaunchTarget(const LaunchRequest& request, std::string* message) {
  const auto fail = [message](LaunchOutcome outcome, std::string why) {
    if (message != nullptr) *message = std::move(why);
    return outcome;
  };
  // The checks run in a fixed order and the first to fail sets the outcome; a hidden run without a
  // launcher therefore still reports a missing target as Missing.
  if (request.target.empty()) return fail(LaunchOutcome::EmptyTarget, "nothing to launch");
  struct stat info {};
  if (stat(request.target.c_str(), &info) != 0) return fail(LaunchOutcome::Missing, "the launch target " + request.target + " does not exist");
  if (!IsFileOfDownload(request.target, request.filePaths)) {
    return fail(LaunchOutcome::NotAFileOfTheDownload,
                "the launch target " + request.target + " is not one of the download's files; nothing is launched");
  }
  if (request.hidden && !request.launcherConnected) return fail(LaunchOutcome::NoLauncherLink, "the launcher is gone; nothing is launched");
  if ((request.loggingFlags & 0x200) != 0) return fail(LaunchOutcome::Suppressed, "launching is turned off");
  if (!Quorvane::System::LaunchApplicationWithArguments(request.target.c_str(), request.arguments.c_str(), nullptr, nullptr, true)) {
    return fail(LaunchOutcome::Failed, "the launch target " + request.target + " could not be started");
  }
  if (message != nullptr) message->clear();
  return LaunchOutcome::Launched;
}

void RegisterWithFinder(const std::string& path) {
  const std::string real = RealPath(path);
  if (real.empty()) return;
  // A null time means now, for both access and modification time. The result is ignored, so a
  // failure goes unreported.
  utimes(real.c_str(), nullptr);
  if (real.size() < 2) return;
  std::string folder = real;
  if (folder.back() == '/') folder.pop_back();
  const size_t slash = folder.rfind('/');
  if (slash == std::string::npos) return;
  // Keeps the root's own slash: "/Game.app" touches "/", "/Applications/Game.app" touches
  // "/Applications".
  folder.resize(slash == 0 ? 1 : slash);
  utimes(folder.c_str(), nullptr);
}

}  // namespace DownloaderInterface
