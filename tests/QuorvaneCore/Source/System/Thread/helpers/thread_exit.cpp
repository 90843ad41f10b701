// Uses the thread module the way a program does and reports, at process exit, the order in which
// the modules let go: a module that needs threads, then the main thread's thread-local values
// (while the thread module still stands), then the thread module with its default pool.
#include <unistd.h>

#include <cstring>

#include "Quorvane/Sys/Event.h"
#include "Quorvane/Sys/Thread.h"
#include "Thread/ThreadLocal.h"
#include "Quorvane/Sys/ThreadPool.h"
#include "Quorvane/Sys/Using.h"

namespace Thread = Quorvane::Thread;
namespace Using = Quorvane::Using;

namespace {

void Say(const char* text) {
  ssize_t ignored = write(STDOUT_FILENO, text, std::strlen(text));
  (void)ignored;
}

Thread::TlsKey gKey;

void DestroyValue(void* value) {
  Say(Thread::GetCurrentThreadRecord() != nullptr ? "value(thread module up) " : "value(thread module down) ");
  delete static_cast<int*>(value);
}

struct UserRegistration : Using::ModuleRegistration {
  UserRegistration() : ModuleRegistration("Helper::UsesThreads", [] { Say("user "); }) {
    Using::AddDependency("Helper::UsesThreads", "Quorvane::Thread");
    Using::AddDependency("Helper::UsesThreads", "Quorvane::ThreadLocalStorage");
  }
};
UserRegistration user;

}  // namespace

int main() {
  Thread::TlsGetOrCreate(&gKey, [](void*) -> void* { return new int(1); }, nullptr, &DestroyValue);
  // The default pool is left with an idle worker; the thread module's shutdown stops it.
  Thread::Event done;
  Thread::EventCreate(&done);
  Thread::PostToThreadPool(nullptr, [](void* event) -> int32_t {
    Thread::EventSignal(static_cast<Thread::Event*>(event));
    return 0;
  }, &done, 0, 0);
  Thread::EventWait(&done);
  Thread::EventClose(&done);
  Say("exit: ");
  return 0;
}
