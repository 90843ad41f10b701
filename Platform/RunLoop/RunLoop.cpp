#include "Platform/RunLoop/RunLoop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "CurlGlobal.h"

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
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

RunLoop::~RunLoop() {
  if (multi_) curl_multi_cleanup(multi_);
  if (wakeFd_ >= 0) close(wakeFd_);
}

void RunLoop::Wake() {
  // The count stays set until the loop's next wait has seen it, so a wake-up is never lost.
  const uint64_t one = 1;
  while (write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void RunLoop::DrainWake() {
  uint64_t count = 0;
  while (read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

void RunLoop::Post(Task task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  Wake();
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

RunLoop::TimerId RunLoop::AddTimer(uint32_t delayMs, Task task, uint32_t repeatMs, RunLoopModes modes) {
  TimerId id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = nextTimer_++;
    auto state = std::make_shared<TimerState>();
    state->task = std::move(task);
    timers_[id] = Timer{Clock::now() + std::chrono::milliseconds(delayMs), std::chrono::milliseconds(repeatMs), modes,
                        std::move(state)};
  }
  Wake();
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

bool RunLoop::BindToCurrentThread() { return Claim(); }

size_t RunLoop::PendingTaskCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return tasks_.size();
}

RunLoopMode RunLoop::CurrentMode() const { return modes_.empty() ? RunLoopMode::Default : modes_.back(); }

void RunLoop::AddSource(RunLoopSource* source, RunLoopModes modes) {
  sources_.push_back(std::make_shared<SourceEntry>(SourceEntry{source, modes}));
}

void RunLoop::RemoveSource(RunLoopSource* source) {
  // Marked, not erased: a pass further out may be iterating over its own copy of the list.
  for (auto& entry : sources_) {
    if (entry->source == source) entry->removed = true;
  }
  std::erase_if(sources_, [](const auto& entry) { return entry->removed; });
}

RunLoop::ObserverId RunLoop::AddObserver(Task observer, RunLoopModes modes) {
  const ObserverId id = nextObserver_++;
  observers_.push_back(std::make_shared<ObserverEntry>(ObserverEntry{id, std::move(observer), modes}));
  return id;
}

void RunLoop::RemoveObserver(ObserverId observer) {
  for (auto& entry : observers_) {
    if (entry->id == observer) entry->removed = true;
  }
  std::erase_if(observers_, [](const auto& entry) { return entry->removed; });
}

bool RunLoop::RunIn(RunLoopMode mode, const std::function<bool()>& done, Clock::time_point deadline) {
  modes_.push_back(mode);
  bool finished = false;
  for (;;) {
    if (done()) {
      finished = true;
      break;
    }
    auto now = Clock::now();
    if (now >= deadline) break;
    Pass(deadline - now, mode, done);
  }
  modes_.pop_back();
  return finished;
}

bool RunLoop::RunUntil(const std::function<bool()>& done, uint32_t limitMs, RunLoopMode mode) {
  if (!Claim()) return false;
  const auto deadline =
      limitMs == kNoLimit ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(limitMs);
  return RunIn(mode, done, deadline);
}

bool RunLoop::Run(RunLoopMode mode) {
  if (!Claim()) return false;
  RunIn(mode, [this] { return stop_.load(); }, Clock::time_point::max());
  stop_ = false;  // the innermost run took the stop; an outer one goes on
  return true;
}

void RunLoop::Stop() {
  stop_ = true;
  Wake();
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

bool RunLoop::RunTimers(RunLoopMode mode) {
  const auto now = Clock::now();
  std::vector<std::shared_ptr<TimerState>> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = timers_.begin(); it != timers_.end();) {
      Timer& timer = it->second;
      if (timer.due > now || !timer.modes.Has(mode)) {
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

void RunLoop::RunObservers(RunLoopMode mode) {
  if (observers_.empty()) return;
  const auto observers = observers_;  // an observer may add or remove observers
  for (const auto& entry : observers) {
    if (!entry->removed && entry->modes.Has(mode)) entry->observer();
  }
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

void RunLoop::Pass(Clock::duration maxWait, RunLoopMode mode, const std::function<bool()>& done) {
  // Whatever ran may have made the caller's condition true: then no waiting, so RunUntil looks
  // at it again at once. Transfers are driven once per pass, after the wait: a second drive right
  // after the last one would only ask every socket again for bytes that cannot have come yet.
  bool worked = RunTasks();
  worked = RunTimers(mode) || worked;
  RunObservers(mode);
  // What ran may have ended the run (an observer drew the last window, say): no wait then.
  if (done()) return;

  auto wait = maxWait;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!tasks_.empty() || worked) wait = Clock::duration::zero();
    const auto now = Clock::now();
    for (const auto& [id, timer] : timers_) {
      if (timer.modes.Has(mode)) wait = std::min(wait, std::max(Clock::duration::zero(), timer.due - now));
    }
  }
  auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
  if (wait > Clock::duration::zero() && waitMs == 0) waitMs = 1;  // round up: never spin on a near timer
  int timeoutMs = static_cast<int>(std::min<long long>(waitMs, 1 << 30));

  // The wake-up descriptor first, then each source's descriptors in the order the sources came.
  std::vector<pollfd> fds{{wakeFd_, POLLIN, 0}};
  std::vector<std::pair<std::shared_ptr<SourceEntry>, size_t>> prepared;  // source, first descriptor
  for (const auto& entry : std::vector(sources_)) {
    if (entry->removed || !entry->modes.Has(mode)) continue;
    prepared.emplace_back(entry, fds.size());
    int sourceTimeout = -1;
    entry->source->Prepare(fds, sourceTimeout);
    if (sourceTimeout >= 0) timeoutMs = std::min(timeoutMs, sourceTimeout);
  }

  if (transfers_ > 0 && !inCurl_) {
    // With transfers running curl shortens the wait to its own time-outs; a post wakes it at once.
    std::vector<curl_waitfd> extra(fds.size());
    for (size_t i = 0; i < fds.size(); ++i) extra[i] = {fds[i].fd, static_cast<short>(fds[i].events), 0};
    curl_multi_poll(multi_, extra.data(), static_cast<unsigned>(extra.size()), timeoutMs, nullptr);
    for (size_t i = 0; i < fds.size(); ++i) fds[i].revents = extra[i].revents;
  } else {
    // Also the wait of a run nested inside a curl callback, where curl may not be entered again.
    while (poll(fds.data(), fds.size(), timeoutMs) < 0 && errno == EINTR) {
    }
  }
  if (fds[0].revents & POLLIN) DrainWake();

  for (size_t i = 0; i < prepared.size(); ++i) {
    const auto& [entry, first] = prepared[i];
    const size_t end = i + 1 < prepared.size() ? prepared[i + 1].second : fds.size();
    // A removed source still owes nothing: its descriptors were only watched.
    if (!entry->removed) entry->source->Dispatch(fds.data() + first, end - first);
  }
  DriveTransfers();
}

bool RunLoop::AddTransfer(CURL* easy, RunLoopTransfer* transfer) {
  // Made with the first transfer: a loop that never fetches anything never loads the TLS stack.
  if (multi_ == nullptr) {
    EnsureCurlGlobal();
    multi_ = curl_multi_init();
    if (multi_ == nullptr) return false;
  }
  curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer);
  if (curl_multi_add_handle(multi_, easy) != CURLM_OK) return false;
  ++transfers_;
  return true;
}

void RunLoop::RemoveTransfer(CURL* easy) {
  if (multi_ != nullptr && curl_multi_remove_handle(multi_, easy) == CURLM_OK) --transfers_;
}

}  // namespace Platform
