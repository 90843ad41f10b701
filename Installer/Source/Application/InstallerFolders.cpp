#include "Application/InstallerFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <mutex>

#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/Sys/System.h"
#include "ScriptModel/TextUtilities.h"

using Text = Quorvane::STL::String;
using Quorvane::Thread::ScopedLock;

namespace {

struct StartupFolders {
  // Guards the texts: start-up writes them between runs, other threads read them.
  Quorvane::Thread::Mutex mutex;
  Text applicationFolder;
  Text bundlePath;
  Text basePath;
};

StartupFolders& Folders() {
  static StartupFolders folders;
  return folders;
}

// The folder part with its separator: everything up to the last "/" or "\" of the path without
// trailing separators.
Text ParentFolder(Text path) {
  StripTrailingSeparators(path);
  size_t last = path.find_last_of("/\\");
  return last == Text::npos ? Text() : path.substr(0, last + 1);
}

constexpr char kTemporaryDataName[] = "Quorvane Installer Temporary Data - ";
constexpr char kOwnerRecord[] = "Owner";

// The folder every run makes its temporary data folder in, with its "/".
std::string TemporaryRoot() {
  const char* root = std::getenv("TMPDIR");
  std::string folder = root && *root ? root : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

// The start time of the process (clock ticks after boot, from its stat line), or empty when it
// does not run.
std::string ProcessStartTime(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::string();
  // The command name may hold spaces and parentheses: the fields follow its last ")".
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return std::string();
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // State is field 3, start time field 22.
  for (int index = 3; index <= 22 && fields >> field; ++index) {
    if (index == 22) return field;
  }
  return std::string();
}

}  // namespace

void InstallerFolders::ComputeStartupFolders(const InstallerOptions& options) {
  char buffer[1024];
  Text application = Quorvane::System::GetApplicationDirectory(buffer, sizeof buffer) ? Text(buffer) : Text();
  Text bundle = options.GetOptionValue(1);
  if (bundle.size() >= sizeof buffer) bundle.resize(sizeof buffer - 1);
  if (bundle.empty() || Quorvane::File::Exists(bundle.c_str()) == 0)
    bundle = Quorvane::System::GetBundlePath(buffer, sizeof buffer) ? Text(buffer) : Text();
  Text base = options.GetOptionValue(23);
  if (base.empty()) base = ParentFolder(bundle);
  base = ToBackslashes(base);
  EnsureTrailingChar(base, '\\');

  StartupFolders& folders = Folders();
  ScopedLock lock(folders.mutex);
  folders.applicationFolder = application;
  folders.bundlePath = bundle;
  folders.basePath = base;
}

Text InstallerFolders::ApplicationFolder() {
  ScopedLock lock(Folders().mutex);
  return Folders().applicationFolder;
}

Text InstallerFolders::BundlePath() {
  ScopedLock lock(Folders().mutex);
  return Folders().bundlePath;
}

Text InstallerFolders::BasePath() {
  ScopedLock lock(Folders().mutex);
  return Folders().basePath;
}

Text InstallerFolders::TemporaryDataFolder() {
  static std::once_flag once;
  static Text folder;
  std::call_once(once, [] {
    Text pattern = Text(TemporaryRoot().c_str());
    pattern += kTemporaryDataName;
    pattern += "XXXXXX";
    // A private folder of our own: no other user can place or read files in it.
    if (mkdtemp(pattern.data()) == nullptr) return;
    {
      const long pid = static_cast<long>(getpid());
      std::ofstream owner(std::string(pattern.c_str()) + "/" + kOwnerRecord);
      owner << pid << ' ' << ProcessStartTime(pid) << '\n';
    }
    folder = ToBackslashes(pattern);
    EnsureTrailingChar(folder, '\\');
  });
  return folder;
}

void InstallerFolders::RemoveTemporaryDataOfEndedRuns() {
  namespace fs = std::filesystem;
  const std::string root = TemporaryRoot();
  const long own = static_cast<long>(getpid());
  std::error_code error;
  for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() != sizeof kTemporaryDataName - 1 + 6 || name.compare(0, sizeof kTemporaryDataName - 1, kTemporaryDataName) != 0) {
      continue;
    }
    // Only a real folder of this user's, never through a link.
    struct stat status;
    if (lstat(it->path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != getuid()) continue;
    std::ifstream record(it->path() / kOwnerRecord);
    long pid = 0;
    std::string started;
    if (!(record >> pid) || pid <= 0 || pid == own) continue;
    record >> started;
    const std::string now = ProcessStartTime(pid);
    // A pid that runs again, started at another time, is another process.
    if (!now.empty() && (started.empty() || now == started)) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}
