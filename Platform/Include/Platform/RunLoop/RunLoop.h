// The run loop: posted tasks (any thread may post; the loop wakes at once), one-shot and repeating
// timers, and a curl multi handle whose transfers progress while the loop runs. Main() is the one
// loop of the application, run by its main thread; tests run it with RunUntil, which is bounded.
// A loop belongs to the first thread that runs it; other threads only post to it.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "Platform/RunLoop/RunLoopMode.h"
#include "Platform/RunLoop/RunLoopTransfer.h"

namespace Platform {

class RunLoop {
 public:
  using Task = std::function<void()>;
  using TimerId = uint64_t;
  using Clock = std::chrono::steady_clock;

  static RunLoop& Main();

  RunLoop();
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // Queues the task and wakes the loop; tasks run in the order posted, on the loop's thread.
  void Post(Task task);
  // waitUntilDone: the caller blocks until the task has run; on the loop's own thread the task
  // runs at once. Without waiting the task is always posted, even from the loop's thread.
  void Perform(Task task, bool waitUntilDone);

  // A timer fires first after delayMs, then every repeatMs when repeatMs is above 0. Any thread.
  TimerId AddTimer(uint32_t delayMs, Task task, uint32_t repeatMs = 0);
  // True when the timer existed; a cancelled timer never fires again (also from inside its task).
  bool CancelTimer(TimerId timer);

  // Runs until done() answers true (checked before each pass) or limitMs passed; true when done.
  // False at once when another thread owns the loop.
  bool RunUntil(const std::function<bool()>& done, uint32_t limitMs, RunLoopMode mode = RunLoopMode::Default);
  // Runs until Stop(); false at once when another thread owns the loop.
  bool Run(RunLoopMode mode = RunLoopMode::Default);
  // Any thread: the innermost Run returns after its current pass.
  void Stop();

  bool IsLoopThread() const;

  // Loop thread only. The transfer's easy handle joins the multi handle; TransferDone follows.
  bool AddTransfer(CURL* easy, RunLoopTransfer* transfer);
  // Loop thread only, never from inside a curl callback. No TransferDone follows.
  void RemoveTransfer(CURL* easy);
  // True while curl is inside the multi handle (its callbacks are running).
  bool InTransferCallback() const { return inCurl_; }
  size_t TransferCount() const { return transfers_; }

 private:
  struct TimerState {
    Task task;
    std::atomic<bool> cancelled{false};
  };
  struct Timer {
    Clock::time_point due;
    Clock::duration repeat;
    std::shared_ptr<TimerState> state;
  };

  bool Claim();
  // One pass: due tasks, due timers, transfers; then waits at most maxWait for the next thing.
  void Pass(Clock::duration maxWait);
  // Each answers whether it ran anything (a task, a timer, a finished transfer).
  bool RunTasks();
  bool RunTimers();
  bool DriveTransfers();

  CURLM* multi_ = nullptr;
  std::atomic<std::thread::id> owner_{};
  std::atomic<bool> stop_{false};
  bool inCurl_ = false;  // loop thread only
  size_t transfers_ = 0;  // loop thread only

  std::mutex mutex_;  // guards tasks_, timers_, nextTimer_; never held while a task runs
  std::deque<Task> tasks_;
  std::map<TimerId, Timer> timers_;
  TimerId nextTimer_ = 1;
};

// The main loop's Perform.
void PerformOnMainThread(RunLoop::Task task, bool waitUntilDone);

}  // namespace Platform
