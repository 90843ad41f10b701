#include "Quorvane/Sys/StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "Quorvane/Sys/Thread.h"

namespace Quorvane::StopSignals {

namespace {

// Never closed: a signal may come at any moment until the process ends.
int gPipe[2] = {-1, -1};
std::atomic<bool> gCaught{false};
std::atomic<Callback> gCallback{nullptr};

void OnSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(gPipe[1], &byte, 1);
  errno = saved;
}

int32_t WatchPipe(void*) {
  for (;;) {
    char byte = 0;
    const ssize_t got = read(gPipe[0], &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 0;
    gCallback.load()();
  }
}

}  // namespace

bool Catch() {
  if (gCaught.load()) return true;
  if (pipe2(gPipe, O_CLOEXEC) != 0) return false;
  struct sigaction action = {};
  action.sa_handler = &OnSignal;
  sigemptyset(&action.sa_mask);
  // A blocking call the signal lands in goes on as if nothing came: the watcher does the work.
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  gCaught.store(true);
  return true;
}

bool Watch(Callback onStop, const char* threadName) {
  if (onStop == nullptr || !gCaught.load()) return false;
  Callback none = nullptr;
  if (!gCallback.compare_exchange_strong(none, onStop)) return false;
  Thread::ThreadRecord* watcher = nullptr;
  if (!Thread::CreateThread(&WatchPipe, nullptr, &watcher, threadName, 0, 0)) {
    gCallback.store(nullptr);
    return false;
  }
  Thread::ReleaseThread(watcher);
  return true;
}

}  // namespace Quorvane::StopSignals
