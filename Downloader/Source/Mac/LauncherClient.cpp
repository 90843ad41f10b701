/*
 * Carries messages between the downloader and a launcher on the same machine over a loopback
 * channel. Connect builds the channel, installs the callbacks and sends a hello that the launcher
 * must accept; the sending methods then pack numbers into 32-bit header words and text or bytes
 * into the payload. Incoming messages reach HandleIncoming, which tries the close and toggle hooks
 * first and the handler given to Connect last. The hooks are shared by the whole process under
 * gControllerMutex, and their reactions are posted to the main run loop.
 */
#include "DownloaderApp/LauncherClient.h"

#include <cstring>
#include <mutex>

#include "Platform/RunLoop/RunLoop.h"
#include "Quorvane/Sys/Net.h"
#include "Quorvane/Sys/System.h"

namespace {

// The launcher runs on this machine; the channel refuses anything but loopback anyway.
constexpr const char* kLoopbackAddress = "127.0.0.1";
constexpr int32_t kToConnectedLauncher = -1;

std::mutex gControllerMutex;
LauncherControllerHooks gController;

uint32_t LowHalf(uint64_t value) { return static_cast<uint32_t>(value); }
uint32_t HighHalf(uint64_t value) { return static_cast<uint32_t>(value >> 32); }

using Reaction = void (*)(void*);

// The hooks are copied under the lock and used after it is released. A reaction already posted
// still runs with its old context if the hooks are replaced meanwhile, so the context must outlive
// it. False means no hook is set and nothing was posted.
bool Forward(Reaction LauncherControllerHooks::*which) {
  LauncherControllerHooks hooks;
  {
    std::lock_guard<std::mutex> lock(gControllerMutex);
    hooks = gController;
  }
  const Reaction reaction = hooks.*which;
  if (reaction == nullptr) return false;
  void* context = hooks.context;
  Platform::RunLoop::Main().Perform([reaction, context] { reaction(context); }, false);
  return true;
}

}  // namespace

void SetLauncherControllerHooks(const LauncherControllerHooks* hooks) {
  std::lock_guard<std::mutex> lock(gControllerMutex);
  gController = hooks != nullptr ? *hooks : LauncherControllerHooks();
}

bool ForwardCloseFromLauncher() { return Forward(&LauncherControllerHooks::closeByLauncher); }
bool ForwardToggleFromLauncher() { return Forward(&LauncherControllerHooks::toggleWindow); }

LauncherClient::LauncherClient(uint16_t port, const CommChannel::ChannelSettings& settings)
    : port_(port), settings_(settings) {
  Quorvane::Net::Initialize();
}

LauncherClient::~LauncherClient() {
  // The channel goes first, while the network layer is still up.
  Disconnect();
  Quorvane::Net::Shutdown();
}

// Takes effect at the next Connect, which hands the hook to the new channel; a channel already
// open keeps what it had.
void LauncherClient::SetConnectionLostHook(CommChannel::ErrorHookFunction function, void* userData) {
  lostHook_ = function;
  lostHookData_ = userData;
}

bool LauncherClient::Connect(int32_t identifier, int32_t userValue, Handler handler) {
  Disconnect();
  channel_ = std::make_unique<CommChannel::CClientChannel>(settings_);
  userValue_ = userValue;
  handler_ = handler;
  // Set before the connection opens, so a message that arrives at once finds its handler.
  channel_->SetMessageHandler(&LauncherClient::HandleIncoming, this);
  if (lostHook_ != nullptr) {
    channel_->SetReceiveFailureHook(lostHook_, lostHookData_);
    channel_->SetSendFailureHook(lostHook_, lostHookData_);
  }
  if (channel_->Connect(port_, kLoopbackAddress, nullptr) != 0) return false;
  const int32_t words[] = {identifier, Quorvane::System::GetProcessId()};
  // Waits for the reply, so Connect returns true only when the launcher acknowledged with a first
  // value of 0.
  return Send(kHello, words, 2, nullptr, 0, true);
}

void LauncherClient::Disconnect() {
  // The channel's destructor stops its read thread, so no callback sees the fields cleared.
  channel_.reset();
  userValue_ = 0;
  handler_ = nullptr;
}

