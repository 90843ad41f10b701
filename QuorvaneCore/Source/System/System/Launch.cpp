// Finding running applications and starting new ones with arguments.
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/String.h"
#include "Quorvane/Sys/System.h"
#include "System/BundleLayout.h"
#include "System/ProcessWatcher.h"

extern char** environ;

namespace Quorvane::System {

namespace {

constexpr size_t kMaxPath = 1024;

void ToForwardSlashes(char* path) {
  for (char* c = path; *c != '\0'; ++c) {
    if (*c == '\\') *c = '/';
  }
}

// The path names the bundle or something inside it.
bool PathIsInside(const char* path, const char* bundle) {
  size_t length = std::strlen(bundle);
  return length != 0 && strncasecmp(path, bundle, length) == 0 && (path[length] == '\0' || path[length] == '/');
}

// Calls visit(pid, bundle) for each process of this user with a bundle (or executable) until it
// returns true; that pid, or 0.
template <typename Visit>
pid_t WalkRunningProcesses(Visit&& visit) {
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return 0;
  pid_t found = 0;
  char link[64];
  char executable[kMaxPath];
  char bundle[kMaxPath];
  while (found == 0) {
    dirent* entry = readdir(processes);
    if (entry == nullptr) break;
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    String::Format(link, sizeof link, "/proc/%ld/exe", pid);
    // Fails for other users' processes and for processes that have already quit.
    ssize_t length = readlink(link, executable, sizeof executable - 1);
    if (length <= 0) continue;
    executable[length] = '\0';
    if (!Detail::BundleOfExecutable(executable, bundle, sizeof bundle)) continue;
    if (visit(bundle)) found = static_cast<pid_t>(pid);
  }
  closedir(processes);
  return found;
}

// The first process of this user whose bundle (or executable) holds one of the paths; 0 when none.
pid_t FindRunningProcess(const char* path, const char* resolvedPath) {
  return WalkRunningProcesses([&](const char* bundle) {
    return PathIsInside(path, bundle) || (resolvedPath != nullptr && PathIsInside(resolvedPath, bundle));
  });
}

// The caller's path with '/' separators, and the same path with links resolved when it exists.
struct NormalisedPath {
  char given[kMaxPath];
  char resolved[PATH_MAX];
  bool hasResolved;

  explicit NormalisedPath(const char* path) {
    String::Copy(given, path, sizeof given);
    ToForwardSlashes(given);
    hasResolved = realpath(given, resolved) != nullptr && std::strcmp(resolved, given) != 0;
  }
  const char* Resolved() const { return hasResolved ? resolved : nullptr; }
};

// The argument vector: the program, then every non-empty line of args.
class ArgumentVector {
 public:
  ArgumentVector(const char* program, const char* args) : text_(args ? args : "") {
    for (char& c : text_) {
      if (c == '\n') c = '\0';
    }
    pointers_.push_back(const_cast<char*>(program));
    for (size_t at = 0; at < text_.size(); at += std::strlen(text_.data() + at) + 1) {
      if (text_[at] != '\0') pointers_.push_back(text_.data() + at);
    }
    pointers_.push_back(nullptr);
  }
  char* const* Get() { return pointers_.data(); }

 private:
  STL::String text_;
  STL::Vector<char*> pointers_;
};

// A launched application starts like one started from the desktop: in a session of its own,
// with no blocked signals and without the signals this process ignores.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigemptyset(&none);
    sigset_t ignored;
    sigemptyset(&ignored);
    for (int signal = 1; signal < NSIG; ++signal) {
      struct sigaction current {};
      if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) sigaddset(&ignored, signal);
    }
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &ignored);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* Get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

}  // namespace

void InitLaunchServices() {}

bool IsApplicationRunning(const char* path) {
  if (path == nullptr || String::Length(path) >= kMaxPath) return false;
  NormalisedPath normalised(path);
  return FindRunningProcess(normalised.given, normalised.Resolved()) != 0;
}

RunningApplications::RunningApplications() {
  WalkRunningProcesses([this](const char* bundle) {
    bundles_.emplace_back(bundle);
    return false;
  });
}

bool RunningApplications::Holds(const char* path) const {
  if (path == nullptr || String::Length(path) >= kMaxPath || bundles_.empty()) return false;
  NormalisedPath normalised(path);
  for (const STL::String& bundle : bundles_) {
    if (PathIsInside(normalised.given, bundle.c_str()) ||
        (normalised.Resolved() != nullptr && PathIsInside(normalised.Resolved(), bundle.c_str()))) {
      return true;
    }
  }
  return false;
}

bool LaunchApplicationWithArguments(const char* path, const char* args, QuitCallback callback, void* callbackArgument,
                                    bool reuseInstance) {
  if (path == nullptr || String::Length(path) >= kMaxPath) return false;
  NormalisedPath normalised(path);
  char executable[kMaxPath];
  if (!Detail::ExecutableForLaunch(normalised.given, executable, sizeof executable)) return false;

  if (reuseInstance) {
    pid_t running = FindRunningProcess(normalised.given, normalised.Resolved());
    if (running != 0) {
      // The running instance stands for the launch; its quit is the one reported.
      if (callback != nullptr) Detail::WatchProcess(running, false, callback, callbackArgument);
      return true;
    }
  }

  ArgumentVector arguments(executable, args);
  SpawnAttributes attributes;
  pid_t child = 0;
  if (posix_spawn(&child, executable, nullptr, attributes.Get(), arguments.Get(), environ) != 0) return false;
  // Watched even without a callback, so that the child is reaped when it quits.
  Detail::WatchProcess(child, true, callback, callbackArgument);
  return true;
}

bool LaunchApplication(const char* path, QuitCallback callback, void* callbackArgument, bool reuseInstance) {
  return LaunchApplicationWithArguments(path, nullptr, callback, callbackArgument, reuseInstance);
}

}  // namespace Quorvane::System
