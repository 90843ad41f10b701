/*
 * Waits for processes to end by polling one descriptor per process on a single thread, which is
 * started when the first watch is added. Callers append watches under mutex_ and then write to
 * wake_, so a poll already in progress returns and the list is read again. When a descriptor
 * becomes readable, Finish takes its watch off the list, reaps a child and runs the callback on
 * the watcher thread. The static object's destructor stops that thread at exit.
 */
#include "System/ProcessWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/Sys/Thread.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace Quorvane::System::Detail {

namespace {

// The descriptor stays bound to this one process, even if the kernel later gives its pid to
// another.
int OpenProcessDescriptor(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

class ProcessWatcher {
 public:
  ProcessWatcher() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  ~ProcessWatcher() {
    {
      Thread::ScopedLock lock(mutex_);
      stopping_ = true;
    }
    Wake();
    if (thread_ != nullptr) {
      // A callback that ends the process runs on the watcher thread itself.
      if (Thread::GetCurrentThreadRecord() != thread_) Thread::JoinThread(thread_);
      Thread::ReleaseThread(thread_);
    }
    // Watches still listed here are dropped without running their callbacks.
    for (const Watch& watch : watches_) close(watch.descriptor);
    if (wake_ != -1) close(wake_);
  }

  bool Add(pid_t pid, bool isChild, QuitCallback callback, void* argument) {
    if (wake_ == -1) return false;
    int descriptor = OpenProcessDescriptor(pid);
    if (descriptor == -1) return false;
    {
      Thread::ScopedLock lock(mutex_);
      // A failed start leaves thread_ null, so the next Add tries again. A new watcher blocks on
      // mutex_ in Run until the watch is added.
      if (stopping_ || (thread_ == nullptr && !Thread::CreateThread(&RunWatcher, this, &thread_,
                                                                     "Quorvane Launch Watcher", 0, 0))) {
        close(descriptor);
        return false;
      }
      watches_.push_back({descriptor, isChild, callback, argument});
    }
    Wake();
    return true;
  }

 private:
  struct Watch {
    int descriptor;
    bool isChild;
    QuitCallback callback;
    void* argument;
  };

  void Wake() {
    uint64_t one = 1;
    if (wake_ != -1) (void)!write(wake_, &one, sizeof one);
  }

  static int32_t RunWatcher(void* self) {
    static_cast<ProcessWatcher*>(self)->Run();
    return 0;
  }

  void Run() {
    STL::Vector<pollfd> entries;
    for (;;) {
      entries.clear();
      entries.push_back({wake_, POLLIN, 0});
      {
        Thread::ScopedLock lock(mutex_);
        if (stopping_) return;
        for (const Watch& watch : watches_) entries.push_back({watch.descriptor, POLLIN, 0});
      }
      // Polls without the mutex, so Add can append meanwhile. The entries are a snapshot, which is
      // why Finish looks a watch up by descriptor and not by index.
      if (poll(entries.data(), entries.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (entries[0].revents != 0) {
        // One read resets the counter: three Wake calls leave it at 3, and the read brings it back
        // to 0. Otherwise poll would keep returning at once.
        uint64_t count;
        (void)!read(wake_, &count, sizeof count);
      }
      for (size_t i = 1; i < entries.size(); ++i) {
        if (entries[i].revents != 0) Finish(entries[i].fd);
      }
    }
  }

  // The process behind the descriptor has quit: reap it when it is ours, then tell the caller.
  void Finish(int descriptor) {
    Watch done{};
    {
      Thread::ScopedLock lock(mutex_);
      size_t i = 0;
      while (i < watches_.size() && watches_[i].descriptor != descriptor) ++i;
      if (i == watches_.size()) return;
      done = watches_[i];
      watches_.erase(watches_.begin() + static_cast<long>(i));
    }
    if (done.isChild) {
      siginfo_t info{};
      while (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(done.descriptor), &info, WEXITED) == -1 &&
             errno == EINTR) {
      }
    }
    close(done.descriptor);
    // Called with mutex_ released, so the callback may itself call WatchProcess.
    if (done.callback != nullptr) done.callback(done.argument);
  }

  const int wake_;
  Thread::Mutex mutex_;  // guards watches_, stopping_ and the start of thread_; taken alone
  STL::Vector<Watch> watches_;
  bool stopping_ = false;
  Thread::ThreadRecord* thread_ = nullptr;
};

ProcessWatcher& Watcher() {
  static ProcessWatcher watcher;
  return watcher;
}

}  // namespace

bool WatchProcess(pid_t pid, bool isChild, QuitCallback callback, void* argument) {
  return Watcher().Add(pid, isChild, callback, argument);
}

}  // namespace Quorvane::System::Detail
