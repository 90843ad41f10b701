/*
 * Carries a run's handshake, progress and status to a launcher over a loopback channel, and turns
 * the launcher's messages into calls on a target. Connect opens the channel and introduces this
 * process, and must succeed before anything else is sent. SendFinished, SendProgress and
 * SendStatus fill a header from NewHeader and hand it to Send, which can wait for the launcher's
 * answer. Incoming messages take the other way, through HandleMessage to the target given to
 * Connect.
 */
#include "Application/LauncherLink.h"

#include <cstring>

#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/Net.h"
#include "Quorvane/Sys/System.h"

namespace {

// The launcher runs on this machine; the channel refuses anything but loopback anyway.
constexpr const char* kLoopbackAddress = "127.0.0.1";
// Payloads up to this size are built on the stack.
constexpr size_t kInlinePayload = 1024;

CommChannel::CommBuf NewHeader(uint16_t type) {
  CommChannel::CommBuf header{};
  CommChannel::InitMessage(&header);
  CommChannel::PrepareHeader(&header, nullptr);
  header.type = type;
  return header;
}

}  // namespace

LauncherLink::LauncherLink(uint16_t port, const CommChannel::ChannelSettings& settings)
    : port_(port), settings_(settings) {
  Quorvane::Net::Initialize();
}

LauncherLink::~LauncherLink() {
  // The channel's destructor stops its read thread before the target can go away.
  channel_.reset();
  Quorvane::Net::Shutdown();
}

bool LauncherLink::Connect(int32_t identifier, LauncherLinkTarget* target) {
  if (channel_ != nullptr) return false;  // one connect per link
  // A failed attempt uses up the link too: channel_ stays set, so a second call returns false.
  channel_ = std::make_unique<CommChannel::CClientChannel>(settings_);
  // Set before the connection opens, so that a message arriving at once already finds its handler
  // and target.
  channel_->SetMessageHandler(&LauncherLink::HandleMessage, target);
  if (channel_->Connect(port_, kLoopbackAddress, nullptr) != 0) return false;
  target_ = target;
  // Stored after target_, with release order, so a thread that reads the flag with acquire order
  // also sees the target.
  connected_.store(true, std::memory_order_release);

  CommChannel::CommBuf hello = NewHeader(kHello);
  hello.values[0] = identifier;
  hello.values[1] = Quorvane::System::GetProcessId();
  return Send(hello, true);
}

// With awaitReply, true means the launcher acknowledged with 0 in values[0]; without it, only that
// the channel reported the send as successful.
bool LauncherLink::Send(CommChannel::CommBuf& header, bool awaitReply) {
  if (!awaitReply) return channel_->Send(&header, nullptr, nullptr, -1) == 0;
  CommChannel::CommBuf reply{};
  const bool sent = channel_->Send(&header, nullptr, &reply, -1) == 0;
  const bool accepted = sent && reply.type == CommChannel::kMessageAcknowledgement && reply.values[0] == 0;
  CommChannel::FreePayload(&reply);
  return accepted;
}

bool LauncherLink::SendFinished(bool noRestart) {
  if (!IsConnected()) return false;
  CommChannel::CommBuf header = NewHeader(kFinished);
  header.values[0] = 1;
  header.values[1] = noRestart ? 1 : 0;
  return Send(header, true);
}

bool LauncherLink::SendProgress(int32_t value, int32_t total) {
  if (!IsConnected()) return false;
  CommChannel::CommBuf header = NewHeader(kProgress);
  header.values[0] = value;
  header.values[1] = total;
  if (Send(header, false)) return true;
  // A launcher that went away cannot be told anything more: the run stops as if it had asked.
  if (!channel_->IsConnected(-1) && target_ != nullptr) target_->CancelFromLauncher();
  return false;
}

bool LauncherLink::SendStatus(const char* text, int32_t kind, bool flag, const Action& action) {
  if (!IsConnected()) return false;
  const char* message = text != nullptr ? text : "";
  const size_t actionLength = action.Text().size();
  const size_t textLength = std::strlen(message);
  // Two terminated strings, action first: action "ab" and message "Hello" give 2 + 5 + 2 = 9
  // bytes, with zeros at 2 and 8 and the message from 3. The lengths sent in values[4] and
  // values[5] leave the zeros out.
  const size_t size = actionLength + textLength + 2;
  if (size >= CommChannel::kMaxPayloadSize) return false;

  char inline_[kInlinePayload];
  char* payload = size <= sizeof inline_ ? inline_ : static_cast<char*>(QV_ALLOC(size));
  if (payload == nullptr) return false;
  std::memcpy(payload, action.Text().data(), actionLength);
  payload[actionLength] = '\0';
  std::memcpy(payload + actionLength + 1, message, textLength);
  payload[size - 1] = '\0';

  CommChannel::CommBuf header = NewHeader(kStatus);
  header.values[0] = kind;
  header.values[1] = flag ? 1 : 0;
  header.values[3] = action.code;
  header.values[4] = static_cast<int32_t>(actionLength);
  header.values[5] = static_cast<int32_t>(textLength);
  header.nDataSize = static_cast<uint32_t>(size);
  header.pData = payload;
  const bool sent = Send(header, false);
  // The header only points at the payload, so the buffer has to outlive Send; only a heap buffer
  // is freed.
  if (payload != inline_) QV_FREE(payload);
  return sent;
}

// kFinished has a second meaning in this direction: received, it cancels the run.
int32_t LauncherLink::HandleMessage(void* userData, CommChannel::CommBuf* message) {
  auto* target = static_cast<LauncherLinkTarget*>(userData);
  if (target == nullptr || message == nullptr) return -1;
  switch (message->type) {
    case kFinished:
      target->CancelFromLauncher();
      return 0;
    case kToggleWindow:
      target->ToggleWindow();
      return 0;
    default:
      return -1;
  }
}
