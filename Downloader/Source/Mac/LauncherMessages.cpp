/*
 * Takes in what the launcher sends, a torrent path, piece thresholds and tags, and reports
 * threshold information and progress back to it. HandleLauncherMessage sorts messages by type into
 * one shared Received object, and the query functions copy from it under its mutex. A caller that
 * needs a fresh path reads the serial, has the path requested, then waits with that serial.
 * Thresholds are also passed to an active engine right away. Without a host or launcher, the
 * sending functions do nothing.
 */
#include "DownloaderApp/LauncherMessages.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "Downloader/BTSession.h"
#include "Downloader/EngineLog.h"
#include "DownloaderApp/DownloadManagerMac.h"
#include "DownloaderApp/DownloaderHost.h"
#include "DownloaderApp/LauncherClient.h"

namespace {

constexpr size_t kTorrentPathCapacity = 1024;

struct Received {
  std::mutex mutex;
  std::condition_variable pathArrived;
  // Goes up by one with each path and is not cleared by ResetLauncherMessages, so a serial read
  // earlier stays comparable.
  uint64_t pathSerial = 0;
  std::string torrentPath;
  bool haveThresholds = false;
  uint64_t thresholds[2] = {0, 0};
  std::vector<std::string> tags;
};

Received& State() {
  // Built once, on first use, even if several threads get here together.
  static Received received;
  return received;
}

LauncherClient* Launcher() {
  DownloaderHost* host = GetDownloaderHost();
  return host != nullptr ? host->Launcher() : nullptr;
}

uint64_t Join(int32_t high, int32_t low) {
  // Each half is made unsigned before it is widened, or a negative low half would spread its sign
  // over the high one: Join(1, -1) is 0x1FFFFFFFF.
  return (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | static_cast<uint32_t>(low);
}

void TakeTorrentPath(const CommChannel::CommBuf& message) {
  // The payload's text up to its first zero byte, at most 1023 characters; a payload without
  // its zero byte keeps its last character.
  char path[kTorrentPathCapacity] = {};
  const size_t size = message.pData != nullptr ? message.nDataSize : 0;
  // One byte is held back, so the zeroed buffer still ends the text: 1500 bytes without a zero
  // give 1023 characters.
  const size_t length = size < kTorrentPathCapacity - 1 ? size : kTorrentPathCapacity - 1;
  if (length > 0) {
    const char* text = static_cast<const char*>(message.pData);
    const void* zero = std::memchr(text, 0, length);
    std::memcpy(path, text, zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - text) : length);
  }
  Received& state = State();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.torrentPath = path;
    ++state.pathSerial;
  }
  // Sent after unlocking, so a woken waiter does not run straight into a mutex still held here.
  state.pathArrived.notify_all();
}

void TakeThresholds(const CommChannel::CommBuf& message) {
  const uint64_t first = Join(message.values[0], message.values[1]);
  const uint64_t second = Join(message.values[2], message.values[3]);
  {
    Received& state = State();
    // Released before the engine is called, so readers of the stored messages do not wait for its
    // work.
    std::lock_guard<std::mutex> lock(state.mutex);
    state.thresholds[0] = first;
    state.thresholds[1] = second;
    state.haveThresholds = true;
  }
  GetDownloadManager().WithThresholdReceiver([&](Downloader::BTSession& engine) {
    const Downloader::DownloadState now = engine.CopyState();
    if (now.activity <= 0) return;  // the picker takes them when it is built
    // Only the low 32 bits of each threshold reach the engine; the stored copies keep all 64.
    engine.SetPieceThresholds(static_cast<int32_t>(static_cast<uint32_t>(first)),
                              static_cast<int32_t>(static_cast<uint32_t>(second)));
    // Copies the state again, as the copy in now was taken before the thresholds were set.
    SendThresholdInfo(engine.CopyState());
  });
}

// Splits the payload at semicolons and skips empty pieces: "a;;b;" adds "a" and "b". Tags of later
// messages are appended to the earlier ones until ResetLauncherMessages clears them.
void TakeTags(const CommChannel::CommBuf& message) {
  const size_t size = message.pData != nullptr ? message.nDataSize : 0;
  const std::string text(static_cast<const char*>(message.pData), size);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) {
      const std::string tag = text.substr(start, end - start);
      Downloader::WriteMainLog(("Launcher sent tag: " + tag).c_str());
      Received& state = State();
      std::lock_guard<std::mutex> lock(state.mutex);
      state.tags.push_back(tag);
    }
    start = end + 1;
  }
}

}  // namespace

// Has the form in which LauncherClient::HandleIncoming calls its handler; there, a false return
// for other types becomes -1.
bool HandleLauncherMessage(CommChannel::CommBuf* message, int32_t) {
  if (message == nullptr) return false;
  switch (message->type) {
    case LauncherClient::kTorrentPath:
      TakeTorrentPath(*message);
      return true;
    case LauncherClient::kPieceThresholds:
      TakeThresholds(*message);
      return true;
    case LauncherClient::kTags:
      TakeTags(*message);
      return true;
    default:
      return false;
  }
}

bool SendThresholdInfo(const Downloader::DownloadState& state) {
  LauncherClient* launcher = Launcher();
  // A first group of size 0 is taken as nothing to report yet.
  if (launcher == nullptr || state.groupSize[0] == 0) return false;
  ThresholdInfo info;
  for (int i = 0; i < 3; ++i) {
    info.size[i] = state.groupSize[i];
    info.done[i] = state.groupDone[i];
  }
  launcher->SendThresholdInfo(&info);
  Downloader::WriteMainLog("Downloader sent threshold information to Launcher.");
  return true;
}

void SendProgressToLauncher(const Downloader::DownloadState& state) {
  LauncherClient* launcher = Launcher();
  if (launcher == nullptr || state.activity == 0 || state.activity == 1) return;
  // bytesLeft at or above totalSize counts as 0 done, where a plain subtraction could wrap.
  const uint64_t done = state.totalSize > state.bytesLeft ? state.totalSize - state.bytesLeft : 0;
  launcher->SendProgress(done, state.totalSize, state.downloadRate);
  launcher->SendRateFigure(state.httpRateFigure);
}

std::string LauncherTorrentPath() {
  Received& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.torrentPath;
}

uint64_t LauncherTorrentPathSerial() {
  Received& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.pathSerial;
}

// Returns true at once if a path came after serialBefore was read: with 4 read and one path taken
// since, pathSerial is 5. False means the time ran out. Called on the thread that delivers the
// messages, it would hold up the very path it waits for.
bool WaitForLauncherTorrentPath(uint64_t serialBefore, uint32_t timeoutMs) {
  Received& state = State();
  std::unique_lock<std::mutex> lock(state.mutex);
  return state.pathArrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return state.pathSerial != serialBefore; });
}

// Both outputs are written even when the result is false, and are then 0, so neither pointer may
// be null.
bool LauncherPieceThresholds(uint64_t* first, uint64_t* second) {
  Received& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  *first = state.thresholds[0];
  *second = state.thresholds[1];
  return state.haveThresholds;
}

std::vector<std::string> LauncherTags() {
  Received& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.tags;
}

void ResetLauncherMessages() {
  Received& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.torrentPath.clear();
  state.haveThresholds = false;
  state.thresholds[0] = state.thresholds[1] = 0;
  state.tags.clear();
}
