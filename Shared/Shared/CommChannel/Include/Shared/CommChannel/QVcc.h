// The launcher message channel: a TCP connection to the game launcher on the loopback address,
// messages in both directions, and replies matched to their request by id. The owner sets the
// message handler, then connects; one read thread per connection receives and dispatches.
#pragma once

#include <atomic>
#include <cstdint>

#include "Shared/CommChannel/CommBuf.h"
#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Mutex.h"

namespace Quorvane::Thread {
struct ThreadRecord;
}

namespace CommChannel {

class PendingReplies;
struct ReplyWaiter;

inline constexpr int32_t kModeServer = 0;
inline constexpr int32_t kModeClient = 1;

// The launcher's port when no "hiddenPort" option names another.
inline constexpr int32_t kDefaultLauncherPort = 9112;

// Codes of GetLastError.
enum ChannelError : int32_t {
  kErrorNone = 0,
  kErrorNoReply = 1,          // the wait for a reply ended without one
  kErrorReceive = 2,          // receiving failed, or the connect reply was missing or refused
  kErrorSend = 3,             // sending failed (also: no connection)
  kErrorNoMemory = 4,         // no memory for a received payload
  kErrorNoDestination = 5,    // server mode: a message without destination socket
  kErrorPendingFull = 6,      // every pending-reply slot is in use
  kErrorNoConnection = 7,     // no TCP connection to a launcher of this user
  kErrorNoHandler = 8,        // Connect without a message handler
  kErrorNoHost = 9,           // Connect without a host name
};

struct ChannelSettings {
  // Where the applications look for the launcher; Connect is given the port and host to use.
  int32_t port = kDefaultLauncherPort;
  const char* host = "127.0.0.1";
  uint64_t connectTimeoutMicroseconds = 5000000;
  // How long one receive or send may go without progress inside a message.
  uint64_t socketTimeoutMicroseconds = 3000000;
  // How long a message that wants a reply waits for it.
  uint32_t replyTimeoutMilliseconds = 10000;
};

// Called on the read thread with the reply; its payload is freed afterwards unless the sender
// gave a reply buffer, which then owns it.
using ReplyFunction = int32_t (*)(CommBuf* reply, void* userData);

// A failure hook: told when receiving or sending failed (code 0).
using ErrorHookFunction = bool (*)(void* userData, int32_t code);
struct ErrorHook {
  ErrorHookFunction function = nullptr;
  void* userData = nullptr;
  Quorvane::Thread::Mutex mutex;  // guards a call against the channel's destruction
  int32_t destroyed_ = 0;         // set once, by compare-and-swap, when the channel goes
};

class CCommChannel {
 public:
  explicit CCommChannel(int32_t mode, const ChannelSettings& settings = ChannelSettings());
  ~CCommChannel();
  CCommChannel(const CCommChannel&) = delete;
  CCommChannel& operator=(const CCommChannel&) = delete;

  // Before Connect.
  void SetMessageHandler(MessageHandler handler, void* userData);
  void SetReceiveFailureHook(ErrorHookFunction function, void* userData);
  void SetSendFailureHook(ErrorHookFunction function, void* userData);

  // 0 once the launcher accepted the connect message and the read thread runs, else -1 with the
  // last error set. Only a loopback address whose listener belongs to this user is used; any
  // other counts as no connection. *readThread (may be null) is the channel's: valid while it
  // lives.
  int32_t Connect(int32_t port, const char* host, Quorvane::Thread::ThreadRecord** readThread);

  // Sends the header and, when nDataSize is not 0, the payload at pData (the caller's). With a
  // reply function or a reply buffer the message asks for a reply; with a buffer the call waits
  // for it (at most the reply time-out) and the buffer then holds it, its payload the caller's.
  // socket -1: the connected socket (client mode). 0 or -1 with the last error set.
  int32_t Send(CommBuf* header, ReplyFunction replyFunction, CommBuf* replyBuffer, int32_t socket);

  // Client mode: whether a connection stands (socket ignored); server mode: whether the socket
  // is one of the peers. A connection that a failed send dropped is gone at once, before its read
  // thread has closed it.
  bool IsConnected(int32_t socket);

  // Calls the hook with the code when it has a function and is not destroyed; the result is
  // whether it was called.
  bool CallErrorHook(ErrorHook* hook, int32_t code);

  int32_t GetLastError() const { return lastError_.load(); }
  int32_t Mode() const { return mode_; }

 private:
  struct Peer {
    int32_t socket;
    char name[50];  // "<none>" for a peer without a name
  };
  struct ThreadEntry {
    Quorvane::Thread::ThreadRecord* record;
    bool finished;
  };
  struct ReadThreadArgument;

  static int32_t ReadThreadMain(void* argument);
  void RunReadThread(int32_t socket, const char* peerName);
  void Dispatch(CommBuf* message, MessageHandler* connectionHandler);
  bool DeliverReply(CommBuf* message);
  int32_t WaitForReply(int32_t slot, uint64_t serial, ReplyWaiter* waiter);
  void CloseConnection(int32_t socket);
  void JoinFinishedThreads(bool all);
  bool Stopping() const { return stopping_.load(); }
  int32_t Fail(int32_t code, const char* format, ...) __attribute__((format(printf, 3, 4)));

  const int32_t mode_;
  const uint64_t connectTimeoutMicroseconds_;
  const uint64_t socketTimeoutMicroseconds_;
  const uint32_t replyTimeoutMilliseconds_;

  ErrorHook receiveFailureHook_;
  ErrorHook sendFailureHook_;

  MessageHandler handler_ = nullptr;
  void* handlerUserData_ = nullptr;

  // Guards the pending table, the peer and thread lists, the id counter, closing a socket and
  // every send (a header and its payload go out together). Taken before a waiter's event; never
  // held while a handler, reply function or hook runs.
  Quorvane::Thread::Mutex mutex_;
  PendingReplies* pending_;
  Quorvane::STL::Vector<Peer> peers_;
  Quorvane::STL::Vector<ThreadEntry> threads_;
  uint32_t lastPlainId_ = kFirstPlainId - 1;
  int32_t activeSends_ = 0;

  std::atomic<int32_t> lastError_{kErrorNone};
  std::atomic<bool> stopping_{false};
  std::atomic<int32_t> connectedSocket_{-1};
  // A socket that a failed send shut down: its read thread's failure is no error of its own.
  std::atomic<int32_t> droppedSocket_{-1};
  int32_t port_ = 0;
  char host_[100] = {};
};

}  // namespace CommChannel
