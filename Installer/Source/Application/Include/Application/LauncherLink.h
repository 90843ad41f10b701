// The installer's end of the launcher's local message channel, used in hidden mode: a hello with
// the installer's identifier and process id, progress, status texts and error lists, and the end
// of a run go to the launcher; its requests to cancel the run and to show or hide the window come
// back on the channel's read thread. Senders may run on any thread: the channel serialises them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "Shared/CommChannel/ClientChannel.h"
#include "ScriptModel/Action.h"

// Who gets the launcher's requests; both calls come on the channel's read thread.
class LauncherLinkTarget {
 public:
  virtual ~LauncherLinkTarget() = default;
  virtual void CancelFromLauncher() = 0;
  virtual void ToggleWindow() = 0;
};

class LauncherLink {
 public:
  // Message types of the installer's conversation with the launcher.
  static constexpr uint16_t kHello = 0x8001;
  static constexpr uint16_t kFinished = 0x8002;  // from the launcher: cancel the run
  static constexpr uint16_t kProgress = 0x8003;
  static constexpr uint16_t kStatus = 0x8004;
  static constexpr uint16_t kToggleWindow = 0x8005;
  static constexpr int32_t kInstallerIdentifier = 1001;
  // Status kinds: a progress line, an error list, an error list after a cancel.
  static constexpr int32_t kStatusLine = 0;
  static constexpr int32_t kErrorList = 1;
  static constexpr int32_t kCancelledErrorList = 3;

  // Settings other than the default ones are for tests (shorter time-outs).
  explicit LauncherLink(uint16_t port,
                        const CommChannel::ChannelSettings& settings = CommChannel::ChannelSettings());
  ~LauncherLink();
  LauncherLink(const LauncherLink&) = delete;
  LauncherLink& operator=(const LauncherLink&) = delete;

  // Connects to the launcher on the loopback address and says hello; true once the launcher
  // accepted the hello. The link counts as connected from the channel's connect on, also after a
  // refused hello. The target may be null (requests are then answered -1).
  bool Connect(int32_t identifier, LauncherLinkTarget* target);

  // Each sends nothing and answers false while the link is not connected. The finished message
  // waits for the launcher's acknowledgement; the others do not wait.
  bool SendFinished(bool noRestart);
  // A failed send on a connection that is gone counts as the launcher's cancel.
  bool SendProgress(int32_t value, int32_t total);
  bool SendStatus(const char* text, int32_t kind, bool flag, const Action& action);

  bool IsConnected() const { return connected_.load(std::memory_order_acquire); }
  // Nothing more goes out on the link (the launcher asked to cancel).
  void MarkDisconnected() { connected_.store(false, std::memory_order_release); }
  uint16_t Port() const { return port_; }

  // The channel's handler for the launcher's messages: 0 when handled, -1 otherwise.
  static int32_t HandleMessage(void* userData, CommChannel::CommBuf* message);

 private:
  // Sends the header (and payload); with a reply wanted, true only for an acknowledgement
  // carrying 0.
  bool Send(CommChannel::CommBuf& header, bool awaitReply);

  const uint16_t port_;
  const CommChannel::ChannelSettings settings_;
  std::unique_ptr<CommChannel::CClientChannel> channel_;
  LauncherLinkTarget* target_ = nullptr;
  std::atomic<bool> connected_{false};
};
