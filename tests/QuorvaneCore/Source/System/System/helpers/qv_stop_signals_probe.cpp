// Started by the stop-signal tests. Catches the stop signals, sends itself the signals named by
// --early= (before any watcher runs), then watches; prints "watching", then one line for each
// callback, "stop <n> <thread name>", and exits 0 after --count= of them (3 after 60 s without).
// Before catching it prints whether a watcher could start without it, and after watching
// whether a second one could.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Quorvane/Sys/StopSignals.h"
#include "Quorvane/Sys/Thread.h"
#include "Quorvane/Sys/Using.h"

namespace {

std::mutex gMutex;
std::condition_variable gChanged;
std::vector<std::string> gStops;

void OnStop() {
  const char* name = Quorvane::Thread::GetThreadName(Quorvane::Thread::GetCurrentThreadRecord());
  std::lock_guard<std::mutex> lock(gMutex);
  gStops.emplace_back(name);
  gChanged.notify_all();
}

void Ignore() {}

}  // namespace

int main(int argc, char** argv) {
  Quorvane::Using::GlobalUse use;
  std::string early;
  size_t count = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--early=", 8) == 0) early = argv[i] + 8;
    if (std::strncmp(argv[i], "--count=", 8) == 0) count = std::strtoul(argv[i] + 8, nullptr, 10);
  }
  std::printf("watch before catch %d\n", Quorvane::StopSignals::Watch(&Ignore, "probe early") ? 1 : 0);
  if (!Quorvane::StopSignals::Catch() || !Quorvane::StopSignals::Catch()) return 2;
  for (char letter : early) kill(getpid(), letter == 'I' ? SIGINT : letter == 'T' ? SIGTERM : SIGHUP);
  if (!Quorvane::StopSignals::Watch(&OnStop, "probe stop watcher")) return 2;
  std::printf("second watch %d\n", Quorvane::StopSignals::Watch(&Ignore, "probe second") ? 1 : 0);
  std::printf("watching\n");
  std::fflush(stdout);
  size_t printed = 0;
  std::unique_lock<std::mutex> lock(gMutex);
  while (printed < count) {
    if (!gChanged.wait_for(lock, std::chrono::seconds(60), [&] { return gStops.size() > printed; })) return 3;
    for (; printed < gStops.size(); ++printed) std::printf("stop %zu %s\n", printed + 1, gStops[printed].c_str());
    std::fflush(stdout);
  }
  return 0;
}
