#include "Application/InstallerFolders.h"

#include <cstdlib>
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
    const char* root = std::getenv("TMPDIR");
    Text pattern = Text(root && *root ? root : "/tmp");
    EnsureTrailingChar(pattern, '/');
    pattern += "Quorvane Installer Temporary Data - XXXXXX";
    // A private folder of our own: no other user can place or read files in it.
    if (mkdtemp(pattern.data()) == nullptr) return;
    folder = ToBackslashes(pattern);
    EnsureTrailingChar(folder, '\\');
  });
  return folder;
}
