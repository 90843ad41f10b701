// The downloader's end of the launcher's local message channel, used in hidden mode: a hello
// with the downloader's identifier and process id, then its status, progress, piece-group report,
// errors and the end of its work go to the launcher; the launcher's messages come back on the
// channel's read thread. Senders may run on any thread: the channel serialises them.
#pragma once

#include <cstdint>
#include <memory>

#include "Downloader/DownloadSession.h"
#include "DownloaderApp/ThresholdInfo.h"
#include "Shared/CommChannel/ClientChannel.h"

// Also the sessions' result channel: a session's result goes out as the error message.
class LauncherClient final : public Downloader::ResultChannel {
 public:
  // Messages of the downloader's conversation with the launcher.
  static constexpr uint16_t kHello = 0x8001;
  static constexpr uint16_t kFinished = 0x8002;  // from the launcher: close
  static constexpr uint16_t kProgress = 0x8003;
  static constexpr uint16_t kStatus = 0x8004;
  static constexpr uint16_t kToggleWindow = 0x8005;
  static constexpr uint16_t kThresholdInfo = 0x8006;
  static constexpr uint16_t kTorrentPath = 0x8007;
  static constexpr uint16_t kError = 0x8008;
  static constexpr uint16_t kPieceThresholds = 0x8009;
  static constexpr uint16_t kTags = 0x800a;
  static constexpr uint16_t kRateFigure = 0x800b;
  static constexpr int32_t kDownloaderIdentifier = 1000;

  // Kinds of the status text.
  static constexpr int32_t kStatusLine = 0;
  static constexpr int32_t kUserMessage = 1;
  static constexpr int32_t kParentFolderNotice = 2;
  static constexpr int32_t kClosing = 3;

  // The application's handler for the messages the client does not handle itself; true when it
  // took the message. Runs on the channel's read thread.
  using Handler = bool (*)(CommChannel::CommBuf* message, int32_t userValue);

  // Settings other than the default ones are for tests (shorter time-outs).
  explicit LauncherClient(uint16_t port, const CommChannel::ChannelSettings& settings = CommChannel::ChannelSettings());
  ~LauncherClient() override;
  LauncherClient(const LauncherClient&) = delete;
  LauncherClient& operator=(const LauncherClient&) = delete;

  // Where a connection lost on the channel's read thread, or by a failed send, is reported;
  // applies to the channels that later Connect calls make.
  void SetConnectionLostHook(CommChannel::ErrorHookFunction function, void* userData);

  // Drops any old channel, connects on the loopback address and says hello; true once the
  // launcher accepted the hello. A failed connect keeps the new channel until Disconnect.
  bool Connect(int32_t identifier, int32_t userValue, Handler handler);
  void Disconnect();
  bool HasChannel() const { return channel_ != nullptr; }
  uint16_t Port() const { return port_; }

  // Each answers false and sends nothing without a channel. Only the finished message waits for
  // the launcher's answer, and is true only when the launcher accepted it.
  bool SendFinished();
  // A failed send on a connection that is gone counts as the launcher's close.
  bool SendProgress(uint64_t done, uint64_t total, uint32_t rate);
  bool SendStatus(const char* text, int32_t kind);
  bool SendThresholdInfo(const ThresholdInfo* info);
  bool RequestTorrentPath();
  // A null text sends no payload.
  bool SendError(int32_t code, const char* text);
  // The session's HTTP speed figure in bits per second.
  bool SendRateFigure(uint64_t figure);
  bool SendResult(int32_t code, const char* text) override { return SendError(code, text); }

  // The channel's message callback: 0 when the message was handled, -1 otherwise.
  static int32_t HandleIncoming(void* userData, CommChannel::CommBuf* message);

 private:
  bool Send(uint16_t type, const int32_t* words, int wordCount, const void* payload, uint32_t payloadSize,
            bool awaitReply);

  const uint16_t port_;
  const CommChannel::ChannelSettings settings_;
  std::unique_ptr<CommChannel::CClientChannel> channel_;
  int32_t userValue_ = 0;
  Handler handler_ = nullptr;
  CommChannel::ErrorHookFunction lostHook_ = nullptr;
  void* lostHookData_ = nullptr;
};

// The controller's reactions to the launcher's close and show-or-hide requests. Set while the
// controller exists; both run on the main run loop.
struct LauncherControllerHooks {
  void (*closeByLauncher)(void* context) = nullptr;
  void (*toggleWindow)(void* context) = nullptr;
  void* context = nullptr;
};
// Null clears them. Any thread.
void SetLauncherControllerHooks(const LauncherControllerHooks* hooks);
// Queue the reaction on the main run loop without waiting; false when there is no controller.
bool ForwardCloseFromLauncher();
bool ForwardToggleFromLauncher();
