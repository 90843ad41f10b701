#include "Platform/RunLoop/RunLoop.h"

#include <algorithm>
#include <vector>

#include "Platform/URL/CurlGlobal.h"

namespace Platform {

RunLoop& RunLoop::Main() {
  // Never destroyed: transfers and timers may still refer to it while the process exits.
  static RunLoop* main = new RunLoop();
  return *main;
}

void PerformOnMainThread(RunLoop::Task task, bool waitUntilDone) {
  RunLoop::Main().Perform(std::move(task), waitUntilDone);
}

RunLoop::RunLoop() {
  EnsureCurlGlobal();
  multi_ = curl_multi_init();
}

RunLoop::~RunLoop() {
  if (multi_) curl_multi_cleanup(multi_);
}

void RunLoop::Post(Task task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  curl_multi_wakeup(multi_);
}

void RunLoop::Perform(Task task, bool waitUntilDone) {
  if (!waitUntilDone) {
    Post(std::move(task));
    return;
  }
  if (IsLoopThread()) {
    task();
    return;
  }
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  Post([task = std::move(task), done] {
    task();
    std::lock_guard<std::mutex> lock(done->mutex);
    done->done = true;
    done->changed.notify_all();
  });
  std::unique_lock<std::mutex> lock(done->mutex);
  done->changed.wait(lock, [&] { return done->done; });
}

RunLoop::TimerId RunLoop::AddTimer(uint32_t delayMs, Task task, uint32_t repeatMs) {
  TimerId id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = nextTimer_++;
    auto state = std::make_shared<TimerState>();
    state->task = std::move(task);
    timers_[id] = Timer{Clock::now() + std::chrono::milliseconds(delayMs), std::chrono::milliseconds(repeatMs),
                        std::move(state)};
  }
  curl_multi_wakeup(multi_);
  return id;
}

bool RunLoop::CancelTimer(TimerId timer) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = timers_.find(timer);
  if (it == timers_.end()) return false;
  it->second.state->cancelled = true;
  timers_.erase(it);
  return true;
}

bool RunLoop::IsLoopThread() const { return owner_.load() == std::this_thread::get_id(); }

bool RunLoop::Claim() {
  std::thread::id none{};
  std::thread::id self = std::this_thread::get_id();
  return owner_.compare_exchange_strong(none, self) || none == self;
}

bool RunLoop::RunUntil(const std::function<bool()>& done, uint32_t limitMs, RunLoopMode) {
  if (!Claim()) return false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    if (done()) return true;
    auto now = Clock::now();
    if (now >= deadline) return false;
    Pass(deadline - now);
  }
}

bool RunLoop::Run(RunLoopMode) {
  if (!Claim()) return false;
  while (!stop_.exchange(false)) Pass(std::chrono::hours(1));
  return true;
}

void RunLoop::Stop() {
  stop_ = true;
  curl_multi_wakeup(multi_);
}

bool RunLoop::RunTasks() {
  std::deque<Task> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    batch.swap(tasks_);
  }
  // Tasks posted by these tasks wait for the next pass, so a task that reposts itself cannot
  // starve timers and transfers.
  for (auto& task : batch) task();
  return !batch.empty();
}

bool RunLoop::RunTimers() {
  const auto now = Clock::now();
  std::vector<std::shared_ptr<TimerState>> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = timers_.begin(); it != timers_.end();) {
      Timer& timer = it->second;
      if (timer.due > now) {
        ++it;
        continue;
      }
      due.push_back(timer.state);
      if (timer.repeat.count() > 0) {
        // A late repeating timer fires once, then keeps its period from now.
        timer.due = std::max(timer.due + timer.repeat, now + timer.repeat);
        ++it;
      } else {
        it = timers_.erase(it);
      }
    }
  }
  // A timer cancelled by an earlier task of this pass stays silent.
  bool fired = false;
  for (auto& state : due) {
    if (state->cancelled) continue;
    state->task();
    fired = true;
  }
  return fired;
}

bool RunLoop::DriveTransfers() {
  if (transfers_ == 0 || inCurl_) return false;
  int running = 0;
  inCurl_ = true;
  curl_multi_perform(multi_, &running);
  inCurl_ = false;
  int queued = 0;
  bool finished = false;
  while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    CURLcode result = message->data.result;
    RunLoopTransfer* transfer = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&transfer));
    curl_multi_remove_handle(multi_, easy);
    --transfers_;
    finished = true;
    if (transfer) transfer->TransferDone(result);
  }
  return finished;
}

void RunLoop::Pass(Clock::duration maxWait) {
  // Whatever ran may have made the caller's condition true: then no waiting, so RunUntil looks
  // at it again at once. Transfers are driven once per pass, after the wait: a second drive right
  // after the last one would only ask every socket again for bytes that cannot have come yet.
  bool worked = RunTasks();
  worked = RunTimers() || worked;

  auto wait = maxWait;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!tasks_.empty() || worked) wait = Clock::duration::zero();
    const auto now = Clock::now();
    for (const auto& [id, timer] : timers_) wait = std::min(wait, std::max(Clock::duration::zero(), timer.due - now));
  }
  if (stop_) return;
  auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
  if (wait > Clock::duration::zero() && waitMs == 0) waitMs = 1;  // round up: never spin on a near timer
  // With transfers running curl shortens the wait to its own time-outs; a post wakes it at once.
  if (!inCurl_) curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::min<long long>(waitMs, 1 << 30)), nullptr);
  DriveTransfers();
}

bool RunLoop::AddTransfer(CURL* easy, RunLoopTransfer* transfer) {
  curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer);
  if (curl_multi_add_handle(multi_, easy) != CURLM_OK) return false;
  ++transfers_;
  return true;
}

void RunLoop::RemoveTransfer(CURL* easy) {
  if (curl_multi_remove_handle(multi_, easy) == CURLM_OK) --transfers_;
}

}  // namespace Platform
