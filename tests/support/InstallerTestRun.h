// The application side of an installer test: services answering with the options and cancel flag
// the test sets, one single-thread job pool on the installer state, and every process-wide piece
// of a run (state, progress ranges, install log, user-interface recorder) set back between tests.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "Application/InstallLog.h"
#include "HeadlessInstallerUI.h"
#include "Quorvane/Sys/Job.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/InstallerServices.h"
#include "ScriptModel/ProgressStack.h"
#include "ScriptModel/SymbolTables.h"

namespace QuorvaneTest {

class InstallerTestServices final : public InstallerServices {
 public:
  Quorvane::STL::String GetOptionValue(int32_t index) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = options_.find(index);
    return found == options_.end() ? Quorvane::STL::String() : Quorvane::STL::String(found->second.c_str());
  }
  void SetOption(int32_t index, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    options_[index] = value;
  }
  Quorvane::STL::String GetBasePath() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return Quorvane::STL::String(basePath_.c_str());
  }
  // The installer's working base folder, "\" form with a trailing "\"; empty by default.
  void SetBasePath(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    basePath_ = path;
  }
  Quorvane::STL::String GetTemporaryDataFolder() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return Quorvane::STL::String(temporaryFolder_.c_str());
  }
  // The folder that generated scripts go to, with its trailing separator; empty by default.
  void SetTemporaryDataFolder(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    temporaryFolder_ = path;
  }
  bool IsCancelRequested() override { return cancel.load(); }
  void RequestCancel() override {
    ++cancelRequests;
    cancel.store(true);
  }
  bool IsStreamingInitialized() override { return streaming.load(); }

  std::atomic<bool> cancel{false};
  std::atomic<int> cancelRequests{0};
  std::atomic<bool> streaming{false};

 private:
  std::mutex mutex_;
  std::map<int32_t, std::string> options_;
  std::string basePath_;
  std::string temporaryFolder_;
};

// Construct one per test; it registers its services and leaves the process as it found it.
class InstallerTestRun {
 public:
  InstallerTestRun() {
    InstallerJobController& state = GetInstallerState();
    // Pools live as long as the state; the first test of the process makes the one pool.
    static const bool pooled = (state.AddWorkerPool(1), true);
    (void)pooled;
    CleanUp();
    RegisterInstallerServices(&services);
  }
  ~InstallerTestRun() {
    CleanUp();
    RegisterInstallerServices(nullptr);
  }
  InstallerTestRun(const InstallerTestRun&) = delete;
  InstallerTestRun& operator=(const InstallerTestRun&) = delete;

  InstallerTestServices services;

  // Waits for the jobs and sets every process-wide piece back, as a new run of the application
  // finds them.
  static void CleanUp() {
    InstallerJobController& state = GetInstallerState();
    state.CancelAndWait();
    while (state.Update()) state.WaitForFinishedJob(1000);
    state.GetStatusQueue().Clear();
    state.ResetCancel();
    state.Reset();
    GetProgressStack().Reset();
    GetInstallLog().Clear();
    GetHeadlessInstallerUI().Clear();
  }
};

}  // namespace QuorvaneTest
