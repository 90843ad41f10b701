#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "Shared/CommChannel/CommBuf.h"
#include "Shared/CommChannel/MessageReader.h"
#include "Shared/CommChannel/QVcc.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/targets/LoopbackPeer.h"

namespace QuorvaneFuzz {

namespace {

using namespace CommChannel;

// The launcher's end of a live channel: it takes the connect message, accepts, reads the
// channel's requests, then sends the input as its stream of messages and closes.
constexpr int kRequests = 3;  // two with reply functions, then one that waits with a buffer
constexpr uint16_t kTakesConnection = 0x8010;

class SocketSource : public ByteSource {
 public:
  explicit SocketSource(int fd) : fd_(fd) {}
  bool Read(void* out, size_t count) override { return QuorvaneFuzz::ReceiveExactly(fd_, out, count); }

 private:
  int fd_;
};

bool TakeMessage(int fd) {
  SocketSource source(fd);
  CommBuf message{};
  if (ReadMessage(source, &message) != ReadResult::kMessage) return false;
  FreePayload(&message);
  return true;
}

void ActAsLauncher(int fd, const std::string& stream) {
  if (!TakeMessage(fd)) return;
  CommBuf accepted{};
  Quorvane::STL::Vector<uint8_t> bytes;
  AppendMessage(accepted, bytes);
  if (!QuorvaneFuzz::SendAll(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) return;
  for (int i = 0; i < kRequests; ++i) {
    if (!TakeMessage(fd)) return;
  }
  QuorvaneFuzz::SendAll(fd, stream);
  shutdown(fd, SHUT_WR);
  // Answers the handlers send meanwhile are dropped; the channel closes once it read the end.
  QuorvaneFuzz::DrainUntilClosed(fd);
  // Both ends are done: no lingering connection is left for the channel's next look at the
  // system's connection table to read through.
  const linger none{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &none, sizeof none);
}

struct ChannelState {
  CCommChannel* channel = nullptr;
  std::atomic<int> replies[kRequests + 1] = {};
  std::atomic<int> disconnects{0};
  std::atomic<int> taken{0};
};

int32_t OnReply(CommBuf* reply, void* userData) {
  auto* state = static_cast<ChannelState*>(userData);
  // Only the requests made with a function, each at most once.
  QV_FUZZ_CHECK(reply->requestId >= 1 && reply->requestId < kRequests);
  QV_FUZZ_CHECK(state->replies[reply->requestId].fetch_add(1) == 0);
  QV_FUZZ_CHECK((reply->nDataSize == 0) == (reply->pData == nullptr));
  return 0;
}

// Answers what wants an answer, as the applications do, from the read thread.
void Answer(ChannelState* state, const CommBuf* message) {
  if ((message->flags & kFlagWantsReply) == 0) return;
  CommBuf answer{};
  PrepareHeader(&answer, message);
  state->channel->Send(&answer, nullptr, nullptr, -1);
}

int32_t OnConnectionMessage(void* userData, CommBuf* message) {
  auto* state = static_cast<ChannelState*>(userData);
  if (message->type == kMessageDisconnected) {
    QV_FUZZ_CHECK(state->disconnects.fetch_add(1) == 0);
    return 0;
  }
  QV_FUZZ_CHECK(state->disconnects.load() == 0);
  Answer(state, message);
  return 0;
}

int32_t OnMessage(void* userData, CommBuf* message) {
  auto* state = static_cast<ChannelState*>(userData);
  QV_FUZZ_CHECK(message->connectionHandler == nullptr);
  QV_FUZZ_CHECK(message->type != kMessageDisconnected);
  QV_FUZZ_CHECK((message->nDataSize == 0) == (message->pData == nullptr));
  Answer(state, message);
  if (message->type != kTakesConnection) return 0;
  QV_FUZZ_CHECK(state->taken.fetch_add(1) == 0);
  message->connectionHandler = &OnConnectionMessage;
  return kHandlerTakesConnection;
}

}  // namespace

// The stream read by a connected channel's read thread: replies go to the requests they answer,
// the rest to the handlers, and the end of the stream ends the connection.
int LauncherChannelStream(const uint8_t* data, size_t size) {
  QuorvaneFuzz::LoopbackPeer& launcher = QuorvaneFuzz::LoopbackPeer::Named("launcher");
  const std::string stream(reinterpret_cast<const char*>(data), size);
  launcher.Serve([stream](int fd, int index) {
    if (index == 0) ActAsLauncher(fd, stream);
  });
  ChannelSettings settings;
  settings.socketTimeoutMicroseconds = 2000000;
  settings.replyTimeoutMilliseconds = 5000;
  ChannelState state;
  {
    CCommChannel channel(kModeClient, settings);
    state.channel = &channel;
    channel.SetMessageHandler(&OnMessage, &state);
    if (channel.Connect(launcher.Port(), "127.0.0.1", nullptr) != 0) {
      launcher.Serve(nullptr);
      return 0;
    }
    for (int i = 1; i < kRequests; ++i) {
      CommBuf request{};
      request.type = static_cast<uint16_t>(kFirstApplicationMessage + i);
      channel.Send(&request, &OnReply, nullptr, -1);
    }
    CommBuf request{};
    request.type = kFirstApplicationMessage;
    CommBuf reply{};
    // Returns with the reply, or when the stream ends without one.
    if (channel.Send(&request, nullptr, &reply, -1) == 0) {
      QV_FUZZ_CHECK(reply.requestId == kRequests);
      QV_FUZZ_CHECK((reply.flags & kFlagIsReply) != 0);
      FreePayload(&reply);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (channel.IsConnected(-1) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    QV_FUZZ_CHECK(!channel.IsConnected(-1));
  }
  launcher.Serve(nullptr);
  QV_FUZZ_CHECK(state.disconnects.load() == state.taken.load());
  return 0;
}

}  // namespace QuorvaneFuzz
