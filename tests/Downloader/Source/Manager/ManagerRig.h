// A test application over the download manager and session bases: it makes plain sessions,
// records every event the bases raise (with the thread's session index), the status records the
// sessions publish and their log lines, and can stop everything once all sessions complete.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Downloader/BTSession.h"
#include "Downloader/DownloadManager.h"
#include "Downloader/DownloadSession.h"
#include "Downloader/DownloadState.h"

namespace QuorvaneTest {

// Test code waits on the manager's event list while the bases drive the hooks. Each manager hook
// that records appends under one mutex and then signals a condition variable, which wakes WaitFor
// to test its condition again. A session keeps its own counters and passes its progress, log text
// and thread result to the manager that created it. Settings such as configure, refuseCreate and
// canStart shape what the hooks answer, so they belong before the start.
class TestManager;

// What a session published, as the hook saw it.
struct StateRecord {
  float percentDone;
  uint64_t bytesLeft;
  uint64_t downloaded;
  int32_t activity;
  uint8_t done;
};

class TestSession : public Downloader::CDownloadSession {
 public:
  explicit TestSession(TestManager* manager);
  // The void pointer must hold a CDownloadSession address, so the cast goes back to that type
  // first and only then down to TestSession. Null stays null, which ChooseTestFolder relies on.
  static TestSession* From(void* user) { return static_cast<TestSession*>(static_cast<Downloader::CDownloadSession*>(user)); }

  bool LoadResponseFile(const char* path) override {
    // Counted before the base runs, so a load that fails counts too.
    ++loads;
    return CDownloadSession::LoadResponseFile(path);
  }
  void OnProgress(const Downloader::DownloadState& state) override;
  void OnLog(const char* text) override;
  bool PrepareForStart() override { return prepareAnswer; }
  void OnRestart() override { ++restarts; }
  void OnThreadResult(int32_t result) override;
  int GetSpeedMode() override { return speedMode; }

  std::atomic<int> loads{0};
  std::atomic<int> restarts{0};
  // Stays -1 until OnThreadResult stores a value.
  std::atomic<int32_t> threadResult{-1};
  bool prepareAnswer = true;
  int speedMode = 0;
  // The folder the chooser gives this session ("" refuses).
  std::string folder;

 private:
  TestManager* owner_;
};

class TestManager : public Downloader::CDownloadManager {
 public:
  explicit TestManager(int keepSessions = 0) : CDownloadManager(keepSessions) {}
  // The stop and the wait belong in this destructor: once its body ends, the mutex and the records
  // are destroyed and virtual calls no longer reach these overrides. Sessions go last, after the
  // loop that uses them has ended.
  ~TestManager() override {
    StopAllSessions();
    WaitUntilEnded();
    // Kept sessions are the owner's to delete.
    DeleteSessions();
  }

  // Events in the order they came: "name" or "name:index".
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // Matches the whole string: "OnSessionFinished" does not count "OnSessionFinished:0".
  int Count(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count(events_.begin(), events_.end(), event));
  }
  std::vector<StateRecord> States(int32_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An index without records yields an empty list; the lookup inserts it, so even this read
    // changes the map and needs the lock.
    return states_[index];
  }
  std::vector<std::string> Logs(int32_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    return logs_[index];
  }
  // Waits for the condition, checked on every event, up to the limit.
  bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition runs with the mutex released because it may call Count, States or Logs, which
    // lock the same non-recursive mutex and would deadlock. At the limit it is tested one last
    // time, and that answer is returned.
    return changed_.wait_for(lock, limit, [&] {
      lock.unlock();
      const bool met = condition();
      lock.lock();
      return met;
    });
  }
  bool Ended() { return Count("OnConnectionLoopEnded") > 0; }

  // Settings for the next sessions.
  std::function<void(TestSession*)> configure;
  // CreateSession answers null for these calls (counted from 0).
  std::vector<int> refuseCreate;
  bool stopWhenAllComplete = false;
  std::function<void()> onSessionsStarting;
  bool canStart = true;

  std::atomic<int> created{0};
  std::atomic<int> deleted{0};

  void Record(const std::string& event) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(event);
    }
    changed_.notify_all();
  }

 protected:
  void OnConnectionLoopStarted() override { Record("OnConnectionLoopStarted"); }
  void OnSessionProgress(const Downloader::DownloadState& state, Downloader::CDownloadSession* session) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Copies the fields, so a record does not depend on the state object after the call.
      states_[session->Index()].push_back(
          {state.percentDone, state.bytesLeft, state.downloaded, state.activity, state.done});
    }
    changed_.notify_all();
  }
  void OnSessionLog(const char* text, Downloader::CDownloadSession* session) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      logs_[session->Index()].push_back(text);
    }
    changed_.notify_all();
  }
  bool CanStart(const Downloader::DownloadParams&) override { return canStart; }
  void OnSessionsStarting() override {
    Record("OnSessionsStarting");
    // Runs after the event is recorded and without the mutex, so the callback can call Events or
    // Count and find it there.
    if (onSessionsStarting) onSessionsStarting();
  }
  void OnSessionFinished(int32_t index) override { Record("OnSessionFinished:" + std::to_string(index)); }
  void OnAllComplete() override {
    Record("OnAllComplete");
    // Recorded first, so events raised by the stop come later in the list.
    if (stopWhenAllComplete) StopAllSessions();
  }
  void OnStopRequested() override { Record("OnStopRequested"); }
  void OnStopping() override { Record("OnStopping"); }
  void OnConnectionLoopEnded() override { Record("OnConnectionLoopEnded"); }
  void OnCurrentSessionChanged(int32_t index) override { Record("OnCurrentSessionChanged:" + std::to_string(index)); }
  Downloader::CDownloadSession* CreateSession() override {
    // Refused calls are numbered too: with refuseCreate {1}, calls 0 and 2 make sessions, call 1
    // gives null, and created ends at 2.
    const int call = createCalls_++;
    if (std::find(refuseCreate.begin(), refuseCreate.end(), call) != refuseCreate.end()) return nullptr;
    auto* session = new TestSession(this);
    // Settings are in place before the base receives the session.
    if (configure) configure(session);
    ++created;
    return session;
  }
  void DeleteSession(Downloader::CDownloadSession* session) override {
    delete session;
    ++deleted;
  }
  void StopTimers() override {}

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::map<int32_t, std::vector<StateRecord>> states_;
  std::map<int32_t, std::vector<std::string>> logs_;
  int createCalls_ = 0;
};

inline TestSession::TestSession(TestManager* manager) : CDownloadSession(manager), owner_(manager) {}
inline void TestSession::OnProgress(const Downloader::DownloadState& state) { owner_->PostSessionProgress(&state, this); }
inline void TestSession::OnThreadResult(int32_t result) {
  // Stored before the event is recorded, so a test woken by "OnThreadResult:N" reads the new
  // value.
  threadResult = result;
  owner_->Record("OnThreadResult:" + std::to_string(Index()));
}
inline void TestSession::OnLog(const char* text) { owner_->PostSessionLog(text, this); }

// The chooser of every test session: the folder the session was given.
inline bool ChooseTestFolder(char* path, void* user) {
  TestSession* session = TestSession::From(user);
  // The longest accepted folder has 1024 characters, so path needs room for 1025 bytes with the
  // terminator.
  if (!session || session->folder.empty() || session->folder.size() > 1024) return false;
  std::memcpy(path, session->folder.c_str(), session->folder.size() + 1);
  return true;
}

}  // namespace QuorvaneTest
