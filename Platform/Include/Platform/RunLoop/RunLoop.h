// The run loop: posted tasks (any thread may post; the loop wakes at once), one-shot and repeating
// timers, a curl multi handle whose transfers progress while the loop runs, outside sources of
// work (descriptors to poll) and observers that run before each wait. Main() is the one loop of
// the application, run by its main thread; tests run it with RunUntil, which is bounded.
// A loop belongs to the first thread that runs it; other threads only post to it.
//
// Runs nest (a modal dialog runs the loop from inside a task) and each run has a mode: timers,
// sources and observers fire only in the modes they were added for; posted tasks and transfers
// run in every mode, so a waiting Perform from another thread never waits on a dialog.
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
#include <vector>

#include "Platform/RunLoop/RunLoopMode.h"
#include "Platform/RunLoop/RunLoopSource.h"
#include "Platform/RunLoop/RunLoopTransfer.h"

namespace Platform {

class RunLoop {
 public:
  using Task = std::function<void()>;
  using TimerId = uint64_t;
  using ObserverId = uint64_t;
  using Clock = std::chrono::steady_clock;
  // A RunUntil limit that never ends the run.
  static constexpr uint32_t kNoLimit = UINT32_MAX;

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

  // A timer fires first after delayMs, then every repeatMs when repeatMs is above 0, while the loop
  // runs in one of its modes. Any thread.
  TimerId AddTimer(uint32_t delayMs, Task task, uint32_t repeatMs = 0, RunLoopModes modes = RunLoopMode::Default);
  // True when the timer existed; a cancelled timer never fires again (also from inside its task).
  bool CancelTimer(TimerId timer);

  // Runs until done() answers true (checked before each pass, and before each wait) or limitMs
  // passed (kNoLimit: never); true when done. False at once when another thread owns the loop.
  bool RunUntil(const std::function<bool()>& done, uint32_t limitMs, RunLoopMode mode = RunLoopMode::Default);
  // Runs until Stop(); false at once when another thread owns the loop.
  bool Run(RunLoopMode mode = RunLoopMode::Default);
  // Any thread: the innermost Run returns after its current pass.
  void Stop();

  bool IsLoopThread() const;
  // Tasks posted and not yet run. Any thread.
  size_t PendingTaskCount();
  // Makes the calling thread the loop's owner before it first runs; false when another owns it.
  bool BindToCurrentThread();
  // The mode of the innermost run; Default while the loop is not running.
  RunLoopMode CurrentMode() const;
  // How many runs are active on the loop's thread (1 for the ordinary loop, more inside dialogs).
  size_t RunDepth() const { return modes_.size(); }

  // Loop thread only. The source is polled in the given modes until removed; the caller keeps it
  // alive until then. Sources are prepared and dispatched in the order they were added.
  void AddSource(RunLoopSource* source, RunLoopModes modes);
  void RemoveSource(RunLoopSource* source);
  // Loop thread only. The observer runs in each pass of a run in one of its modes, after the
  // tasks and timers and before the wait (the interface layer draws there).
  ObserverId AddObserver(Task observer, RunLoopModes modes);
  void RemoveObserver(ObserverId observer);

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
    RunLoopModes modes;
    std::shared_ptr<TimerState> state;
  };
  struct SourceEntry {
    RunLoopSource* source;
    RunLoopModes modes;
    bool removed = false;
  };
  struct ObserverEntry {
    ObserverId id;
    Task observer;
    RunLoopModes modes;
    bool removed = false;
  };

  bool Claim();
  // Runs one mode until done; the mode stack is kept for CurrentMode.
  bool RunIn(RunLoopMode mode, const std::function<bool()>& done, Clock::time_point deadline);
  // One pass: due tasks, due timers, observers; then, unless done() already answers true, waits
  // at most maxWait for the next thing (a post, a timer, a source, a transfer), dispatches
  // sources and drives transfers.
  void Pass(Clock::duration maxWait, RunLoopMode mode, const std::function<bool()>& done);
  // Each answers whether it ran anything (a task, a timer, a finished transfer).
  bool RunTasks();
  bool RunTimers(RunLoopMode mode);
  void RunObservers(RunLoopMode mode);
  bool DriveTransfers();
  void Wake();
  void DrainWake();

  CURLM* multi_ = nullptr;
  int wakeFd_ = -1;  // an eventfd: a post or a stop wakes whatever wait the loop is in
  std::atomic<std::thread::id> owner_{};
  std::atomic<bool> stop_{false};
  bool inCurl_ = false;  // loop thread only
  size_t transfers_ = 0;  // loop thread only
  std::vector<RunLoopMode> modes_;  // loop thread only: the active runs, innermost last
  std::vector<std::shared_ptr<SourceEntry>> sources_;  // loop thread only
  std::vector<std::shared_ptr<ObserverEntry>> observers_;  // loop thread only
  ObserverId nextObserver_ = 1;  // loop thread only

  std::mutex mutex_;  // guards tasks_, timers_, nextTimer_; never held while a task runs
  std::deque<Task> tasks_;
  std::map<TimerId, Timer> timers_;
  TimerId nextTimer_ = 1;
};

// The main loop's Perform.
void PerformOnMainThread(RunLoop::Task task, bool waitUntilDone);

}  // namespace Platform
