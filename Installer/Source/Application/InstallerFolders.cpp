#include "Application/InstallerFolders.h"

#include <fcntl.h>
#include <stdio.h>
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
    const std::string root = TemporaryRoot();
    const long pid = static_cast<long>(getpid());
    const std::string started = ProcessStartTime(pid);
    // Made under a hidden name that tells its owner, and given its name only once its record is
    // written: a folder of that name is never found without its record.
    const std::string staging = root + "." + kTemporaryDataName + std::to_string(pid) + "." + started + ".";
    for (int attempt = 0; attempt < 16 && folder.empty(); ++attempt) {
      std::string made = staging + "XXXXXX";
      // A private folder of our own: no other user can place or read files in it.
      if (mkdtemp(made.data()) == nullptr) return;
      {
        std::ofstream owner(made + "/" + kOwnerRecord);
        owner << pid << ' ' << started << '\n';
      }
      const std::string named = root + kTemporaryDataName + made.substr(made.size() - 6);
      if (renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, named.c_str(), RENAME_NOREPLACE) == 0) {
        folder = ToBackslashes(Text(named.c_str()));
        EnsureTrailingChar(folder, '\\');
      } else {
        std::error_code ignored;
        std::filesystem::remove_all(made, ignored);
      }
    }
  });
  return folder;
}

std::string InstallerFolders::RetireTemporaryDataFolder() {
  std::string folder = ToForwardSlashes(TemporaryDataFolder()).c_str();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.size() < 6) return folder;
  const long pid = static_cast<long>(getpid());
  const std::string hidden =
      TemporaryRoot() + "." + kTemporaryDataName + std::to_string(pid) + "." + ProcessStartTime(pid) + "." + folder.substr(folder.size() - 6);
  return renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, hidden.c_str(), RENAME_NOREPLACE) == 0 ? hidden : folder;
}

void InstallerFolders::RemoveTemporaryDataOfEndedRuns() {
  namespace fs = std::filesystem;
  const std::string root = TemporaryRoot();
  const long own = static_cast<long>(getpid());
  const std::string name = kTemporaryDataName;
  const std::string hidden = "." + name;
  std::error_code error;
  for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    const std::string entry = it->path().filename().string();
    long pid = 0;
    std::string started;
    bool named = false;
    if (entry.size() == name.size() + 6 && entry.compare(0, name.size(), name) == 0) {
      named = true;
    } else if (entry.compare(0, hidden.size(), hidden) == 0) {
      // ".<name><pid>.<start time>.XXXXXX": its owner is in its name.
      std::istringstream fields(entry.substr(hidden.size()));
      char dot = 0;
      if (!(fields >> pid >> dot) || dot != '.' || !std::getline(fields, started, '.') || started.empty()) continue;
    } else {
      continue;
    }
    // Only a real folder of this user's, never through a link.
    struct stat status;
    if (lstat(it->path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != getuid()) continue;
    if (named) {
      std::ifstream record(it->path() / kOwnerRecord);
      if (!(record >> pid)) continue;
      record >> started;
    }
    if (pid <= 0 || pid == own) continue;
    const std::string now = ProcessStartTime(pid);
    // A pid that runs again, started at another time, is another process.
    if (!now.empty() && (started.empty() || now == started)) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}
