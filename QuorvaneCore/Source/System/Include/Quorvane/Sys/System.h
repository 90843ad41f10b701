// Questions about the running process and the machine, and starting other applications.
#pragma once

#include "Quorvane/Sys/Containers.h"

#include <cstddef>
#include <cstdint>

namespace Quorvane::System {

// The application bundle: "X.app" for an executable at X.app/Contents/MacOS/<name>, else the
// folder that holds the executable. False when out is null, size is not positive, or the path
// does not fit.
bool GetBundlePath(char* out, int size);
// The folder that holds the bundle, with its trailing '/'.
bool GetApplicationDirectory(char* out, int size);

// Processor feature bits.
enum CpuFeature : uint32_t {
  kCpuMMX = 0x2,
  kCpuSSE = 0x4,
  kCpuSSE2 = 0x10,
  kCpuAltiVec = 0x20,
  kCpuSSE3 = 0x80,
  kCpuSSE4 = 0x100,
};

// Four 32-bit words, in this order (the machine identity hashes them as they stand).
struct CpuInfo {
  uint32_t one;  // always 1
  uint32_t features;
  uint32_t physicalCount;
  uint32_t logicalCount;
};
static_assert(sizeof(CpuInfo) == 16);

// Physical processors available to the process, else logical ones; cached.
int GetCpuCount();
uint32_t GetCpuFeatures();
bool GetCpuInfo(CpuInfo* out);
// Hz; 0 when unknown.
uint64_t GetCpuFrequency();
// Bytes; 0 when unknown.
int64_t GetPhysicalMemory();
int GetProcessId();
// "<unknown>" when the machine has no name. Nothing is written for a null or empty buffer.
void GetMachineName(char* out, uint32_t size);
// The system's per-user data folder, ${XDG_DATA_HOME:-~/.local/share}/Quorvane, created when
// missing, without a trailing '/'. The buffer must hold 1024 bytes.
bool GetSharedDataFolder(char* out, int size);

// Kept for callers written against an object-releasing platform; there is nothing to release here.
inline void ReleaseObjCObject(void** holder) { *holder = nullptr; }
class ScopedAutoreleasePool {
 public:
  ScopedAutoreleasePool() { Create(); }
  ~ScopedAutoreleasePool() { ReleaseObjCObject(&pool_); }
  ScopedAutoreleasePool(const ScopedAutoreleasePool&) = delete;
  ScopedAutoreleasePool& operator=(const ScopedAutoreleasePool&) = delete;
  void Create() {}

 private:
  void* pool_ = nullptr;
};

// The process's arguments, the program path first, without "-psn_" arguments.
class CommandLine {
 public:
  CommandLine();
  ~CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  int Count() const { return count_; }
  // Count() pointers followed by a null pointer.
  const char* const* Arguments() const { return arguments_; }
  const char* operator[](int index) const { return index >= 0 && index < count_ ? arguments_[index] : nullptr; }

 private:
  char* text_ = nullptr;
  const char** arguments_ = nullptr;
  int count_ = 0;
};

// Nothing to look up on this platform; kept for the start-up sequence that calls it.
void InitLaunchServices();

// True when the path is, or lies inside, the bundle (or executable) of a running process of
// this user, compared without regard to case.
bool IsApplicationRunning(const char* path);

// The bundles (or executables) of this user's running processes, gathered in one walk of the
// process list, for asking about many paths at once; IsApplicationRunning asks again each time.
class RunningApplications {
 public:
  RunningApplications();
  // IsApplicationRunning's answer as of the walk.
  bool Holds(const char* path) const;

 private:
  STL::Vector<STL::String> bundles_;
};

using QuitCallback = void (*)(void* argument);

// Starts the application (a bundle or an executable) with the non-empty lines of args as its
// arguments, never through a shell. With reuseInstance, a running instance is kept instead of
// starting another. The callback runs once, on a watcher thread, after the process has quit.
bool LaunchApplicationWithArguments(const char* path, const char* args, QuitCallback callback, void* callbackArgument,
                                    bool reuseInstance);
bool LaunchApplication(const char* path, QuitCallback callback, void* callbackArgument, bool reuseInstance);

}  // namespace Quorvane::System