bool LauncherClient::Send(uint16_t type, const int32_t* words, int wordCount, const void* payload,
                          uint32_t payloadSize, bool awaitReply) {
  if (channel_ == nullptr) return false;
  CommChannel::CommBuf header{};
  CommChannel::InitMessage(&header);
  CommChannel::PrepareHeader(&header, nullptr);
  header.type = type;
  // Words past kValueCount are left out rather than written beyond the array.
  for (int i = 0; i < wordCount && i < CommChannel::kValueCount; ++i) header.values[i] = words[i];
  header.nDataSize = payloadSize;
  // The channel only reads the payload.
  header.pData = payloadSize != 0 ? const_cast<void*>(payload) : nullptr;
  // Without awaitReply, true means only that the channel reported the send as done, not that the
  // launcher agreed.
  if (!awaitReply) return channel_->Send(&header, nullptr, nullptr, kToConnectedLauncher) == 0;
  CommChannel::CommBuf reply{};
  const bool sent = channel_->Send(&header, nullptr, &reply, kToConnectedLauncher) == 0;
  const bool accepted = sent && reply.type == CommChannel::kMessageAcknowledgement && reply.values[0] == 0;
  // Runs whether or not the reply was accepted, so its payload is released either way.
  CommChannel::FreePayload(&reply);
  return accepted;
}

bool LauncherClient::SendFinished() {
  const int32_t words[] = {1};
  return Send(kFinished, words, 1, nullptr, 0, true);
}

bool LauncherClient::SendProgress(uint64_t done, uint64_t total, uint32_t rate) {
  if (channel_ == nullptr) return false;
  // The low halves come first and the high halves sit in the fourth and fifth words. 5 GiB done,
  // 5368709120, goes out as low 1073741824 and high 1.
  const int32_t words[] = {static_cast<int32_t>(LowHalf(done)),  static_cast<int32_t>(LowHalf(total)),
                           static_cast<int32_t>(rate),           static_cast<int32_t>(HighHalf(done)),
                           static_cast<int32_t>(HighHalf(total)), 0, 0};
  if (Send(kProgress, words, 7, nullptr, 0, false)) return true;
  // A launcher that went away can be told nothing more: the downloader closes as if asked to.
  if (!channel_->IsConnected(kToConnectedLauncher)) ForwardCloseFromLauncher();
  return false;
}

bool LauncherClient::SendStatus(const char* text, int32_t kind) {
  if (text == nullptr) text = "";
  // The zero byte is counted and sent, so the longest text accepted has kMaxPayloadSize - 2
  // characters.
  const size_t length = std::strlen(text) + 1;
  if (length >= CommChannel::kMaxPayloadSize) return false;
  const int32_t words[] = {kind};
  return Send(kStatus, words, 1, text, static_cast<uint32_t>(length), false);
}

bool LauncherClient::SendThresholdInfo(const ThresholdInfo* info) {
  if (info == nullptr) return false;
  uint8_t body[ThresholdInfo::kWireSize];
  info->Encode(body);
  return Send(kThresholdInfo, nullptr, 0, body, sizeof body, false);
}

bool LauncherClient::RequestTorrentPath() { return Send(kTorrentPath, nullptr, 0, nullptr, 0, false); }

bool LauncherClient::SendError(int32_t code, const char* text) {
  const int32_t words[] = {code};
  // Null text sends the code with no payload, while empty text still sends its one zero byte.
  if (text == nullptr) return Send(kError, words, 1, nullptr, 0, false);
  const size_t length = std::strlen(text) + 1;
  if (length >= CommChannel::kMaxPayloadSize) return false;
  return Send(kError, words, 1, text, static_cast<uint32_t>(length), false);
}

bool LauncherClient::SendRateFigure(uint64_t figure) {
  // The high half goes first here, the reverse of the order in SendProgress.
  const int32_t words[] = {static_cast<int32_t>(HighHalf(figure)), static_cast<int32_t>(LowHalf(figure))};
  return Send(kRateFigure, words, 2, nullptr, 0, false);
}

// Returns 0 for a message that was dealt with and -1 otherwise. A close or toggle message with no
// hook set falls through to the handler, which also gets the user value given to Connect.
int32_t LauncherClient::HandleIncoming(void* userData, CommChannel::CommBuf* message) {
  auto* client = static_cast<LauncherClient*>(userData);
  if (client == nullptr || message == nullptr) return -1;
  if (message->type == kFinished && ForwardCloseFromLauncher()) return 0;
  if (message->type == kToggleWindow && ForwardToggleFromLauncher()) return 0;
  if (client->handler_ != nullptr && client->handler_(message, client->userValue_)) return 0;
  return -1;
}
