// One BTSession driven as the download thread drives it: Init, then Run, on a thread of its
// own, with the hooks recording what the engine publishes. The test's thread plays the
// connection loop (RequestMorePeers) and runs the main run loop, where HTTP transfers run.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Downloader/BTSession.h"
#include "Downloader/Conn.h"
#include "Downloader/IniSettings.h"
#include "support/PeerSessionRig.h"

namespace QuorvaneTest {

// What a progress publication showed.
struct Published {
  float percent;
  int32_t activity;
  uint64_t bytesLeft;
  size_t newPieces;
  int32_t alert1;
  uint32_t pieceCount;
  std::vector<std::pair<std::string, uint64_t>> rows;  // address and bytes downloaded from it
};

class SessionRun {
 public:
  SessionRun() : session(&OnProgress, &OnLog, nullptr, &OnChooseFolder, 0, report, nullptr, &OnUpnp, this) {
    params.resolveLocalAddress = false;
    params.dontUseBonjour = true;
    params.listenPort = FreeLoopbackPort();
  }
  ~SessionRun() { Stop(); }
  SessionRun(const SessionRun&) = delete;
  SessionRun& operator=(const SessionRun&) = delete;

  // Init (and Run when it answers 0) on the session's own thread.
  void Start(bool run = true) {
    thread_ = std::thread([this, run] {
      initResult = session.Init(params, stop, http, p2p, response, settings, speedMode);
      if (initResult == Downloader::kSessionSetUp && run) runResult = session.Run();
      finished = true;
    });
  }
  // Init on this thread.
  int32_t InitHere() { return initResult = session.Init(params, stop, http, p2p, response, settings, speedMode); }
  void Stop() {
    stop = 1;
    if (thread_.joinable()) thread_.join();
    session.Shutdown();
  }
  // Runs the main loop, asking for peers as the connection loop does, until done or the time is up.
  bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    return RunMainLoopUntil(
        [&] {
          session.RequestMorePeers();
          return done();
        },
        limit);
  }
  std::vector<Published> Publications() {
    std::lock_guard<std::mutex> hold(lock_);
    return published_;
  }
  std::vector<std::string> LogLines() {
    std::lock_guard<std::mutex> hold(lock_);
    return logLines_;
  }
  bool Logged(const std::string& line) {
    for (const auto& l : LogLines()) {
      if (l == line) return true;
    }
    return false;
  }
  std::vector<std::pair<std::string, int32_t>> UpnpCalls() {
    std::lock_guard<std::mutex> hold(lock_);
    return upnpCalls_;
  }

  Downloader::CReportParameter report;
  Downloader::DownloadParams params;
  Downloader::ResponseInfo response;
  Downloader::IniSettingsMap settings;
  std::atomic<uint8_t> stop{0}, http{0}, p2p{1};
  int32_t speedMode = 0;
  bool chooseAnswer = false;
  std::string chosenFolder;
  std::atomic<int32_t> initResult{-1}, runResult{-1};
  std::atomic<bool> finished{false};
  Downloader::BTSession session;

 private:
  static void OnProgress(const Downloader::DownloadState& state, void* user) {
    auto* self = static_cast<SessionRun*>(user);
    std::lock_guard<std::mutex> hold(self->lock_);
    Published published{state.percentDone, state.activity, state.bytesLeft, state.newPieces.size(),
                        state.alert1,      state.pieceCount, {}};
    for (const auto& row : state.connections) published.rows.emplace_back(row.address.c_str(), row.downloaded);
    self->published_.push_back(std::move(published));
  }
  static void OnLog(const char* text, void* user) {
    auto* self = static_cast<SessionRun*>(user);
    std::lock_guard<std::mutex> hold(self->lock_);
    self->logLines_.emplace_back(text);
  }
  static bool OnChooseFolder(char* path, void* user) {
    auto* self = static_cast<SessionRun*>(user);
    if (!self->chooseAnswer) return false;
    std::snprintf(path, 1025, "%s", self->chosenFolder.c_str());
    return true;
  }
  static void OnUpnp(const char* address, int32_t port, void* user) {
    auto* self = static_cast<SessionRun*>(user);
    std::lock_guard<std::mutex> hold(self->lock_);
    self->upnpCalls_.emplace_back(address, port);
  }

  std::thread thread_;
  std::mutex lock_;
  std::vector<Published> published_;
  std::vector<std::string> logLines_;
  std::vector<std::pair<std::string, int32_t>> upnpCalls_;
};

}  // namespace QuorvaneTest
