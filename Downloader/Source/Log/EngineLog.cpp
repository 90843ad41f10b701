/*
 * Keeps the process-wide log settings and appends text lines to log files through one engine log
 * slot. Start-up code sets the folder, the switch and the flags, and UseRunFolder points the slot
 * at a folder named after the run. A LogWriter then builds its path once in Open, from the
 * settings of that moment, and its write methods do nothing while logging is off or the path is
 * empty. Lines for the main log skip that switch. The settings live in one shared object, with
 * atomics for the numbers and a lock for the strings.
 */
#include "Downloader/EngineLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Log.h"
#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/Sys/String.h"
#include "Quorvane/Sys/System.h"
#include "Shared/Version/Version.h"

namespace Downloader {

namespace {

using Quorvane::STL::String;

constexpr int kLogSlot = 0;
constexpr const char* kMainLog = "Logs/Downloader.log";
constexpr const char* kBuiltInBanner = "Downloader v2.2.1.1302";
// Counts the plain name too: the names tried are "x/", "x-1/" and so on up to "x-998/", and the
// last one is taken without a further look.
constexpr int kMaxUniqueAttempts = 999;

// The atomics are read on each write without the lock; the strings and the map need it.
struct Settings {
  std::atomic<uint32_t> flags{0};
  // Off until the settings turn it on: a run writes a folder of logs per peer.
  std::atomic<bool> enabled{false};
  Quorvane::Thread::Mutex lock;  // guards folder and uniqueFolders; a leaf
  String folder;
  // Maps the name asked for to the folder picked for it. Without it, the folder made by the first
  // log line would push the next writer on to a "-1" folder.
  Quorvane::STL::Map<String, String> uniqueFolders;
};

// Built at the first call, so the order in which static objects are set up doesn't matter.
Settings& State() {
  static Settings settings;
  return settings;
}

// The text goes in as an argument, not as the format, so a percent sign in it is printed as it
// stands.
void AppendLine(const char* path, const char* text) {
  Quorvane::Log::Printf(kLogSlot, path, "%s\n", text);
  Quorvane::Log::CloseFiles(kLogSlot);
}

}  // namespace

void LogSettings::SetFlags(uint32_t flags) { State().flags.store(flags); }
uint32_t LogSettings::GetFlags() { return State().flags.load(); }
void LogSettings::SetEnabled(bool enabled) { State().enabled.store(enabled); }
bool LogSettings::IsEnabled() { return State().enabled.load(); }

bool LogSettings::SetFolder(const char* folder) {
  Quorvane::Thread::ScopedLock lock(State().lock);
  // A null folder is stored as an empty one, since a string can't be built from a null pointer.
  State().folder = folder != nullptr ? folder : "";
  return true;
}

String LogSettings::GetFolder() {
  Quorvane::Thread::ScopedLock lock(State().lock);
  return State().folder;
}

namespace {

// Makes every missing folder of path (which ends in "/"), private to the user.
bool MakeFolders(const String& path) {
  // Starts at 1 to skip the root's slash. "/a/b/" makes "/a", then "/a/b"; without the slash at
  // the end the last folder would not be made.
  for (size_t at = path.find('/', 1); at != String::npos; at = path.find('/', at + 1)) {
    const String part = path.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // EEXIST also comes up when a plain file has the name, so the result is checked to be a folder.
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Relative values in the environment are passed over; empty when neither variable gives an
// absolute path.
String StateBase() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') return state;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return String();
  return String(home) + "/.local/state";
}

}  // namespace

// Returns the run's folder with a slash at its end, or an empty string on failure, in which case
// the slot's directory is left as it was.
String LogSettings::UseRunFolder(const char* logFolder) {
  String base;
  if (logFolder != nullptr && logFolder[0] != '\0') {
    char absolute[1024];
    if (!Quorvane::File::GetAbsolutePath(logFolder, absolute, sizeof absolute)) return String();
    base = absolute;
  } else {
    base = StateBase();
    if (base.empty()) return String();
    base += "/quorvane/downloader";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // Time first, so the runs sort by when they started; the process id keeps two in one second apart.
  char run[64];
  const time_t now = time(nullptr);
  tm local {};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions. The slashes at both ends
  // let the name be joined straight to base and to a file name.
  std::snprintf(run, sizeof run, "/%04d%02d%02d-%02d%02d%02d-%d/", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(getpid()));
  // The run's own folder is made by the first line written to it: a run that logs nothing
  // leaves nothing behind. The folders above it are private to the user.
  if (!MakeFolders(base + "/")) return String();
  const String folder = base + run;
  Quorvane::Log::SetSlotOption(kLogSlot, Quorvane::Log::kOptionDirectory, reinterpret_cast<intptr_t>(folder.c_str()));
  return folder;
}

// Expects a name that ends in "/". The lock is held during the search on disk, so two threads
// asking for one name get the same folder.
String UniqueFolder(const String& name) {
  Settings& settings = State();
  Quorvane::Thread::ScopedLock lock(settings.lock);
  auto known = settings.uniqueFolders.find(name);
  if (known != settings.uniqueFolders.end()) return known->second;
  // Drops the closing slash so that a number can follow the name; the test keeps size() - 1 from
  // wrapping on an empty name.
  const String stem = name.empty() ? name : name.substr(0, name.size() - 1);
  String candidate;
  for (int i = 0; i < kMaxUniqueAttempts; ++i) {
    candidate = stem;
    if (i > 0) {
      char number[16];
      std::snprintf(number, sizeof number, "-%d", i);
      candidate += number;
    }
    candidate += "/";
    char path[1024];
    // MakeLogPath works on a file's path, so a file name is added for the call and cut off again
    // after the last slash.
    const String probe = candidate + "dummy.txt";
    Quorvane::Log::MakeLogPath(kLogSlot, probe.c_str(), path, sizeof path, false);
    char* lastSlash = Quorvane::String::FindLastChar(path, '/', sizeof path);
    if (lastSlash != nullptr) lastSlash[1] = '\0';
    if (!Quorvane::File::IsDirectory(path)) break;
  }
  settings.uniqueFolders[name] = candidate;
  return candidate;
}

// Works out the path without writing a file. If logging is off here, a new writer's path stays
// empty and it stays silent even when logging is turned on later.
void LogWriter::Open(const char* subfolder, const char* fileName) {
  if (!LogSettings::IsEnabled()) return;
  String path = LogSettings::GetFolder();
  if (subfolder != nullptr && subfolder[0] != '\0') path = UniqueFolder(path + subfolder + "/");
  path += fileName != nullptr ? fileName : "";
  path_ = path;
}

void LogWriter::WriteLine(const char* text) {
  if (text == nullptr || !LogSettings::IsEnabled() || path_.empty()) return;
  AppendLine(path_.c_str(), text);
}

// The flags are compared as a number, not as bits: with flags at 3, levels 0 to 3 are written and
// 4 is not.
void LogWriter::WriteLevel(uint32_t level, const char* text) {
  if (text == nullptr || !LogSettings::IsEnabled() || path_.empty() || LogSettings::GetFlags() < level) return;
  Quorvane::Log::Printf(kLogSlot, path_.c_str(), "%s (L:%u)\n", text, level);
  Quorvane::Log::CloseFiles(kLogSlot);
}

const char* GetMainLogPath() { return kMainLog; }

// The buffer returned is static and isn't written again after the first call, so callers may keep
// the pointer.
const char* GetLogFilePath(const char* name) {
  // The first name asked for stays: there is one such file per process.
  static char path[1024];
  static Quorvane::Thread::OnceFlag once;
  // Carries the name through the callback's untyped context pointer.
  struct Argument {
    const char* name;
  } argument{name};
  Quorvane::Thread::CallOnce(
      &once,
      [](void* context) {
        const char* first = static_cast<Argument*>(context)->name;
        std::snprintf(path, sizeof path, "Logs/%s", first != nullptr ? first : "");
      },
      &argument);
  return path;
}

void WriteMainLog(const char* text) {
  if (text == nullptr) return;
  AppendLine(kMainLog, text);
}

void LogVersionBanner() {
  char bundle[1024];
  int32_t version[4];
  char line[96];
  if (Quorvane::System::GetBundlePath(bundle, sizeof bundle) && Version::GetFileVersionAtPath(bundle, version)) {
    std::snprintf(line, sizeof line, "Downloader v%d.%d.%d.%d", version[0], version[1], version[2], version[3]);
  } else {
    std::snprintf(line, sizeof line, "%s", kBuiltInBanner);
  }
  WriteMainLog(line);
}

}  // namespace Downloader
