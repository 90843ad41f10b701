/*
 * Keeps the id of the thread that owns the interface and checks callers against it. Both values
 * are atomic because a check may come from any thread.
 */
#include "Platform/UI/MainThread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "InterfaceThread.h"

namespace Platform::UI {

namespace {

std::atomic<std::thread::id> interfaceThread{};
std::atomic<ThreadViolationHandler> violationHandler{nullptr};

void DefaultViolation(const char* operation) {
  std::fprintf(stderr, "%s called off the interface thread\n", operation);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

void SetInterfaceThread() { interfaceThread = std::this_thread::get_id(); }

// Until a thread has been recorded the id is the default one, and calls from every thread pass.
bool IsInterfaceThread() {
  const std::thread::id owner = interfaceThread.load();
  return owner == std::thread::id() || owner == std::this_thread::get_id();
}

// A handler that returns lets the call go on; with none set, DefaultViolation aborts.
void AssertInterfaceThread(const char* operation) {
  if (IsInterfaceThread()) return;
  ThreadViolationHandler handler = violationHandler.load();
  (handler != nullptr ? handler : DefaultViolation)(operation);
}

void SetThreadViolationHandler(ThreadViolationHandler handler) { violationHandler = handler; }

}  // namespace Platform::UI
